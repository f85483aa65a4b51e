/*
 * Gives framework classes lazy access to the shared facade and forwards a view's message
 * subscriptions to the controller.
 */
#include "framework/base.hpp"

#include "framework/controller.hpp"

namespace pc::framework {

AppFacade& Base::facade() {
    if (!m_Facade)
        m_Facade = &AppFacade::Instance();
    return *m_Facade;
}

void Base::RegisterMessage(IView& view, const std::vector<std::string>& messages) {
    if (messages.empty())
        return;
    Controller::Instance().RegisterViewCommand(view, messages);
}

void Base::RemoveMessage(IView& view, const std::vector<std::string>& messages) {
    if (messages.empty())
        return;
    Controller::Instance().RemoveViewCommand(view, messages);
}

// The controller keeps views by raw pointer, so a dying view must take its entry out.
View::~View() {
    Controller::forgetView(*this);
}

}  // namespace pc::framework

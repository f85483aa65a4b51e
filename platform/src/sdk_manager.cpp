/*
 * Supplies AppConst with the settings' edition number: creation registers the manager as source,
 * the first frame stores the number, and destruction withdraws it.
 */
#include "platform/sdk_manager.hpp"

#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"

namespace pc::platform {

void SDKManager::onCreate() { framework::AppConst::setEditionSource(this); }

void SDKManager::onFirstFrame() {
    const app::Application* application = app::Application::current();
    m_currentChannel = application ? application->settings().edition() : 0;
    app::Log::info("SDKManager: edition number {} (edition value {})", m_currentChannel,
                   static_cast<int>(framework::AppConst::Channel()));
}

void SDKManager::onDestroy() {
    // Another source may have registered since, and its registration must survive this manager.
    if (framework::AppConst::editionSource() == this) framework::AppConst::setEditionSource(nullptr);
}

}  // namespace pc::platform

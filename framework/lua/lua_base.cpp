#include <string>

#include "framework/base.hpp"
#include "framework/lua/lua_framework.hpp"
#include "framework/message.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::framework::lua {

void bindComponentBases(bind::ModuleBuilder& module) {
    module.beginClass<Base, scene::Behaviour>("Base");
    module.beginClass<Manager, Base>("Manager");
    // Scripts hand a view a message by its name (and a text body), the way
    // the controller's messages reach it.
    module.beginClass<View, Base>("View").method(
        "OnMessage",
        [](View& view, std::string name) {
            Message message(std::move(name));
            view.OnMessage(message);
        },
        [](View& view, std::string name, std::string body) {
            Message message(std::move(name), MessageBody(std::move(body)));
            view.OnMessage(message);
        });
}

}  // namespace pc::framework::lua

/*
 * Gives scripts the preference store as a library of functions that keep no state of their own.
 * Each function finds the current application through prefs() at the moment of the call and hands
 * its arguments to that application's Preferences. With no current application, reads give the
 * fallback or a zero value, and writes and deletes are dropped. Changes stay in memory until the
 * store is saved, which scripts ask for with Save.
 */
#include "runtime/app/application.hpp"
#include "runtime/app/lua/lua_app.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::app::lua {
namespace {

// Looked up anew on each call, so binding needs no application yet, and a later change of the
// current one takes effect at once. The pointer is borrowed.
Preferences* prefs() {
    Application* app = Application::current();
    return app ? &app->preferences() : nullptr;
}

}  // namespace

void bindPreferences(bind::ModuleBuilder& module) {
    module.module("Preferences")
        .function(
            "GetString",
            [](std::string_view key) {
                // This overload has no fallback from the caller, so an empty string stands in when
                // there is no application.
                Preferences* p = prefs();
                return p ? p->getString(key) : std::string();
            },
            [](std::string_view key, std::string_view fallback) {
                Preferences* p = prefs();
                return p ? p->getString(key, fallback) : std::string(fallback);
            })
        .function(
            "GetInt",
            [](std::string_view key) {
                Preferences* p = prefs();
                return p ? p->getInt(key) : 0;
            },
            [](std::string_view key, int fallback) {
                Preferences* p = prefs();
                return p ? p->getInt(key, fallback) : fallback;
            })
        .function(
            "GetFloat",
            [](std::string_view key) {
                Preferences* p = prefs();
                return p ? p->getFloat(key) : 0.0f;
            },
            [](std::string_view key, float fallback) {
                Preferences* p = prefs();
                return p ? p->getFloat(key, fallback) : fallback;
            })
        .function("SetString",
                  [](std::string_view key, std::string_view value) {
                      // setString returns false only for text that is not valid UTF-8, so that
                      // becomes a script error; a missing application raises nothing.
                      Preferences* p = prefs();
                      if (p && !p->setString(key, value))
                          throw bind::ScriptError("preference text is not valid UTF-8");
                  })
        .function("SetInt",
                  [](std::string_view key, int value) {
                      // An int can always be stored, so unlike its neighbours this setter has no
                      // error to raise.
                      if (Preferences* p = prefs())
                          p->setInt(key, value);
                  })
        .function("SetFloat",
                  [](std::string_view key, float value) {
                      Preferences* p = prefs();
                      if (p && !p->setFloat(key, value))
                          throw bind::ScriptError("preference number is not finite");
                  })
        .function("HasKey",
                  [](std::string_view key) {
                      Preferences* p = prefs();
                      return p && p->hasKey(key);
                  })
        .function("DeleteKey",
                  [](std::string_view key) {
                      if (Preferences* p = prefs())
                          p->deleteKey(key);
                  })
        .function("DeleteAll",
                  []() {
                      if (Preferences* p = prefs())
                          p->deleteAll();
                  })
        .function("Save", []() {
            // True also when there was nothing to write; false means no application or a failed
            // save.
            Preferences* p = prefs();
            return p && p->saveIfChanged();
        });
}

}  // namespace pc::app::lua

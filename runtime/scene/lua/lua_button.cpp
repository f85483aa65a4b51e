// The button as the scripts see it: its clicks and the list of listeners a
// click runs. The list belongs to the button; the object a script gets from
// `onClick` is only a view of it, so two reads of `onClick` act on the same
// listeners.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/scene/button.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::scene::lua {
namespace {

/// What a script added, so RemoveListener can find it again by the value
/// the script passes: a plain function by its identity, a delegate by its
/// own identity (two delegates over one function are two listeners).
struct Added {
    const void* key;
    Button::ListenerId id;
};

struct ButtonListeners {
    Handle<Button> button;
    std::vector<Added> added;
};

/// Per button id. Entries of buttons that are gone are dropped on the next add.
std::map<uint64_t, ButtonListeners>& registry() {
    static std::map<uint64_t, ButtonListeners> map;
    return map;
}

void prune() {
    auto& map = registry();
    std::erase_if(map, [](const auto& e) { return e.second.button.missing(); });
}


/// The script-side view of one button's click-listener list.
class ButtonClickedEvent {
  public:
    explicit ButtonClickedEvent(Button& button) : m_button(&button) {}

    Button& button() const {
        Button* b = m_button.get();
        if (!b)
            throw bind::ScriptError("object destroyed");
        return *b;
    }

    void AddListener(bind::Callback call) {
        if (call.empty())
            throw bind::ScriptError("AddListener: a function or delegate is needed, got nil");
        Button& b = button();
        prune();
        const void* key = call.identity();
        const Button::ListenerId id = b.addClickListener([call = std::move(call)] { call(); });
        ButtonListeners& entry = registry()[b.id()];
        entry.button = Handle<Button>(&b);
        entry.added.push_back({key, id});
    }

    /// Removes the most recent listener added with this value; nothing when
    /// it was never added.
    void RemoveListener(bind::Callback call) {
        if (call.empty())
            return;
        Button& b = button();
        auto it = registry().find(b.id());
        if (it == registry().end())
            return;
        std::vector<Added>& added = it->second.added;
        const void* key = call.identity();
        auto found = std::find_if(added.rbegin(), added.rend(),
                                  [key](const Added& a) { return a.key == key; });
        if (found == added.rend())
            return;
        b.removeClickListener(found->id);
        added.erase(std::next(found).base());
    }

    void RemoveAllListeners() {
        Button& b = button();
        b.removeAllClickListeners();
        registry().erase(b.id());
    }

    /// A click of the button, taken only as the input layer's would be.
    bool Invoke() { return button().click(); }

  private:
    Handle<Button> m_button;
};

}  // namespace

void bindButton(bind::ModuleBuilder& module) {
    auto button = module.beginClass<Button, Behaviour>("Button");
    button
        .property(
            "interactable", [](const Button& b) { return b.interactable; },
            [](Button& b, bool on) { b.interactable = on; })
        .method("Click", [](Button& b) { return b.click(); })
        .readOnly("onClick", [](Button& b) { return std::make_shared<ButtonClickedEvent>(b); });
    button.nestedClass<ButtonClickedEvent>("ButtonClickedEvent")
        .method("AddListener", &ButtonClickedEvent::AddListener)
        .method("RemoveListener", &ButtonClickedEvent::RemoveListener)
        .method("RemoveAllListeners", &ButtonClickedEvent::RemoveAllListeners)
        .method("Invoke", &ButtonClickedEvent::Invoke);
}

}  // namespace pc::scene::lua

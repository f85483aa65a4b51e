/*
 * Keeps a button's click listeners, runs them on a click and registers the button as a component
 * type. Each listener has an id, by which a running click checks that it is still wanted.
 */
#include "runtime/scene/button.hpp"

#include <exception>
#include <memory>

#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"

namespace pc::scene {

Button::ListenerId Button::addClickListener(Listener listener) {
    const ListenerId id = m_nextId++;
    // Shared, so a listener that removes itself stays alive in the click's snapshot until it
    // returns.
    m_listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
    return id;
}

bool Button::removeClickListener(ListenerId id) {
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->id == id) {
            m_listeners.erase(it);
            return true;
        }
    }
    return false;
}

void Button::removeAllClickListeners() {
    m_listeners.clear();
}

bool Button::click() {
    if (!interactable || !isActiveAndEnabled())
        return false;
    // A snapshot: listeners may add, remove or click while the list runs.
    const std::vector<Entry> snapshot = m_listeners;
    // A listener may destroy the button; the handle then reads null and the loop ends before
    // touching m_listeners again.
    const Handle<Object> self(this);
    for (const Entry& e : snapshot) {
        if (!self.get())
            break;
        bool held = false;
        for (const Entry& now : m_listeners)
            held = held || now.id == e.id;
        // Removed by an earlier listener of this same click.
        if (!held)
            continue;
        try {
            (*e.fn)();
        } catch (const std::exception& ex) {
            app::Log::error("Button '{}': a click listener failed: {}", objectName(), ex.what());
        }
    }
    return true;
}

void registerSceneComponents() {
    ComponentRegistry::add<Button>("Button").field("interactable", &Button::interactable);
}

}  // namespace pc::scene

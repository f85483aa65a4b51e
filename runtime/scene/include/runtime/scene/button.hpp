#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/scene/component.hpp"

namespace pc::scene {

/// A clickable button of the UI: a list of click listeners. The runtime draws
/// nothing, so a click comes from the input layer, the headless runner or a
/// test through `click()`. Main thread only.
class Button : public Behaviour {
  public:
    PC_OBJECT_TYPE(Button, Behaviour)

    using Listener = std::function<void()>;
    using ListenerId = std::uint64_t;

    /// Main thread. Appends a listener; the id removes it again.
    ListenerId addClickListener(Listener listener);
    /// Main thread. Removes one listener; false when the id is not held.
    bool removeClickListener(ListenerId id);
    /// Main thread. Removes every listener.
    void removeAllClickListeners();
    /// Listeners held.
    size_t clickListenerCount() const { return m_listeners.size(); }

    /// Whether clicks are taken (a file field, default on).
    bool interactable = true;

    /// Main thread. A click: when the button is interactable, active and
    /// enabled, runs the listeners held when the click began, in the order
    /// added (listeners added meanwhile wait for the next click; removed ones
    /// that have not run yet are skipped). A listener that throws is logged
    /// with the object's name and the next one runs. False when the click
    /// was not taken. Re-entrant: a listener may click again.
    bool click();

  private:
    struct Entry {
        ListenerId id;
        std::shared_ptr<Listener> fn;
    };
    std::vector<Entry> m_listeners;
    ListenerId m_nextId = 1;
};

/// Main thread. Registers the component types of this library that scene and
/// template files may name ("Button", with its field "interactable").
/// Idempotent.
void registerSceneComponents();

}  // namespace pc::scene

/*
 * Routes each message by name, either to a fresh command object or, when no command is registered
 * for that name, to the views that list it. One lock guards both tables, and a second one serves
 * only the creation of the shared instance. Sending works in two phases: the receivers are copied
 * under the lock, then called after it is released. Handlers can therefore change the
 * registrations while a message is being delivered.
 */
#include "framework/controller.hpp"

#include <algorithm>

namespace pc::framework {

std::atomic<Controller*> Controller::m_instance{nullptr};
std::mutex Controller::m_staticSyncRoot;

Controller::Controller() {
    InitializeController();
}

// Empties the tables in place, so references obtained from Instance() stay valid after a reset.
void Controller::InitializeController() {
    std::lock_guard lock(m_syncRoot);
    m_commandMap.clear();
    m_viewCmdMap.clear();
}

IController& Controller::Instance() {
    // Double-checked creation: the acquire load pairs with the release store,
    // so a thread that sees the pointer also sees the finished controller.
    Controller* c = m_instance.load(std::memory_order_acquire);
    if (!c) {
        std::lock_guard lock(m_staticSyncRoot);
        // Looks again under the lock, since another thread may have created the controller between
        // the first load and here. The mutex already orders this load, so relaxed is enough.
        c = m_instance.load(std::memory_order_relaxed);
        if (!c) {
            c = new Controller();  // lives for the whole process
            m_instance.store(c, std::memory_order_release);
        }
    }
    return *c;
}

void Controller::forgetView(IView& view) {
    // No controller yet means nothing to forget; do not create one at exit.
    if (Controller* c = m_instance.load(std::memory_order_acquire))
        c->removeView(view);
}

void Controller::resetInstanceForTests() {
    if (Controller* c = m_instance.load(std::memory_order_acquire))
        c->InitializeController();
}

// The last registration for a name wins. An empty type is stored too: HasCommand then reports
// true, and the message reaches neither a command nor the views.
void Controller::RegisterCommand(std::string_view messageName, CommandType commandType) {
    std::lock_guard lock(m_syncRoot);
    auto it = m_commandMap.find(messageName);
    if (it != m_commandMap.end()) {
        it->second = commandType;
    } else {
        m_commandMap.emplace(std::string(messageName), commandType);
    }
}

// Call with m_syncRoot held, and drop the result before releasing it: it points into m_viewCmdMap.
// Views are matched by address.
Controller::ViewEntry* Controller::findView(IView& view) {
    for (ViewEntry& e : m_viewCmdMap) {
        if (e.view == &view)
            return &e;
    }
    return nullptr;
}

void Controller::RegisterViewCommand(IView& view, const std::vector<std::string>& commandNames) {
    // The handle is made outside the lock; only scene components have one.
    auto* object = dynamic_cast<scene::Object*>(&view);
    std::lock_guard lock(m_syncRoot);
    if (ViewEntry* e = findView(view)) {
        // Merges without duplicates: a view holding A and B that registers B and C ends up with A,
        // B, C.
        for (const std::string& name : commandNames) {
            if (std::find(e->names.begin(), e->names.end(), name) == e->names.end()) {
                e->names.push_back(name);
            }
        }
        return;
    }
    ViewEntry entry;
    entry.view = &view;
    // Remembered separately because a plain view's empty handle would otherwise look like a
    // destroyed object.
    entry.isObject = object != nullptr;
    if (object)
        entry.object = object;
    entry.names = commandNames;
    m_viewCmdMap.push_back(std::move(entry));
}

void Controller::ExecuteCommand(IMessage& message) {
    CommandType command;
    struct Target {
        IView* view;
        scene::Handle<scene::Object> object;
        bool isObject;
    };
    // A snapshot in registration order; a view removed during delivery can still get this message.
    std::vector<Target> targets;
    {
        std::lock_guard lock(m_syncRoot);
        auto it = m_commandMap.find(message.Name());
        if (it != m_commandMap.end()) {
            command = it->second;
        } else {
            for (const ViewEntry& e : m_viewCmdMap) {
                if (std::find(e.names.begin(), e.names.end(), message.Name()) != e.names.end()) {
                    targets.push_back({e.view, e.object, e.isObject});
                }
            }
        }
    }
    if (command) {
        std::unique_ptr<ICommand> fresh = command.create();
        fresh->Execute(message);
        return;
    }
    for (Target& t : targets) {
        // Checked right before each call, as an earlier receiver may have destroyed this one. A
        // plain view has just its raw pointer and must outlive the delivery.
        if (t.isObject) {
            scene::Object* o = t.object.get();
            if (!o || !o->alive())
                continue;
        }
        t.view->OnMessage(message);
    }
}

// Later messages of this name go to the views listing it.
void Controller::RemoveCommand(std::string_view messageName) {
    std::lock_guard lock(m_syncRoot);
    auto it = m_commandMap.find(messageName);
    if (it != m_commandMap.end())
        m_commandMap.erase(it);
}

// The entry stays even with no names left, so a view registering again keeps its place in the
// order.
void Controller::RemoveViewCommand(IView& view, const std::vector<std::string>& commandNames) {
    std::lock_guard lock(m_syncRoot);
    ViewEntry* e = findView(view);
    if (!e)
        return;
    for (const std::string& name : commandNames) {
        auto it = std::find(e->names.begin(), e->names.end(), name);
        if (it != e->names.end())
            e->names.erase(it);
    }
}

bool Controller::HasCommand(std::string_view messageName) {
    std::lock_guard lock(m_syncRoot);
    return m_commandMap.find(messageName) != m_commandMap.end();
}

std::vector<std::string> Controller::viewCommands(IView& view) {
    std::lock_guard lock(m_syncRoot);
    ViewEntry* e = findView(view);
    return e ? e->names : std::vector<std::string>{};
}

// Drops the whole entry; one left behind would be mistaken for a new view created at the same
// address.
void Controller::removeView(IView& view) {
    std::lock_guard lock(m_syncRoot);
    std::erase_if(m_viewCmdMap, [&](const ViewEntry& e) { return e.view == &view; });
}

}  // namespace pc::framework

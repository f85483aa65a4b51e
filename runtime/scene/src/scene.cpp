/*
 * Runs component hooks in lifecycle order over the objects it owns, and takes objects out again at
 * a deferred point. Activation leads through createComponent() and enableComponent(); after that
 * the frame passes pick components by the flags m_enableCalled and m_started. destroy() only marks
 * and queues, and processDestroyed() later runs the closing hooks and frees, provided no hook is
 * on the stack. Because a hook may change the scene, the passes walk copied lists of handles and
 * test the state again before a call. beginFrame() has to come first in a frame, since its serial
 * decides which components are due for onFirstFrame.
 */
#include "runtime/scene/scene.hpp"

#include <algorithm>
#include <cassert>
#include <unordered_set>

#include "runtime/app/log.hpp"

namespace pc::scene {

using app::Log;

namespace {
// Hooks that destroy objects while others are destroyed get this many more
// passes; beyond that the rest waits for the next deferred point.
constexpr int kMaxDestroyRounds = 16;

// A function-local static, so the slot exists from the first call on, whatever the order of static
// initialisation.
std::unique_ptr<Scene>& currentSlot() {
    static std::unique_ptr<Scene> scene;
    return scene;
}

// Parents come before their children: for r with children a and b, where a has a child x, the
// result is r, a, x, b. Active and pending states are ignored, so destruction reaches inactive
// objects too.
void collectSubtree(SceneObject& o, std::vector<SceneObject*>& out) {
    out.push_back(&o);
    for (size_t i = 0; i < o.transform().childCount(); ++i) {
        collectSubtree(o.transform().child(i)->sceneObject(), out);
    }
}
}  // namespace

Scene::Scene() : m_owner(std::this_thread::get_id()) {}

Scene::~Scene() {
    // Done in the destructor body, while the members still exist, because the hooks may call back
    // into the scene.
    destroyAll();
}

Scene& Scene::current() {
    auto& slot = currentSlot();
    if (!slot)
        slot = std::make_unique<Scene>();
    return *slot;
}

Scene& Scene::resetCurrent() {
    auto& slot = currentSlot();
    // Destroy while the old scene is still current, so destroy hooks that
    // look up the current scene see the one they live in.
    if (slot)
        slot->destroyAll();
    // The new scene fills the slot before the old one is deleted, so a call to current() during
    // that delete gets the fresh scene.
    std::unique_ptr<Scene> old = std::move(slot);
    slot = std::make_unique<Scene>();
    old.reset();
    return *slot;
}

void Scene::assertMainThread() const {
    assert(std::this_thread::get_id() == m_owner && "scene used off its main thread");
}

void Scene::logHookFailure(Component& c, const char* what, const char* message) {
    Log::error("{} of {} on \"{}\" failed: {}", what, c.type().name,
               c.m_owner ? c.objectName() : std::string("?"), message);
}

// ------------------------------------------------------------------ objects

SceneObject& Scene::createObject(std::string name, Transform* parent) {
    assertMainThread();
    // std::make_unique cannot reach the private constructor, which is open to Scene as a friend.
    std::unique_ptr<SceneObject> owned(new SceneObject(*this, std::move(name)));
    SceneObject& o = *owned;
    o.m_attached = true;
    m_objects.push_back(std::move(owned));
    // A parent that is not attached, or that belongs to another scene, is passed over without an
    // error and the object becomes a root.
    if (parent && parent->sceneObject().attached() && &parent->scene() == this) {
        o.transform().attachTo(parent);
        // The object's own flag starts out true, so its state in the hierarchy is simply that of
        // the parent.
        o.m_activeInHierarchy = parent->sceneObject().activeInHierarchy();
    } else {
        m_roots.push_back(&o);
    }
    return o;
}

std::vector<SceneObject*> Scene::roots() const {
    return m_roots;
}

std::vector<SceneObject*> Scene::objects() const {
    std::vector<SceneObject*> out;
    out.reserve(m_objects.size());
    for (const auto& o : m_objects)
        out.push_back(o.get());
    return out;
}

// fn returns true to end the whole walk and false to go on. The child lists are walked live by
// index, so fn must not change the hierarchy; the lookups here only read it.
void Scene::eachActiveInOrder(const std::function<bool(SceneObject&)>& fn) const {
    // Depth first in sibling order; an inactive or dying object hides its subtree.
    std::function<bool(SceneObject&)> visit = [&](SceneObject& o) {
        if (!o.activeInHierarchy() || !o.alive())
            return false;
        if (fn(o))
            return true;
        for (size_t i = 0; i < o.transform().childCount(); ++i) {
            if (visit(o.transform().child(i)->sceneObject()))
                return true;
        }
        return false;
    };
    for (SceneObject* r : m_roots) {
        if (visit(*r))
            return;
    }
}

SceneObject* Scene::find(std::string_view name) const {
    // findByPath() may call back here, but only with the part before the first slash, so the two
    // cannot loop.
    if (name.find('/') != std::string_view::npos)
        return findByPath(name);
    SceneObject* found = nullptr;
    eachActiveInOrder([&](SceneObject& o) {
        if (o.name() != name)
            return false;
        found = &o;
        return true;
    });
    return found;
}

SceneObject* Scene::findByPath(std::string_view path) const {
    if (path.empty())
        return nullptr;
    auto usable = [](SceneObject* o) { return o && o->activeInHierarchy() && o->alive(); };
    if (path.front() == '/') {
        path.remove_prefix(1);
        // "/a/b/c" gives first = "a" and rest = "b/c"; "/a" gives an empty rest, and then the root
        // itself is the answer.
        size_t slash = path.find('/');
        std::string_view first = path.substr(0, slash);
        std::string_view rest =
            slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        for (SceneObject* r : m_roots) {
            if (!r->alive() || r->name() != first)
                continue;
            if (rest.empty()) {
                if (usable(r))
                    return r;
                continue;
            }
            // Roots may share a name, so a miss below this one moves on to the next.
            // Transform::find() also returns inactive objects, hence the usable() test on its
            // result.
            Transform* t = r->transform().find(rest);
            if (t && usable(&t->sceneObject()))
                return &t->sceneObject();
        }
        return nullptr;
    }
    size_t slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Reached by "a" and also by "a/", which therefore acts as a plain name lookup.
    if (rest.empty())
        return find(first);
    SceneObject* found = nullptr;
    eachActiveInOrder([&](SceneObject& o) {
        if (o.name() != first)
            return false;
        // A miss does not end the walk: with two active objects a, of which only the second has a
        // child b, "a/b" finds the child of the second.
        Transform* t = o.transform().find(rest);
        if (t && usable(&t->sceneObject())) {
            found = &t->sceneObject();
            return true;
        }
        return false;
    });
    return found;
}

SceneObject* Scene::findWithTag(std::string_view tag) const {
    if (tag.empty())
        return nullptr;
    SceneObject* found = nullptr;
    eachActiveInOrder([&](SceneObject& o) {
        if (o.tag() != tag)
            return false;
        found = &o;
        return true;
    });
    return found;
}

std::vector<SceneObject*> Scene::findAllWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    if (tag.empty())
        return out;
    eachActiveInOrder([&](SceneObject& o) {
        if (o.tag() == tag)
            out.push_back(&o);
        return false;
    });
    return out;
}

bool Scene::markPersistent(SceneObject& object) {
    assertMainThread();
    if (object.transform().parent()) {
        Log::warning("{}: only a root object can persist across scene loads", object.path());
        return false;
    }
    object.m_persistent = true;
    return true;
}

// ------------------------------------------------------------ hook plumbing

void Scene::attachComponent(Component& c) {
    // The order of this list is the order in which the frame passes call the hooks.
    m_components.push_back(&c);
}

void Scene::createComponent(Component& c) {
    // Keeps onCreate to one run per component, however often its object is switched on and off.
    if (c.m_created)
        return;
    // Counted as created even when onCreate throws, so onDestroy still pairs with it.
    c.m_created = true;
    guarded(c, "onCreate", [&] { c.onCreate(); });
}

void Scene::enableComponent(Component& c) {
    if (c.m_enableCalled)
        return;
    // Set before the hook runs, so onDisable still pairs with an onEnable that throws, and a
    // nested call for the same component returns at once.
    c.m_enableCalled = true;
    c.m_enableSerial = m_frameSerial;
    guarded(c, "onEnable", [&] { c.onEnable(); });
}

void Scene::disableComponent(Component& c) {
    if (!c.m_enableCalled)
        return;
    // Cleared before the hook runs, so an onDisable that leads back here does not run twice. A
    // later enable can then call onEnable again and takes a new serial.
    c.m_enableCalled = false;
    guarded(c, "onDisable", [&] { c.onDisable(); });
}

void Scene::componentActivated(Component& c) {
    if (c.is<Transform>())
        return;
    // A component switched off by its own flag still gets onCreate when its object becomes active;
    // only onEnable is held back.
    createComponent(c);
    // onCreate may have deactivated, disabled or destroyed it.
    if (c.enabled() && c.alive() && c.sceneObject().activeInHierarchy())
        enableComponent(c);
}

void Scene::componentDeactivated(Component& c) {
    if (c.is<Transform>())
        return;
    // Observers hear of the stop after onDisable has run, and also when the component was never
    // enabled.
    disableComponent(c);
    notifyStopped(c, false);
}

void Scene::activationChanged(const std::vector<SceneObject*>& changed) {
    // Held as handles, so an object that dies during the pass reads as null and is skipped.
    std::vector<Handle<SceneObject>> objects(changed.begin(), changed.end());
    for (const auto& h : objects) {
        SceneObject* o = h.get();
        if (!o)
            continue;
        bool active = o->activeInHierarchy();
        // Copied because a hook may add a component to this object, which can reallocate the list
        // being walked.
        std::vector<Handle<Component>> comps;
        for (const auto& c : o->m_components)
            comps.emplace_back(c.get());
        for (const auto& ch : comps) {
            Component* c = ch.get();
            if (!c)
                continue;
            // A hook earlier in this pass may have flipped the object back.
            if (o->activeInHierarchy() != active)
                break;
            if (active) {
                // Dying components are not started. The other branch has no such test, so they
                // still get the onDisable that closes an earlier onEnable.
                if (c->alive() && !o->pendingDestroy())
                    componentActivated(*c);
            } else {
                componentDeactivated(*c);
            }
        }
    }
}

void Scene::notifyStopped(Component& c, bool destroyed) {
    // Walks a copy, because an observer may unregister itself or another one during the call. The
    // search in the live list then skips an observer that has left and may already be deleted.
    std::vector<SceneObserver*> observers = m_observers;
    for (SceneObserver* o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end()) {
            o->componentStopped(c, destroyed);
        }
    }
}

void Scene::addObserver(SceneObserver* observer) {
    assertMainThread();
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void Scene::removeObserver(SceneObserver* observer) {
    std::erase(m_observers, observer);
}

// A component attached after the copy is not in it, so one added by a hook waits for the next
// pass.
std::vector<Handle<Component>> Scene::snapshot() const {
    std::vector<Handle<Component>> out;
    out.reserve(m_components.size());
    for (Component* c : m_components)
        out.emplace_back(c);
    return out;
}

// ------------------------------------------------------------ frame driving

namespace {
// Running: created, enabled, active, and neither it nor its object dying.
bool running(const Component& c) {
    return c.alive() && !c.sceneObject().pendingDestroy() && c.enabled() &&
           c.sceneObject().activeInHierarchy();
}
}  // namespace

void Scene::beginFrame() {
    assertMainThread();
    // A component enabled while the serial is 5 fails the test 5 < 5 in runFirstFrame() for the
    // rest of that frame; the step to 6 lets it through. One enabled before the first frame holds
    // 0 and passes once the serial is 1.
    ++m_frameSerial;
}

void Scene::runStarted(const char* what, void (Component::*hook)()) {
    for (const auto& h : snapshot()) {
        Component* c = h.get();
        // Tested right before the call, since an earlier hook of this pass may have disabled or
        // destroyed the component. m_started keeps out those whose onFirstFrame is still to come.
        if (c && c->m_enableCalled && c->m_started && running(*c)) {
            guarded(*c, what, [&] { (c->*hook)(); });
        }
    }
}

void Scene::runFixedStep() { runStarted("onFixedStep", &Component::onFixedStep); }

void Scene::runFirstFrame() {
    for (const auto& h : snapshot()) {
        Component* c = h.get();
        if (c && c->m_enableCalled && !c->m_started && c->m_enableSerial < m_frameSerial &&
            running(*c)) {
            // Set before the call, so an onFirstFrame that throws is not tried again and the
            // per-frame hooks follow all the same.
            c->m_started = true;
            guarded(*c, "onFirstFrame", [&] { c->onFirstFrame(); });
        }
    }
}

void Scene::runFrame() { runStarted("onFrame", &Component::onFrame); }

void Scene::runLateFrame() {
    runStarted("onLateFrame", &Component::onLateFrame);
}

namespace {
// Wider than running(): a component switched off by its own flag still hears of focus, pause and
// quit while its object is active.
bool notified(const Component& c) {
    return c.alive() && !c.sceneObject().pendingDestroy() && c.sceneObject().activeInHierarchy();
}
}  // namespace

void Scene::broadcastFocus(bool focused) {
    assertMainThread();
    for (const auto& h : snapshot()) {
        Component* c = h.get();
        if (c && c->m_created && notified(*c))
            guarded(*c, "onFocus", [&] { c->onFocus(focused); });
    }
}

void Scene::broadcastPause(bool paused) {
    assertMainThread();
    for (const auto& h : snapshot()) {
        Component* c = h.get();
        if (c && c->m_created && notified(*c))
            guarded(*c, "onPause", [&] { c->onPause(paused); });
    }
}

void Scene::broadcastQuit() {
    assertMainThread();
    // No flag records the notice, so a second call runs onQuit again.
    for (const auto& h : snapshot()) {
        Component* c = h.get();
        if (c && c->m_created && notified(*c))
            guarded(*c, "onQuit", [&] { c->onQuit(); });
    }
}

void Scene::deliverContact(SceneObject& target, ContactKind kind, const Contact& contact) {
    // A contact hook may add components to the target, so its list is copied first.
    std::vector<Handle<Component>> comps;
    comps.reserve(target.m_components.size());
    for (const auto& c : target.m_components)
        comps.emplace_back(c.get());
    for (const auto& h : comps) {
        Component* c = h.get();
        // One contact hook can disable the next component, which then misses this contact.
        // m_started is not asked for, so a contact may arrive before onFirstFrame.
        if (!c || !c->m_enableCalled || !running(*c))
            continue;
        switch (kind) {
            case ContactKind::ContactEnter:
                guarded(*c, "onContactEnter", [&] { c->onContactEnter(contact); });
                break;
            case ContactKind::ContactStay:
                guarded(*c, "onContactStay", [&] { c->onContactStay(contact); });
                break;
            case ContactKind::ContactExit:
                guarded(*c, "onContactExit", [&] { c->onContactExit(contact); });
                break;
            case ContactKind::TriggerEnter:
                guarded(*c, "onTriggerEnter", [&] { c->onTriggerEnter(contact); });
                break;
            case ContactKind::TriggerStay:
                guarded(*c, "onTriggerStay", [&] { c->onTriggerStay(contact); });
                break;
            case ContactKind::TriggerExit:
                guarded(*c, "onTriggerExit", [&] { c->onTriggerExit(contact); });
                break;
        }
    }
}

// -------------------------------------------------------------- destruction

void Scene::destroy(Object& target) {
    assertMainThread();
    // A second destroy() of the same target ends here, so it is queued once and its hooks do not
    // run twice.
    if (target.pendingDestroy() || target.destroyed())
        return;
    if (auto* t = objectCast<Transform>(&target)) {
        destroy(t->sceneObject());
        return;
    }
    if (auto* o = objectCast<SceneObject>(&target)) {
        if (&o->scene() != this)
            return;
        // The whole subtree is marked but only its top is queued: destroying an object with two
        // childless children marks three objects and adds one handle.
        std::vector<SceneObject*> subtree;
        collectSubtree(*o, subtree);
        for (SceneObject* s : subtree) {
            s->markPendingDestroy();
            for (const auto& c : s->m_components)
                c->markPendingDestroy();
        }
        m_pendingObjects.emplace_back(o);
        return;
    }
    if (auto* c = objectCast<Component>(&target)) {
        // The owning object lives on and is not marked; only this component is taken out at the
        // deferred point.
        c->markPendingDestroy();
        m_pendingComponents.emplace_back(c);
        return;
    }
    Log::warning("destroy: {} \"{}\" is not a scene object or component", target.type().name,
                 target.name());
}

bool Scene::hasPendingDestruction() const {
    return !m_pendingObjects.empty() || !m_pendingComponents.empty();
}

void Scene::processDestroyed() {
    assertMainThread();
    // Freeing objects under a running hook would pull them from under it.
    if (insideHook())
        return;
    for (int round = 0; round < kMaxDestroyRounds && hasPendingDestruction(); ++round) {
        // Both queues are taken over before any hook runs. If an onDestroy in this round destroys
        // another object, that one lands in the emptied member queue and is handled in the next
        // round.
        std::vector<Handle<SceneObject>> objs = std::move(m_pendingObjects);
        std::vector<Handle<Component>> comps = std::move(m_pendingComponents);
        m_pendingObjects.clear();
        m_pendingComponents.clear();
        std::vector<SceneObject*> roots;
        for (const auto& h : objs) {
            if (SceneObject* o = h.get())
                roots.push_back(o);
        }
        destroyNow(roots);
        // Done after the objects, so a component whose object was just freed reads as null here
        // and its hooks do not run a second time.
        for (const auto& h : comps) {
            if (Component* c = h.get())
                destroyComponentNow(*c);
        }
    }
}

void Scene::destroyNow(const std::vector<SceneObject*>& subtreeRoots) {
    std::vector<Handle<SceneObject>> rootHandles(subtreeRoots.begin(), subtreeRoots.end());
    for (const auto& rh : rootHandles) {
        SceneObject* root = rh.get();
        if (!root)
            continue;  // freed with an ancestor
        std::vector<SceneObject*> subtree;
        // Collected again and not kept from destroy(), because the hierarchy may have changed
        // since then.
        collectSubtree(*root, subtree);
        std::vector<Handle<Component>> comps;
        for (SceneObject* o : subtree) {
            for (const auto& c : o->m_components) {
                if (!c->is<Transform>())
                    comps.emplace_back(c.get());
            }
        }
        // Every destroy hook of the subtree runs before anything in it dies.
        for (const auto& h : comps) {
            if (Component* c = h.get()) {
                disableComponent(*c);
                notifyStopped(*c, true);
            }
        }
        for (const auto& h : comps) {
            Component* c = h.get();
            // A component whose object was never active has had no onCreate, so it gets no
            // onDestroy either.
            if (c && c->m_created)
                guarded(*c, "onDestroy", [&] { c->onDestroy(); });
        }
        freeObjects(subtree);
    }
}

void Scene::destroyComponentNow(Component& c) {
    disableComponent(c);
    notifyStopped(c, true);
    if (c.m_created)
        guarded(c, "onDestroy", [&] { c.onDestroy(); });
    c.markDestroyed();
    // The scene's raw pointer goes first, because erasing the entry in the owner's list deletes
    // the component and leaves c dangling.
    std::erase(m_components, &c);
    auto& list = c.m_owner->m_components;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &c; });
    if (it != list.end())
        list.erase(it);
}

void Scene::unlink(SceneObject& o) {
    Transform& t = o.transform();
    if (t.m_parent) {
        std::erase(t.m_parent->m_children, &t);
    } else {
        std::erase(m_roots, &o);
    }
    t.m_parent = nullptr;
}

void Scene::freeObjects(const std::vector<SceneObject*>& dead) {
    // A set for the membership tests below, so each of the two scene lists is cleared in a single
    // pass, however many objects die.
    std::unordered_set<SceneObject*> set(dead.begin(), dead.end());
    for (SceneObject* o : dead) {
        for (const auto& c : o->m_components)
            c->markDestroyed();
        o->markDestroyed();
    }
    for (SceneObject* o : dead) {
        unlink(*o);
        // Children outside the set (moved there by a hook) become roots.
        for (Transform* c : o->transform().m_children) {
            if (!set.count(&c->sceneObject())) {
                c->m_parent = nullptr;
                m_roots.push_back(&c->sceneObject());
            }
        }
        // Dead children still point at this transform, and their own unlink() later searches this
        // emptied list and finds nothing. That works because no object is freed before the last
        // statement.
        o->transform().m_children.clear();
    }
    // Has to come before the objects are freed, since it reads m_owner from components that those
    // objects own.
    std::erase_if(m_components, [&](Component* c) { return set.count(c->m_owner) > 0; });
    std::erase_if(m_objects, [&](const auto& o) { return set.count(o.get()) > 0; });
}

void Scene::destroyAll() {
    // An object created by a hook during the teardown is not in this round's order; the next round
    // takes it.
    for (int round = 0; round < kMaxDestroyRounds && !m_objects.empty(); ++round) {
        std::vector<SceneObject*> order;
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
            order.push_back(it->get());
        // Objects made as A, B, C are taken as C, B, A, and the components of each in reverse add
        // order. Unlike destroyNow(), this finishes one object's hooks before it turns to the next
        // object.
        for (SceneObject* o : order) {
            std::vector<Handle<Component>> comps;
            for (auto it = o->m_components.rbegin(); it != o->m_components.rend(); ++it) {
                if (!(*it)->is<Transform>())
                    comps.emplace_back(it->get());
            }
            for (const auto& h : comps) {
                if (Component* c = h.get()) {
                    disableComponent(*c);
                    notifyStopped(*c, true);
                }
            }
            for (const auto& h : comps) {
                Component* c = h.get();
                if (c && c->m_created)
                    guarded(*c, "onDestroy", [&] { c->onDestroy(); });
            }
            for (const auto& c : o->m_components)
                c->markDestroyed();
            // Marked dead one by one, but the memory of the round is released together below.
            // Until then the raw pointers in order can be followed, as processDestroyed() returns
            // at once inside a hook.
            o->markDestroyed();
        }
        freeObjects(order);
    }
    // The queues are not read here: queued objects are still in m_objects and are taken from
    // there, so the entries are simply dropped.
    m_pendingObjects.clear();
    m_pendingComponents.clear();
}

}  // namespace pc::scene

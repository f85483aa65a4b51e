/*
 * Logs one line for each contact, trigger or pointer hook it receives, naming its own object and,
 * for contacts and triggers, the other one.
 */
#include "runtime/physics/hook_log.hpp"

#include <string>

#include "runtime/app/log.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics {

namespace {

// The handle can come back null, since the other object may be gone by the time the hook runs; the
// log then says so instead of reading a name.
std::string otherName(const scene::Contact& contact) {
    scene::SceneObject* other = contact.other.get();
    return other ? other->name() : "(gone)";
}

}  // namespace

void HookLog::onContactEnter(const scene::Contact& contact) {
    app::Log::info("{}: contact begin with {} ({} points)", objectName(), otherName(contact),
                   contact.pointCount);
}

void HookLog::onContactExit(const scene::Contact& contact) {
    app::Log::info("{}: contact end with {}", objectName(), otherName(contact));
}

void HookLog::onTriggerEnter(const scene::Contact& contact) {
    app::Log::info("{}: trigger begin with {}", objectName(), otherName(contact));
}

void HookLog::onTriggerExit(const scene::Contact& contact) {
    app::Log::info("{}: trigger end with {}", objectName(), otherName(contact));
}

void HookLog::onPointerDown() {
    app::Log::info("{}: pointer down", objectName());
}

}  // namespace pc::physics

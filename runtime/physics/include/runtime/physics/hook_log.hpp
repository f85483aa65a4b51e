#pragma once

#include "runtime/scene/component.hpp"

namespace pc::physics {

/// Logs its object's contact, trigger and pointer-down hooks, one info line
/// each: "<object>: contact begin with <other> (<n> points)", "... contact end
/// with <other>", "... trigger begin with <other>", "... trigger end with
/// <other>", "<object>: pointer down" (<other> is "(gone)" once destroyed).
/// Main thread only.
class HookLog final : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(HookLog, scene::Behaviour)

    void onContactEnter(const scene::Contact& contact) override;
    void onContactExit(const scene::Contact& contact) override;
    void onTriggerEnter(const scene::Contact& contact) override;
    void onTriggerExit(const scene::Contact& contact) override;
    void onPointerDown() override;
};

}  // namespace pc::physics

#pragma once

#include "framework/controller_command.hpp"
#include "runtime/scene/component.hpp"

namespace pc::startup {

/// The start-up component of the first scene: at its first frame it runs the
/// start-up command through the application facade.
class Main : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Main, scene::Behaviour)
    void onFirstFrame() override;
};

/// The command of "StartUp": checks the environment, registers the dispatch
/// command and adds every manager, in their fixed order, to "GameManager".
/// Main thread (it runs inside Main's first frame).
class StartUpCommand : public framework::ControllerCommand {
  public:
    void Execute(framework::IMessage& message) override;
};

/// Main thread, at start-up. Registers every component type the program's
/// scene and template files may name (the first call only), and hands the
/// start-up command to the application facade (every call).
void registerProgramComponents();

}  // namespace pc::startup

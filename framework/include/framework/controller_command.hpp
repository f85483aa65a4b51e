#pragma once

#include "framework/interfaces.hpp"

namespace pc::framework {

/// Base of the frame's command classes: does nothing unless overridden.
class ControllerCommand : public ICommand {
  public:
    /// The sender's thread. Subclasses override.
    void Execute(IMessage& /*message*/) override {}
};

}  // namespace pc::framework

#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::resources::lua {

/// Main thread. The string-to-string map `StringDict` (insertion order), its
/// pair `StringDictPair` and its collections `StringDictKeys` and
/// `StringDictValues`, in `module`.
void bindStringDict(bind::ModuleBuilder& module);
/// Main thread. `Util` in `module`. Needs bindStringDict's classes and the
/// engine's object classes for the members that hand them over.
void bindUtil(bind::ModuleBuilder& module);
/// Main thread. `ResourceManager` (base `Manager`) in `module`: its
/// script-visible members, the image cache and upload among them. Callback parameters take a script function, a delegate or nil
/// and are released after their one call. Needs the component bases and the
/// asset and bundle classes.
void bindResourceManager(bind::ModuleBuilder& module);

}  // namespace pc::resources::lua

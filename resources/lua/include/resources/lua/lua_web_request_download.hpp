#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::resources::lua {

/// Main thread. `WebRequestDownLoad` (base: the engine's behaviour class,
/// which must be registered already) in `module`: `DownLoad(url, filePath,
/// callBack)`, `GetfileLength()`, `isStop` (read and write), `progress` and
/// `isDone` (read). The callback takes a script function, a delegate or nil;
/// it is called once or twice per download with the code and released when
/// that download's routine ends.
void bindWebRequestDownLoad(bind::ModuleBuilder& module);

}  // namespace pc::resources::lua

#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::resources::lua {

/// Main thread. `Zipper` (made with `Zipper.New(zipFile, outDir)`) and its
/// nested `ZipperAsyncOperation` in `module`: `UnZipFile()`, the read-only
/// `progress`, `error`, `isDone`, `isError`, and on the handle `IsCompleted()`
/// and `EndInvode()`. Needs nothing registered before it.
void bindZipper(bind::ModuleBuilder& module);

}  // namespace pc::resources::lua

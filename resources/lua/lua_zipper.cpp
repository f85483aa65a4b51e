/*
 * Exposes Zipper to scripts as an object built from two strings, with a method to start unpacking
 * and read-only properties for progress and outcome.
 */
#include "resources/lua/lua_zipper.hpp"

#include <memory>
#include <string>

#include "resources/zipper.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::resources::lua {

void bindZipper(bind::ModuleBuilder& module) {
    using Operation = Zipper::ZipperAsyncOperation;
    // The builder is kept in a variable because the operation class is registered through it,
    // which places ZipperAsyncOperation under Zipper instead of beside it.
    auto zipper = module.beginClass<Zipper>("Zipper");
    zipper.constructor<std::string, std::string>()
        .method("UnZipFile", &Zipper::UnZipFile)
        .readOnly("progress", [](const Zipper& z) { return z.progress(); })
        .readOnly("error", [](const Zipper& z) { return z.error(); })
        .readOnly("isDone", [](const Zipper& z) { return z.isDone(); })
        .readOnly("isError", [](const Zipper& z) { return z.isError(); })
        .toString([](const Zipper& z) { return "Zipper(" + z.zipFile() + ")"; });
    zipper.nestedClass<Operation>("ZipperAsyncOperation")
        .constructor<>()
        .method("IsCompleted", &Operation::IsCompleted)
        .method("EndInvode", &Operation::EndInvode);
}

}  // namespace pc::resources::lua

/*
 * Registers the static functions of Util with the script runtime, turning script values into host
 * arguments and host results back into script values. Calls that can fail hand back a Result or a
 * Status, which orRaise unwraps or turns into a ScriptError. The dictionary functions copy one
 * entry of a script table into a host map, wrapped by hold, let Util look it up, and unwrap the
 * answer with release. Two functions work on the Lua stack directly, so they are set on the class
 * table by hand once the builder has created it.
 */
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resources/lua/lua_resources.hpp"
#include "resources/util.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/bind/callback.hpp"
#include "runtime/bind/numbers.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::resources::lua {
namespace {

// Maps the four plain script kinds onto the alternatives of ConvertValue; tables, functions, host
// objects and other kinds raise here, before Util::Int, Long or Float runs. Text is copied into
// its own std::string, so the result does not depend on v staying alive.
ConvertValue toConvert(const bind::Value& v) {
    switch (v.kind()) {
        case bind::ValueKind::Nil:
            return std::monostate{};
        case bind::ValueKind::Boolean:
            return v.asBool();
        case bind::ValueKind::Number:
            return v.asNumber();
        case bind::ValueKind::String:
            return std::string(v.asString());
        default:
            throw bind::ScriptError("expected a number, a text, a boolean or nil");
    }
}

// Unwraps a Result for a script call: the value on success, a ScriptError carrying the error
// otherwise. It returns by value, so a caller may loop straight over the result, as
// GetListFromDict does.
template <class T>
T orRaise(Result<T> r) {
    if (!r.ok())
        throw bind::ScriptError(r.error());
    return std::move(r).value();
}

// The overload for operations that answer with success or failure only. On success the script gets
// no return value, so it learns of a failure from the raised error alone.
void orRaise(const Status& s) {
    if (!s.ok())
        throw bind::ScriptError(s.error());
}

/// Child and Peer take an object or its transform.
const scene::SceneObject* objectOf(scene::Object* o) {
    // The order of the casts is free, but both must fail before the error is raised. The transform
    // branch takes the address of a reference, so callers get a usable pointer or an exception and
    // need no null check.
    if (auto* go = scene::objectCast<scene::SceneObject>(o))
        return go;
    if (auto* t = scene::objectCast<scene::Transform>(o))
        return &t->sceneObject();
    throw bind::ScriptError("expected a SceneObject or a Transform");
}

/// Util.ParseBundleAssetURI(uri) -> bundle, asset, subAsset. A raw function
/// because it answers with three values; nothing with a destructor is alive
/// when it raises.
int parseBundleAssetUri(lua_State* L) {
    size_t n = 0;
    // Taking the length along with the pointer keeps a text with embedded zero bytes whole. The
    // pointer belongs to the Lua string, which stays alive because the argument remains on the
    // stack.
    const char* uri = luaL_checklstring(L, 1, &n);
    bool failed = false;
    {
        // The inner block ends the lifetime of the three strings and the Status before lua_error
        // can jump out of the function. What must outlive it is copied to the Lua stack or kept in
        // the plain flag.
        std::string bundle;
        std::string asset;
        std::string sub;
        const Status s = Util::ParseBundleAssetURI(std::string_view(uri, n), bundle, asset, sub);
        if (s.ok()) {
            lua_pushlstring(L, bundle.data(), bundle.size());
            lua_pushlstring(L, asset.data(), asset.size());
            lua_pushlstring(L, sub.data(), sub.size());
        } else {
            lua_pushlstring(L, s.error().data(), s.error().size());
            failed = true;
        }
    }
    // lua_error raises the value on top of the stack, which is the message pushed in the failure
    // branch. On success the top three values are bundle, asset and sub, in that order, and the
    // count 3 returns them.
    if (failed)
        return lua_error(L);
    return 3;
}

/// Util.GetFieldChecker(instance, name): true when `instance` is a live host
/// object whose class (or a base) has a readable property `name` that reads
/// as something other than nil. Methods are not properties; a property whose
/// getter raises counts as nothing. A raw function: it answers from the
/// class's getter tables and keeps nothing with a destructor alive.
int getFieldChecker(lua_State* L) {
    // Only a missing first argument raises; nil or a plain number passes and is answered with
    // false further down. The name must be a string or a number, which Lua converts to a string in
    // place.
    luaL_checkany(L, 1);
    luaL_checkstring(L, 2);
    bind::detail::ObjectBox* box = bind::detail::toBox(L, 1);
    // The tests run left to right, so the box is known to exist before it is read. A destroyed
    // object and a class without a getter table answer false instead of raising.
    if (!box || box->destroyed() || box->cls->getters == LUA_NOREF) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The stack now holds the instance at 1, the name at 2 and the getter table at 3. The name is
    // pushed again because lua_gettable replaces the key with the value it finds; the table is
    // then at -2.
    lua_rawgeti(L, LUA_REGISTRYINDEX, box->cls->getters);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);  // the getter tables chain to their bases' tables
    bool present = false;
    // The getter runs with the instance as its one argument. The protected call leaves either one
    // result or an error message on the stack, and only a result that is not nil sets the flag.
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 1, 0) == 0)
            present = !lua_isnil(L, -1);
    }
    // Drops the getter table and whatever the lookup or the call left above it, so each path
    // reaches the push with just the two arguments below.
    lua_settop(L, 2);
    lua_pushboolean(L, present ? 1 : 0);
    return 1;
}

/// A script value held by the host's plain-object containers (which copy).
using HeldValue = std::shared_ptr<bind::Value>;

// Copies of the returned pointer lead to the same Value, so a container may copy the holder
// freely, but a release through one copy empties it for the others.
HeldValue hold(bind::Value v) {
    return std::make_shared<bind::Value>(std::move(v));
}

/// The script's map under `key` as the host's map: the one entry a lookup
/// reads (an absent key stays absent). With `asList` a table value becomes a
/// list of its elements 1 .. #t.
ObjectDict entryOf(const bind::LuaTable& dict, std::string_view key, bool asList) {
    ObjectDict out;
    bind::Value v = dict.get(key);
    if (v.isNil())
        return out;
    // The list pointer looks into v, so v has to stay untouched until the loop is over; only the
    // other branch moves it away. For {a = {10, 20}} and key "a", asList gives an ObjectList of
    // two holders, while without it one holder keeps the whole table. A value that is no table is
    // held singly in both modes.
    if (const bind::LuaTable* list = v.asTable(); list && asList) {
        ObjectList items;
        items.reserve(list->length());
        // Script lists count from 1, so a length of 3 reads elements 1, 2 and 3 into host
        // positions 0, 1 and 2.
        for (size_t i = 1; i <= list->length(); ++i)
            items.emplace_back(hold(list->get(static_cast<int>(i))));
        out.set(std::string(key), std::any(std::move(items)));
    } else {
        out.set(std::string(key), std::any(hold(std::move(v))));
    }
    return out;
}

// The const covers the pointer, not the Value behind it, so the move is allowed and leaves the
// holder with a moved-from value: release each holder once. The any must contain exactly a
// HeldValue, or any_cast throws std::bad_any_cast.
bind::Value release(const std::any& held) {
    return std::move(*std::any_cast<const HeldValue&>(held));
}

/// Results of Util.CallMethod as the scripts get them: a 1-based table, or nil.
using CallResults = std::optional<std::vector<bind::Value>>;

// The span points into the caller's braced list, which lives until the end of the full expression
// making the call. That covers the call itself, but the span must not be kept beyond it. An empty
// list gives a span of length 0.
CallResults callMethod(std::string_view module, std::string_view func,
                       std::initializer_list<bind::Value> args) {
    return Util::CallMethod(module, func, std::span<const bind::Value>(args.begin(), args.size()));
}

}  // namespace

void bindUtil(bind::ModuleBuilder& module) {
    auto util = module.beginClass<Util>("Util");
    util.constructor<>()
        .staticFunction("Int", [](bind::Value v) { return orRaise(Util::Int(toConvert(v))); })
        .staticFunction(
            "Long",
            [](bind::Value v) { return static_cast<double>(orRaise(Util::Long(toConvert(v)))); })
        .staticFunction("Float", [](bind::Value v) { return orRaise(Util::Float(toConvert(v))); })
        .staticFunction("Random",
                        [](double min, double max) -> double {
                            // Whole numbers of the integer range pick the integer form,
                            // as the scripts write Random(1, 10) for an index.
                            const auto whole = [](double d) {
                                // Both bounds have to pass for the integer form. Script numbers
                                // arrive as double, so Random(0, 1) and Random(0.0, 1.0) look the
                                // same and both take it, while Random(0, 1.5) goes on to the float
                                // form.
                                return bind::integerFault<int32_t>(d, true) ==
                                       bind::IntegerFault::None;
                            };
                            if (whole(min) && whole(max)) {
                                return Util::Random(bind::toInteger<int32_t>(min),
                                                    bind::toInteger<int32_t>(max));
                            }
                            // Converting a double beyond the range of float is undefined in C++,
                            // so bounds such as 1e300 must raise before the casts below. Whole
                            // numbers too large for int32_t, such as 3000000000, also come this
                            // way and are used as floats.
                            if (!bind::fitsFloat(min) || !bind::fitsFloat(max))
                                throw bind::ScriptError("Util.Random: number out of range");
                            return Util::Random(static_cast<float>(min), static_cast<float>(max));
                        })
        .staticFunction("Uid", [](std::string_view uid) { return Util::Uid(uid); })
        .staticFunction("GetTime", [] { return static_cast<double>(Util::GetTime()); })
        .staticFunction("ListString", [] { return Util::ListString(); })
        .staticFunction("ListStringToList",
                        [](const std::vector<std::string>& list) {
                            std::vector<std::string> out;
                            // Each item must hold a std::string exactly, since any_cast does not
                            // convert; the text is copied into the typed vector that scripts can
                            // receive.
                            for (const std::any& item : Util::ListStringToList(list))
                                out.push_back(std::any_cast<const std::string&>(item));
                            return out;
                        })
        .staticFunction(
            "GetObjectFromDict",
            [](const bind::LuaTable& dict, std::string_view key) {
                // An absent key reaches the lookup as an empty map, so Util decides what that
                // means, and an error it reports is raised. The map and its holder were built for
                // this call alone, so moving the value out disturbs nobody else.
                return release(orRaise(Util::GetObjectFromDict(entryOf(dict, key, false), key)));
            })
        .staticFunction("GetListFromDict",
                        [](const bind::LuaTable& dict, std::string_view key) {
                            // With asList set, a table under the key arrives as an ObjectList, and
                            // its elements are unwrapped one by one in their original order.
                            std::vector<bind::Value> out;
                            for (const std::any& item :
                                 orRaise(Util::GetListFromDict(entryOf(dict, key, true), key)))
                                out.push_back(release(item));
                            return out;
                        })
        .staticFunction("NewStringDict",
                        [] { return std::make_shared<StringDict>(Util::NewStringDict()); })
        // The map of texts to integers reaches the scripts as a new empty
        // table of their own: no host map class carries it across.
        .staticFunction("NewIntDict", [] { return std::vector<bind::Value>{}; })
        .staticFunction("md5", [](std::string_view s) { return Util::md5(s); })
        .staticFunction("md5file",
                        [](std::string_view file) { return orRaise(Util::md5file(file)); })
        .staticFunction(
            "Child",
            [](scene::Object* go, std::string_view sub) { return Util::Child(objectOf(go), sub); })
        .staticFunction("Peer", [](scene::Object* go,
                                   std::string_view sub) { return Util::Peer(objectOf(go), sub); })
        .staticFunction(
            "ClearChild",
            [](std::optional<scene::Transform*> t) { Util::ClearChild(t.value_or(nullptr)); })
        .staticFunction("SystemFontName", [] { return Util::SystemFontName(); })
        .staticFunction("DelDir", [](std::string_view p,
                                     bool recursive) { orRaise(Util::DelDir(p, recursive)); })
        .staticFunction("FileExists", [](std::string_view p) { return Util::FileExists(p); })
        .staticFunction("FileDelete", [](std::string_view p) { orRaise(Util::FileDelete(p)); })
        .staticFunction("DirExists", [](std::string_view p) { return Util::DirExists(p); })
        .staticFunction("MakePathExist",
                        [](std::string_view p) { orRaise(Util::MakePathExist(p)); })
        .staticFunction("CopyDir", [](std::string_view from,
                                      std::string_view to) { orRaise(Util::CopyDir(from, to)); })
        .staticFunction("GetRelativePath", [] { return Util::GetRelativePath(); })
        .staticFunction("GetFileText",
                        [](std::string_view p) { return orRaise(Util::GetFileText(p)); })
        .staticFunction("PlatformID", [] { return Util::PlatformID(); })
        .staticFunction("Log", [](std::string_view t) { Util::Log(t); })
        .staticFunction("LogWarning", [](std::string_view t) { Util::LogWarning(t); })
        .staticFunction("LogError", [](std::string_view t) { Util::LogError(t); })
        .staticFunction("ConvertToUtf8Str",
                        [](std::string_view t) { return Util::ConvertToUtf8Str(t); })
        .staticFunction("CheckRuntimeFile", [] { return Util::CheckRuntimeFile(); })
        .staticFunction("CheckEnvironment", [] { return Util::CheckEnvironment(); })
        .staticFunction(
            "LoadABFromFile", [](std::string_view name) { return Util::LoadABFromFile(name); },
            [](std::string_view name, bool fromPkg) { return Util::LoadABFromFile(name, fromPkg); })
        .staticFunction("HasExABFile", [](std::string_view uri) { return Util::HasExABFile(uri); })
        .staticFunction("GetABFileURI",
                        [](std::string_view name) { return orRaise(Util::GetABFileURI(name)); })
        .staticFunction("GetBundleAssetURI",
                        [](std::string_view uri) { return Util::GetBundleAssetURI(uri); })
        .staticFunction("GetFileLength", [](std::string_view p) { return Util::GetFileLength(p); })
        .staticFunction("GetFileContent",
                        [](std::string_view p) { return Util::GetFileContent(p); })
        .staticFunction("LoadExAssetsConfig",
                        [](std::string_view d) { Util::LoadExAssetsConfig(d); })
        .staticFunction("isExAssetResource",
                        [](std::string_view key) { return Util::isExAssetResource(key); })
        .staticFunction("PrintLogToFile",
                        [](std::string_view content, std::string_view file) {
                            orRaise(Util::PrintLogToFile(content, file));
                        })
        .staticFunction("ClearMemory", [] { Util::ClearMemory(); })
        // Up to six arguments after the names: the script host passes at
        // most five and calls with none when given more.
        .staticFunction(
            "CallMethod",
            [](std::string_view m, std::string_view f) { return callMethod(m, f, {}); },
            [](std::string_view m, std::string_view f, bind::Value a) {
                // The overloads differ in their number of parameters, and each moves its values
                // into the temporary list that callMethod views.
                return callMethod(m, f, {std::move(a)});
            },
            [](std::string_view m, std::string_view f, bind::Value a, bind::Value b) {
                return callMethod(m, f, {std::move(a), std::move(b)});
            },
            [](std::string_view m, std::string_view f, bind::Value a, bind::Value b,
               bind::Value c) {
                return callMethod(m, f, {std::move(a), std::move(b), std::move(c)});
            },
            [](std::string_view m, std::string_view f, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d) {
                return callMethod(m, f, {std::move(a), std::move(b), std::move(c), std::move(d)});
            },
            [](std::string_view m, std::string_view f, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d, bind::Value e) {
                return callMethod(
                    m, f, {std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)});
            },
            [](std::string_view m, std::string_view f, bind::Value a, bind::Value b, bind::Value c,
               bind::Value d, bind::Value e, bind::Value g) {
                return callMethod(m, f,
                                  {std::move(a), std::move(b), std::move(c), std::move(d),
                                   std::move(e), std::move(g)});
            })
        .staticFunction("GetjsonFile",
                        [](std::string_view fileName, bind::OnceCallback func) {
                            // Shared so the host callback stays copyable; the
                            // script function goes with its one call.
                            auto once = std::make_shared<bind::OnceCallback>(std::move(func));
                            // Copies of the host callback share one OnceCallback, which is
                            // destroyed along with the last of them, whether or not it was called.
                            Util::GetjsonFile(fileName,
                                              [once](std::string_view text) { (*once)(text); });
                        })
        .staticReadOnly("DataPath", [] { return Util::DataPath(); })
        .staticReadOnly("NetAvailable", [] { return Util::NetAvailable(); })
        .staticReadOnly("IsWifi", [] { return Util::IsWifi(); });

    // This part has to follow beginClass, which provides the class table referred to here. Each
    // lua_setfield pops only the function, so the table stays at -2 for the next one, and clearing
    // the stack is left to the guard.
    lua_State* L = module.state().enter();
    bind::StackGuard guard(L);
    bind::detail::Context::pushRef(L, util.info().classTable);
    lua_pushcfunction(L, &parseBundleAssetUri);
    lua_setfield(L, -2, "ParseBundleAssetURI");
    lua_pushcfunction(L, &getFieldChecker);
    lua_setfield(L, -2, "GetFieldChecker");
}

}  // namespace pc::resources::lua

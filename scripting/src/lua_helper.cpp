/*
 * Gives scripts plain entry points to the host: managers by registry name, components by class
 * name, byte and text conversion, and sprite models loaded from bundles. The lookups report
 * failure as null, while `Utf8ToByte` and `ArrayCopy` return a result that carries an error text.
 * Manager getters funnel through `byName`, which turns a type error into a log line and null.
 * Sprite loading builds on that lookup: it splits the address, asks the resource manager for a
 * template, and places the instance later, in the load callback. No state is kept between calls.
 */
#include "scripting/lua_helper.hpp"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "framework/manager_name.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_manager.hpp"

namespace pc::scripting {

using framework::ManagerName;

// Catches only the framework's type error, so a registry entry of the wrong type reaches the
// caller as null plus a log line. Any other exception passes through.
framework::Manager* LuaHelper::byName(std::string_view registryName) {
    try {
        return framework::AppFacade::Instance().GetManager<framework::Manager>(registryName);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaHelper: {}", e.what());
        return nullptr;
    }
}

framework::Manager* LuaHelper::GetPanelManager() {
    return byName(ManagerName::Panel);
}
framework::Manager* LuaHelper::GetResManager() {
    return byName(ManagerName::Resource);
}
framework::Manager* LuaHelper::GetNetManager() {
    return byName(ManagerName::Network);
}
framework::Manager* LuaHelper::GetSoundManager() {
    return byName(ManagerName::Sound);
}
framework::Manager* LuaHelper::GetGameManager() {
    return byName(ManagerName::Game);
}
framework::Manager* LuaHelper::GetSDKManager() {
    return byName(ManagerName::SDK);
}
framework::Manager* LuaHelper::GetGoogleTranslationManager() {
    return byName(ManagerName::GoogleTranslation);
}
framework::Manager* LuaHelper::GetObjectPoolManager() {
    return byName(ManagerName::ObjectPool);
}
framework::Manager* LuaHelper::GetTimerManager() {
    return byName(ManagerName::Timer);
}

// Has its own try block because it asks for the concrete `LuaManager`, where `byName` asks only
// for the base `Manager`.
LuaManager* LuaHelper::GetLuaManager() {
    try {
        return framework::AppFacade::Instance().GetManager<LuaManager>(ManagerName::Lua);
    } catch (const framework::FrameworkTypeError& e) {
        app::Log::error("LuaHelper: {}", e.what());
        return nullptr;
    }
}

}  // namespace pc::scripting

// --- types, components, text and bytes -----------------------------------------

namespace pc::scripting {

namespace {

// Compares names along the base chain instead of asking the registry, so a base class name matches
// too: "Behaviour" finds a component whose type derives from it.
bool namedAs(const scene::TypeInfo& type, std::string_view name) {
    for (const scene::TypeInfo* t = &type; t; t = t->base) {
        if (t->name == name)
            return true;
    }
    return false;
}

// Depth first: the object's own components, then each child's whole subtree in child order. A dead
// or inactive object ends its branch, so nothing below it is found, and a deep match under the
// first child wins over a shallow one under the second.
scene::Component* findBelow(const scene::SceneObject& go, const scene::TypeInfo& type) {
    if (!go.alive() || !go.activeInHierarchy())
        return nullptr;
    for (scene::Component* c : go.components()) {
        if (c->alive() && c->type().isA(type))
            return c;
    }
    const scene::Transform& t = go.transform();
    for (size_t i = 0; i < t.childCount(); ++i) {
        if (scene::Component* found = findBelow(t.child(i)->sceneObject(), type))
            return found;
    }
    return nullptr;
}

void appendReplacement(std::string& out) {
    out.append("\xEF\xBF\xBD");
}

}  // namespace

// Null means the name is not registered; nothing is logged here, so callers decide whether that is
// an error.
const scene::TypeInfo* LuaHelper::GetType(std::string_view classname) {
    const scene::ComponentType* type = scene::ComponentRegistry::find(classname);
    return type ? type->info : nullptr;
}

// Unlike the search through children, this one ignores whether the object is active, and it works
// for names the registry does not know, since `namedAs` reads the type chain.
scene::Component* LuaHelper::GetComponent(scene::SceneObject* obj, std::string_view classname) {
    if (!obj || !obj->alive())
        return nullptr;
    for (scene::Component* c : obj->components()) {
        if (c->alive() && namedAs(c->type(), classname))
            return c;
    }
    return nullptr;
}

scene::Component* LuaHelper::GetComponentInChildren(scene::SceneObject* obj,
                                                    std::string_view classname) {
    // The name is resolved once, before the walk, which then compares type records. An unknown
    // name therefore ends the search at once, without a log line.
    const scene::TypeInfo* type = GetType(classname);
    if (!obj || !type)
        return nullptr;
    return findBelow(*obj, *type);
}

scene::Component* LuaHelper::AddComponent(scene::SceneObject* obj, std::string_view classname) {
    if (!obj || !obj->alive())
        return nullptr;
    // Asked first so that a misspelt name leaves an error line with that name in it. A null or
    // dead object, by contrast, returns null silently.
    if (!GetType(classname)) {
        app::Log::error("LuaHelper.AddComponent: no component type named '{}'", classname);
        return nullptr;
    }
    return obj->addComponent(classname);
}

void LuaHelper::OnCallLuaFunc(bind::BytesView data, const bind::LuaFunction& func) {
    // The line is written even when the function raises.
    struct Line {
        size_t size;
        // Runs on leaving the function, so this line comes after whatever the script function logs
        // itself. It is also written when `func` is empty.
        ~Line() { app::Log::warning("OnCallLuaFunc length:>>{}", size); }
    } line{data.size};
    if (!func.empty())
        func.call(data);
}

void LuaHelper::OnJsonCallFunc(std::string_view data, const bind::LuaFunction& func) {
    // Counts code points, not bytes: continuation bytes have the form 10xxxxxx and are skipped.
    // "é" is C3 A9, of which only C3 counts, so two bytes give a length of 1.
    size_t characters = 0;
    for (const char c : data)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    app::Log::warning("OnJsonCallback data:>>{} lenght:>>{}", data, characters);
    if (!func.empty())
        func.call(data);
}

resources::Result<bind::Bytes> LuaHelper::Utf8ToByte(const bind::Value& utf8) {
    // The kind is checked before `asString`, so a number or nil from a script becomes a failure
    // naming its kind.
    if (utf8.kind() != bind::ValueKind::String) {
        return resources::Result<bind::Bytes>::failure(fmt::format(
            "LuaHelper.Utf8ToByte: expected a text, got {}", bind::valueKindName(utf8.kind())));
    }
    const std::string_view text = utf8.asString();
    // The bytes are copied as they are, without checking that they form valid UTF-8; zero bytes
    // inside the text are kept.
    return resources::Result<bind::Bytes>::success(bind::Bytes(text.begin(), text.end()));
}

// Copies well-formed sequences unchanged and puts U+FFFD in place of broken ones, so the result is
// valid UTF-8 for any input. Every pass through the loop moves `i` forward by at least one byte.
std::string LuaHelper::ByteToUtf8(bind::BytesView bytes) {
    const auto* p = static_cast<const unsigned char*>(bytes.data);
    const size_t n = bytes.size;
    std::string out;
    // A starting size only: a single broken byte grows to the three bytes of the replacement, so
    // the text can outgrow it.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are kept out of this branch because they could only start overlong forms
            // of ASCII. That is why the overlong test below covers only three and four bytes.
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            // Reached by a stray continuation byte (80 to BF) and by C0, C1 and F5 to FF, none of
            // which can start a sequence.
            appendReplacement(out);
            ++i;
            continue;
        }
        // `k` counts the bytes accepted so far, lead byte included, and stops at the end of input
        // or at the first byte that is no continuation. For E2 82 41 it stops at 2: one
        // replacement is written, `i` moves by 2, and 41 is then read as "A".
        size_t k = 1;
        for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        // An overlong form spells a small code point with too many bytes: E0 80 80 decodes to 0,
        // below the 0x800 where three-byte forms begin.
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        // Surrogates and values past the Unicode range are refused: ED A0 80 decodes to D800, and
        // F4 90 80 80 to 110000.
        const bool invalid = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
        if (k < len || overlong || invalid) {
            // One replacement for the longest broken prefix, as decoders do.
            appendReplacement(out);
            // A cut-off sequence skips only the bytes that belonged to it, so the byte that broke
            // it is read afresh. A complete but forbidden one is skipped whole.
            i += k < len ? k : len;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p + i), len);
        i += len;
    }
    return out;
}

// Despite their names, `srcLen` and `dstLen` are start indexes; `len` is the number of bytes to
// copy.
resources::Status LuaHelper::ArrayCopy(const bind::Bytes& srcdatas, int64_t srcLen,
                                       bind::Bytes& dstdatas, int64_t dstLen, int64_t len) {
    // Subtracts from the size rather than adding start and length, so huge values cannot wrap
    // around. With size 10 and start 8, a length of 3 fails against the 2 bytes left. A start
    // equal to the size passes only with length 0.
    const auto fits = [len](int64_t start, size_t size) {
        return start >= 0 && len >= 0 && static_cast<uint64_t>(start) <= size &&
               static_cast<uint64_t>(len) <= size - static_cast<uint64_t>(start);
    };
    // Both ranges are checked before any byte moves, so a failure leaves the destination
    // unchanged.
    if (!fits(srcLen, srcdatas.size()) || !fits(dstLen, dstdatas.size())) {
        return resources::Status::failure(fmt::format(
            "LuaHelper.ArrayCopy: {} bytes from index {} of {} into index {} of {} leave a buffer",
            len, srcLen, srcdatas.size(), dstLen, dstdatas.size()));
    }
    // Empty buffers may have a null data pointer, which `memmove` must not be given even for zero
    // bytes.
    if (len > 0) {
        // `memmove` rather than `memcpy`, since a script may pass one buffer as both source and
        // destination with overlapping ranges.
        std::memmove(dstdatas.data() + dstLen, srcdatas.data() + srcLen, static_cast<size_t>(len));
    }
    return {};
}

// --- sprite models ----------------------------------------------------------------

void LuaHelper::LoadSpriteModel(std::string_view uri, scene::Vector2 pos,
                                std::function<void(scene::SceneObject*)> func) {
    // Early exits go through here, so the caller hears of a failure as a null object instead of
    // waiting for a callback that never comes.
    auto fail = [&func] {
        if (func)
            func(nullptr);
    };
    std::string bundle;
    std::string asset;
    if (const resources::Status split = resources::Util::ParseBundleAssetURI(uri, bundle, asset);
        !split) {
        app::Log::error("LuaHelper.LoadSpriteModel: {}", split.error());
        fail();
        return;
    }
    // The cast gives null both when no manager was found and when the registered one is of another
    // class; one check covers both.
    auto* service = dynamic_cast<resources::ResourceManager*>(GetResManager());
    if (!service) {
        app::Log::error("LuaHelper.LoadSpriteModel: no asset service for '{}'", uri);
        fail();
        return;
    }
    // The callback may run after this function has returned, so it holds its own copies of the
    // bundle name, position and function, and nothing that points into `uri`.
    service->LoadTemplate(
        bundle, asset,
        [bundle, pos, func](content::Bundle*, const resources::AssetList& objects,
                            const std::string&) {
            // An empty result or an asset of another kind leaves `tpl` null, and the callback then
            // receives null.
            auto* tpl =
                objects.empty() ? nullptr : scene::objectCast<content::Template>(objects.front());
            scene::SceneObject* instance = nullptr;
            if (tpl) {
                scene::LoadResult made = content::instantiateTemplate(*tpl, nullptr);
                if (made && !made.roots.empty()) {
                    instance = made.roots.front();
                } else {
                    app::Log::error("LuaHelper.LoadSpriteModel: {}", made.error);
                }
            }
            if (instance) {
                instance->transform().setPosition({pos.x, pos.y, 0});
                // Looked up again rather than captured, because the manager used for the request
                // may be gone by the time the load completes. The unload waits until the instance
                // exists and the template is no longer needed.
                if (auto* again = dynamic_cast<resources::ResourceManager*>(GetResManager()))
                    again->UnloadAssetBundle(bundle, false);
            }
            if (func)
                func(instance);
        });
}

// Wraps the script function for the overload above and passes it two arguments, the instance and
// the address it was loaded from, so one function can serve several loads.
void LuaHelper::LoadSpriteModel(std::string_view uri, scene::Vector2 pos, bind::LuaFunction func) {
    // Shared so the one call can release it; the host callback may be copied.
    auto held = std::make_shared<bind::LuaFunction>(std::move(func));
    // `uri` is only a view and may not outlive this call, so the text is copied for the later
    // callback.
    std::string address(uri);
    LoadSpriteModel(uri, pos, [held, address](scene::SceneObject* instance) {
        // Moved into a local so that the script function is released when this callback ends, even
        // if the call raises.
        bind::LuaFunction fn = std::move(*held);
        if (!fn.empty())
            fn.call(bind::Value(static_cast<scene::Object*>(instance)), address);
    });
}

}  // namespace pc::scripting

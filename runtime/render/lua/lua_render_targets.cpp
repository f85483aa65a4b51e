/*
 * Gives scripts render textures, the active target, blits, pixel reads and the colour parser. The
 * helpers check script arguments and raise script errors before native code runs, then turn
 * optional arguments into the null pointers that the native functions read as "the screen" or
 * "plain copy". RenderTexture.active and the RenderTargets functions work on the same active
 * target, so a change through one shows through the other.
 */
#include <optional>

#include "runtime/bind/bind.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/render/blit.hpp"
#include "runtime/render/color_text.hpp"
#include "runtime/render/lua/lua_render.hpp"
#include "runtime/render/render_texture.hpp"

namespace pc::render::lua {
namespace {

// Makes a lasting texture that the asset store takes over; the script gets a plain pointer. The
// sides are checked first because they set the allocation: 16384 x 16384 at 4 bytes a pixel is
// already 1 GiB of colour.
RenderTexture* newTarget(int w, int h, int depth) {
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        throw bind::ScriptError("RenderTexture: sides must be from 1 to 16384");
    if (depth < 0)
        throw bind::ScriptError("RenderTexture: depth bits must not be negative");
    return content::AssetStore::add(std::make_unique<RenderTexture>("RenderTexture", w, h, depth));
}

// Same side limits as newTarget, with a message naming the function the script called. The texture
// is borrowed, to be handed back through ReleaseTemporary.
RenderTexture* temporary(int w, int h, int depth) {
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        throw bind::ScriptError("RenderTexture.GetTemporary: sides must be from 1 to 16384");
    return RenderTexture::getTemporary(w, h, depth);
}

// The source is required, while the other two may be nil: no destination means the screen, no
// material means a plain copy.
void blitTo(content::Texture* source, std::optional<RenderTexture*> dest,
            std::optional<content::Material*> material) {
    if (!source)
        throw bind::ScriptError("RenderTargets.Blit: the source is nil");
    blit(*source, dest.value_or(nullptr), material.value_or(nullptr));
}

// ColorText.Parse(text): the colour, or nil and the reason.
int parseColor(lua_State* L) {
    // The type is compared exactly because lua_isstring would also accept numbers, and
    // lua_tolstring would then convert the stack value in place.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING)
        return luaL_error(L, "ColorText.Parse: one string is needed");
    size_t n = 0;
    // The length is passed along with the pointer, so a string with embedded zero bytes reaches
    // the parser whole.
    const char* text = lua_tolstring(L, 1, &n);
    scene::Color c;
    bool ok = false;
    {
        std::string error;
        ok = parseHtmlColor(std::string_view(text, n), c, error);
        // A bad colour is an ordinary result, not a Lua error: the script receives nil and the
        // reason, hence the return of 2 below. Only a wrong argument raises.
        if (!ok) {
            lua_pushnil(L);
            lua_pushlstring(L, error.data(), error.size());
        }
    }
    if (!ok)
        return 2;
    bind::Stack<scene::Color>::push(L, bind::detail::Context::from(L), c);
    return 1;
}

}  // namespace

void bindRenderTargets(bind::ModuleBuilder& module) {
    // The two lambdas of New and GetTemporary are overloads by argument count; the shorter one
    // asks for 0 depth bits. Setting active to nil makes the screen the target again, and active
    // then reads as nil, not as a screen object.
    module.beginClass<RenderTexture, content::Texture>("RenderTexture")
        .staticFunction(
            "New", [](int w, int h) { return newTarget(w, h, 0); },
            [](int w, int h, int depth) { return newTarget(w, h, depth); })
        .staticFunction(
            "GetTemporary", [](int w, int h) { return temporary(w, h, 0); },
            [](int w, int h, int depth) { return temporary(w, h, depth); })
        .staticFunction("ReleaseTemporary",
                        [](std::optional<RenderTexture*> t) {
                            RenderTexture::releaseTemporary(t.value_or(nullptr));
                        })
        .readOnly("depth", [](const RenderTexture& t) { return t.depthBits(); })
        .staticProperty(
            "active", [] { return activeTarget(); },
            [](std::optional<RenderTexture*> t) { setActiveTarget(t.value_or(nullptr)); });

    // Blit without a material passes an empty optional, the same as an explicit nil.
    module.module("RenderTargets")
        .function(
            "Blit", [](content::Texture* s, std::optional<RenderTexture*> d) { blitTo(s, d, {}); },
            [](content::Texture* s, std::optional<RenderTexture*> d,
               std::optional<content::Material*> m) { blitTo(s, d, m); })
        .function("GetActive", [] { return activeTarget(); })
        .function("SetActive",
                  [](std::optional<RenderTexture*> t) { setActiveTarget(t.value_or(nullptr)); })
        .function("ClearActive",
                  [](bool clearDepth, bool clearColor, scene::Color color) {
                      clearActive(clearDepth, clearColor, color);
                  })
        .function("ReadPixels", [](int x, int y, int w, int h, content::Texture* into, int dx,
                                   int dy) {
            // A nil texture is a script mistake and raises, whereas a rectangle that misses the
            // target or the texture just returns false.
            if (!into)
                throw bind::ScriptError("RenderTargets.ReadPixels: the texture is nil");
            return readPixels({x, y, w, h}, *into, dx, dy);
        });
}

void bindColorText(bind::ModuleBuilder& module) {
    module.module("ColorText").rawFunction("Parse", &parseColor);
}

}  // namespace pc::render::lua

// Scripts reaching cameras, renderers, meshes, textures and render targets.
#include <string>

#include "registry_fixture.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/render_point.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/render/target.hpp"

namespace pc::registry::test {
namespace {

// The screen is handed over by address and belongs to the fixture object, so TearDown must take it
// back before the fixture is destroyed.
class RenderBindings : public RegistryTest {
  protected:
    void SetUp() override {
        render::setScreen(&screen);
        registerAll();
    }
    void TearDown() override { render::setScreen(nullptr); }
    // Width, height and dpi, in the order the scripts read them back below. The camera arithmetic
    // depends on the height of 1080.
    render::Screen screen{1920, 1080, 160};
};

TEST_F(RenderBindings, CamerasConvertAndTheMainOneIsFoundAtEachCall) {
    scene::SceneObject& o = scene.createObject("city");
    o.setTag("main-camera");
    auto* cam = o.addComponent<render::Camera>();
    cam->setOrthographic(true);
    // Half the visible height in world units, so 1080 pixels cover 10.8 units and one pixel is
    // 0.01. The screen centre (960, 540) maps to 0,0, and 240 pixels are 2.4 units, or 2400 after
    // the scaling. Scripts read 5.4000000953674 because the float is widened to a double.
    cam->setOrthographicSize(5.4f);
    // The order of these matters: once a snippet disables the camera, `main` is nil for all that
    // follow.
    check({
        {"return Engine.Screen.width .. 'x' .. Engine.Screen.height .. ' ' .. Engine.Screen.dpi",
         "1920x1080 160"},
        {"return Engine.Camera.main.orthographicSize", "5.4000000953674"},
        {"local p = Engine.Camera.main:ScreenToWorldPoint({x = 960, y = 540, z = 0}) "
         "return p.x .. ',' .. p.y",
         "0,0"},
        {"local c = Engine.Camera.main local a = c:ScreenToWorldPoint({x = 0, y = 0, z = 0}) "
         "local b = c:ScreenToWorldPoint({x = -240, y = 0, z = 0}) "
         "return math.floor((a.x - b.x) * 1000 + 0.5)",
         "2400"},
        {"Engine.Camera.main.enabled = false return Engine.Camera.main", "nil"},
        {"Engine.Camera.main = nil", "error: read-only"},
    });
}

TEST_F(RenderBindings, ColorTextGivesAColourOrNilAndTheReason) {
    // Bad text is an ordinary result, nil plus a reason, while a value that is not a string
    // raises. In '#FF8040' the green pair is 0x80, so 128 comes back, and the missing alpha
    // becomes 1. A leading space is not trimmed, so ' #FFF' gives nil.
    check({
        {"local c = Engine.ColorText.Parse('#FF8040') "
         "return math.floor(c.g * 255 + 0.5) .. ',' .. c.a",
         "128,1"},
        {"return Engine.ColorText.Parse('Teal').b", "0.50196081399918"},
        {"local c, why = Engine.ColorText.Parse(' #FFF') return tostring(c) .. ' ' .. type(why)",
         "nil string"},
        {"return select(2, Engine.ColorText.Parse('#12'))", "'#12' has 2 hex digits after '#', not 3, 4, 6 or 8"},
        {"return Engine.ColorText.Parse(5)", "error: one string is needed"},
    });
}

TEST_F(RenderBindings, CameraCallbacksRunAroundEachCameraAndAreRemovedByValue) {
    scene.createObject("cam").addComponent<render::Camera>();
    // The delegate carries its own first argument, the table with the tag, so the call for the
    // camera yields "pre:" followed by "cam". `seen`, `post` and `dd` are globals because later
    // snippets need them, and removal needs the very values that were added.
    check({
        {"seen = {} "
         "local d = Engine.Camera.CameraCallback(function(self, c) "
         "  table.insert(seen, self.tag .. c.sceneObject.name) end, {tag = 'pre:'}) "
         "Engine.Camera.AddPreCull(d) "
         "post = function(c) table.insert(seen, 'post') end "
         "Engine.Camera.AddPostRender(post) "
         "dd = d return type(d)",
         "userdata"},
    });
    render::renderFrame();
    check({{"Engine.Camera.RemoveCallback(dd) Engine.Camera.RemoveCallback(post) "
            "return table.concat(seen, ' ')",
            "pre:cam post"}});
    // Nothing may be added in this frame. `seen` stays at the 2 entries of the first one, which
    // shows that both callbacks are gone.
    render::renderFrame();
    check({{"return #seen", "2"}, {"Engine.Camera.AddPreCull(nil)", "error: "}});
}

TEST_F(RenderBindings, MeshesTexturesAndTargetsCheckWhatScriptsGive) {
    // Triangle indices start at 0 and are checked against the vertices already set, so vertices
    // come first: with one vertex, index 1 is refused. An empty uv list is accepted. Raw data must
    // fill the texture: 2 by 1 in Alpha8 takes 2 bytes, while RGB24 takes 6 and gets 3. ReadPixels
    // reads from the active target, so that is set before the clear and put back to nil
    // afterwards.
    check({
        {"local m = Engine.Mesh.New() m.vertices = {{x=0,y=0,z=0},{x=1,y=0,z=0},{x=0,y=1,z=0}} "
         "m.triangles = {0, 1, 2} return #m.triangles",
         "3"},
        {"local m = Engine.Mesh.New() m.vertices = {{x=0,y=0,z=0}} m.triangles = {0, 1, 2}",
         "error: below the vertex count"},
        {"local m = Engine.Mesh.New() m.vertices = {{x=0,y=0,z=0}} m.uv = {}", "nil"},
        {"local t = Engine.Texture.New(2, 1, Engine.TextureFormat.Alpha8) "
         "t:LoadRawTextureData('\\0\\255') return t:GetPixel(1, 0).a",
         "1"},
        {"local t = Engine.Texture.New(2, 1, Engine.TextureFormat.RGB24) "
         "t:LoadRawTextureData('abc')",
         "error: LoadRawTextureData"},
        {"local rt = Engine.RenderTexture.New(8, 4, 24) Engine.RenderTexture.active = rt "
         "Engine.RenderTargets.ClearActive(true, true, {r = 1, g = 0, b = 0, a = 1}) "
         "local t = Engine.Texture.New(8, 4) Engine.RenderTargets.ReadPixels(0, 0, 8, 4, t, 0, 0) "
         "Engine.RenderTexture.active = nil return t:GetPixel(3, 3).r .. ' ' .. rt.depth",
         "1 24"},
        {"local m = Engine.Material.New('Builtin/Sprite') m.renderQueue = 3100 "
         "m:SetColor('_Tint', {r = 1, g = 0.5, b = 0, a = 1}) "
         "return m.renderQueue .. ' ' .. m:GetColor('_Tint').g .. ' ' .. tostring(m:HasProperty('_Tint'))",
         "3100 0.5 true"},
        {"return Engine.RenderTexture.New(0, 4)", "error: sides must be from 1"},
        {"Engine.RenderTargets.Blit(nil, nil)", "error: "},
    });
}

TEST_F(RenderBindings, RenderersShareOrCopyTheirMaterial) {
    auto* r = scene.createObject("sprite").addComponent<render::SpriteRenderer>();
    // The script works on the component the scene holds, not on a copy, which is what lets the C++
    // checks at the end see its changes.
    setGlobal("r", r);
    // With no shared material set, reading `material` still yields one, and a second read returns
    // the same one, so changes made through it are not lost between reads.
    check({
        {"return r.sharedMaterial", "nil"},
        {"local own = r.material return own.shader .. ' ' .. tostring(own == r.material)",
         "Builtin/Sprite true"},
        {"r.sortingOrder = 7 r.flipX = true r.color = {r = 1, g = 0, b = 0, a = 0.5} "
         "return r.sortingOrder .. ' ' .. tostring(r.flipX) .. ' ' .. r.color.a",
         "7 true 0.5"},
    });
    EXPECT_EQ(r->sortingOrder(), 7);
    EXPECT_TRUE(r->flipX());
}

}  // namespace
}  // namespace pc::registry::test

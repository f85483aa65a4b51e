#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/content/asset.hpp"
#include "runtime/render/target.hpp"
#include "runtime/scene/math.hpp"
#include "runtime/scene/matrix.hpp"

namespace pc::render {

/// How a shaded colour meets the target. Colours stay unclamped floats until
/// written; the written value is round(clamp(c, 0, 1) * 255).
/// - Opaque: the source replaces the target.
/// - Alpha: rgb = src.rgb * src.a + dst.rgb * (1 - src.a),
///          a = src.a + dst.a * (1 - src.a).
/// - Additive: rgb = dst.rgb + src.rgb * src.a, a = dst.a + src.a.
enum class Blend { Opaque, Alpha, Additive };

/// Any thread. A colour component as written: round(clamp(c, 0, 1) * 255);
/// NaN writes 0.
inline uint8_t toByte(float c) {
    c = c > 0 ? c : 0;  // NaN too
    c = c < 1 ? c : 1;
    return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f));
}

/// Any thread. Writes a colour as four bytes.
inline void writeColor(uint8_t* p, scene::Color c) {
    p[0] = toByte(c.r);
    p[1] = toByte(c.g);
    p[2] = toByte(c.b);
    p[3] = toByte(c.a);
}

/// The fixed-function part of a kernel.
struct RenderState {
    /// Draw order group of materials that leave their queue to the kernel.
    int queue = 2000;
    Blend blend = Blend::Opaque;
    /// Keep a pixel only when its depth is at most the stored one (targets
    /// without depth always pass).
    bool depthTest = true;
    /// Store the depth of kept pixels.
    bool depthWrite = false;
};

/// One vertex as a renderer submits it: an object-space position (the draw
/// item's matrix takes it to clip space), two UV sets and a colour.
struct Vertex {
    scene::Vector3 position;
    scene::Vector2 uv;
    scene::Vector2 uv2;
    scene::Color color = scene::Color::white();
};

/// A run of `count` pixels of one triangle in row `y` from column `x`, with
/// the perspective-correct attributes at each pixel centre.
struct Span {
    int x = 0;
    int y = 0;
    int count = 0;
    const float* u = nullptr;
    const float* v = nullptr;
    const float* u2 = nullptr;
    const float* v2 = nullptr;
    const scene::Color* color = nullptr;
};

/// What a surface kernel shades with: the draw's material (may be null for
/// kernels that need none), the material's "_MainTex" as a view (empty when
/// unset) and the material's colour.
struct SurfaceInput {
    const content::Material* material = nullptr;
    content::TextureView mainTexture;
    scene::Color materialColor = scene::Color::white();
};

/// A shading routine for triangles, found by its shader name. Kernels are
/// pure: `shade` reads only its inputs and runs on the row threads, many
/// spans at once.
class SurfaceKernel {
  public:
    SurfaceKernel(std::string name, RenderState state)
        : m_name(std::move(name)), m_state(state) {}
    virtual ~SurfaceKernel() = default;

    /// The shader name materials use.
    const std::string& name() const { return m_name; }
    const RenderState& state() const { return m_state; }

    /// Main thread, while the draw is added. The clip-space position of a
    /// vertex; may also change its other attributes. The default is
    /// `objectToClip * (position, 1)`; a kernel may ignore the matrix (a quad
    /// given directly in clip space).
    virtual scene::Vector4 vertex(const content::Material* material,
                                  const scene::Matrix4x4& objectToClip, Vertex& v) const {
        (void)material;
        return objectToClip * scene::Vector4{v.position.x, v.position.y, v.position.z, 1};
    }
    /// Row thread. Writes `span.count` colours (unclamped) into `out`.
    virtual void shade(const SurfaceInput& in, const Span& span, scene::Color* out) const = 0;
    /// True when `shade` gives exactly mainTexture.sample(u, v) * colour *
    /// materialColor (white when no texture): the rasterizer may then write
    /// whole spans of unscaled texels directly, with the same bytes.
    virtual bool texturedTint() const { return false; }

  private:
    std::string m_name;
    RenderState m_state;
};

/// What a camera gives a full-screen pass run inside its hooks.
struct CameraInputs {
    /// The camera's depth (one float a pixel, rows bottom first, 0 near,
    /// 1 far); null when the camera has no depth texture.
    const float* depth = nullptr;
    int width = 0;
    int height = 0;
    scene::Matrix4x4 projection;
    scene::Matrix4x4 cameraToWorld;
    bool orthographic = false;
    float stereoSeparation = 0;
};

/// What a full-screen kernel reads: the material (never null), its source as
/// "_MainTex" (the blit's source, not the material's own texture) and, inside
/// a camera's hook, that camera's inputs (else null).
struct FullScreenInput {
    const content::Material* material = nullptr;
    content::TextureView source;
    const CameraInputs* camera = nullptr;
};

/// A pass over whole target rows, found by its shader name: blits through a
/// material run it. Pure; runs on the row threads, one band of rows each.
class FullScreenKernel {
  public:
    explicit FullScreenKernel(std::string name) : m_name(std::move(name)) {}
    virtual ~FullScreenKernel() = default;
    const std::string& name() const { return m_name; }
    /// Row thread. Writes every pixel of rows [rowBegin, rowEnd) of `dest`.
    /// The pixel (x, y) samples the source at ((x + 0.5) / width,
    /// (y + 0.5) / height) of the destination, by convention.
    virtual void run(const FullScreenInput& in, TargetView dest, int rowBegin,
                     int rowEnd) const = 0;

  private:
    std::string m_name;
};

/// Built-in shader names.
inline constexpr std::string_view kSpriteShader = "Builtin/Sprite";
inline constexpr std::string_view kTextureShader = "Builtin/Texture";
inline constexpr std::string_view kColorShader = "Builtin/Color";
inline constexpr std::string_view kCopyShader = "Builtin/Copy";

/// Main thread. The surface kernel of a shader name (after resource names),
/// or null.
const SurfaceKernel* findSurfaceKernel(std::string_view shader);
/// Main thread. The full-screen kernel of a shader name, or null.
const FullScreenKernel* findFullScreenKernel(std::string_view shader);
/// Main thread. Whether a kernel of either kind has the name; an unknown one
/// is logged once per name ("render: unknown shader '<name>', nothing drawn
/// with it").
bool knownShader(std::string_view shader);

/// Main thread. Makes a built-in resource name (a shader loaded as a
/// resource, as scripts and components do) stand for a kernel's shader name.
void registerShaderResource(std::string resource, std::string shader);
/// Main thread. The shader name a resource names, or `name` itself when it is
/// no registered resource.
std::string resolveShaderName(std::string_view name);

/// Main thread. Adds a kernel for the process (a later kernel of the same
/// name hides the earlier until it goes).
void registerKernel(std::shared_ptr<const SurfaceKernel> kernel);
void registerKernel(std::shared_ptr<const FullScreenKernel> kernel);

/// Registers a kernel for its scope (tests record what kernels receive);
/// the one it hid, if any, comes back at the end. Main thread.
class ScopedKernel {
  public:
    explicit ScopedKernel(std::shared_ptr<const SurfaceKernel> kernel);
    explicit ScopedKernel(std::shared_ptr<const FullScreenKernel> kernel);
    ~ScopedKernel();
    ScopedKernel(const ScopedKernel&) = delete;
    ScopedKernel& operator=(const ScopedKernel&) = delete;

  private:
    std::shared_ptr<const SurfaceKernel> m_surface;
    std::shared_ptr<const FullScreenKernel> m_fullScreen;
};

}  // namespace pc::render

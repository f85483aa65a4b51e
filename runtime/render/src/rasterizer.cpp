#include "runtime/render/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "pixel_lanes.hpp"
#include "raster_internal.hpp"
#include "row_pool.hpp"
#include "runtime/app/settings.hpp"

namespace pc::render {

namespace {

// Interpolated per pixel: 1/w, the attributes (divided by w unless the
// triangle is affine) and the depth.
enum Attr { kInvW, kU, kV, kU2, kV2, kR, kG, kB, kA, kZ, kAttrs };

// An attribute as a plane over the target, anchored at its origin:
// value(px, py) = (c + dy * py) + dx * px at pixel centres. Every path
// evaluates it in exactly this order, so that the same pixel gets the same
// bits whichever path draws it.
struct Plane {
    float c = 0, dx = 0, dy = 0;
};

using Planes = Plane[kAttrs];

constexpr int kSubBits = 8;
constexpr int64_t kSub = int64_t{1} << kSubBits;
constexpr int kBandRows = 16;
// Draw items a row thread sets up at a time.
constexpr size_t kSetupItems = 32;
// How far ahead of the row drawn the target rows are fetched.
constexpr int kAheadRows = 2;
// Clip-space guard band, as a multiple of the viewport: keeps the fixed-point
// edge functions far from overflow.
constexpr float kGuard = 16.0f;

struct Edge {
    int64_t a = 0, b = 0, c = 0;
    // 1 when the edge is a top or left edge (centres on it are inside).
    int64_t bias = 0;
    int64_t at(int64_t x, int64_t y) const { return a * x + b * y + c; }
};

struct Prim {
    int item = 0;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // pixel bounds [x0, x1) x [y0, y1)
    bool rect = false;                   // a whole-pixel axis-aligned quad: drawn as row spans
    bool merged = false;                 // its two triangles have the same planes
    bool affine = false;                 // constant w: attributes need no division
    bool white = false;                  // affine with every vertex colour exactly white
    Edge edges[3];                       // a triangle's edges; a quad's diagonal (owner: planes[0])
    Planes planes[2];                    // a triangle's planes; a quad's two halves
    int columns = -1;                    // quadColumns of a direct quad
};

struct ItemState {
    const SurfaceKernel* kernel = nullptr;
    SurfaceInput input;
    RenderState state;
    bool whiteTint = false;  // material colour exactly white
    // A texturedTint kernel, white tint and an RGBA8 texture: white
    // primitives may write texels directly.
    bool direct = false;
};

// One row thread's scratch: attribute arrays of a span.
struct Scratch {
    std::vector<float> u, v, u2, v2, z;
    std::vector<scene::Color> color, out;
    std::vector<int32_t> direct;
    void fit(size_t n) {
        if (u.size() >= n)
            return;
        for (auto* a : {&u, &v, &u2, &v2, &z})
            a->resize(n);
        color.resize(n);
        out.resize(n);
        direct.resize(n);
    }
};

// The primitives of a run of draw items, in draw order, with the rows each
// covers side by side (a band looks through these, not the primitives).
struct Chunk {
    std::vector<Prim> prims;
    std::vector<std::pair<int, int>> rows;
};

struct Job {
    const Chunk* chunks = nullptr;
    int chunkCount = 0;
    const std::vector<ItemState>* items = nullptr;
    TargetView target;
    int sy0 = 0, sy1 = 0;
    Scratch* scratch = nullptr;
};

struct ClipPoint {
    float p[4];  // x, y, z, w
    float a[8];  // u, v, u2, v2, r, g, b, a
};

// The scratch the main thread keeps between draws, so that a steady frame
// allocates nothing.
struct Frame {
    std::vector<Chunk> chunks;
    std::vector<ItemState> items;
    Scratch scratch[detail::RowPool::kMax];
};

Frame& frame() {
    static Frame f;
    return f;
}

ClipPoint toClip(const ClipVertex& v) {
    return {{v.position.x, v.position.y, v.position.z, v.position.w},
            {v.uv.x, v.uv.y, v.uv2.x, v.uv2.y, v.color.r, v.color.g, v.color.b, v.color.a}};
}

// Signed distance to a clip plane (inside >= 0).
float planeDistance(const ClipPoint& q, int plane) {
    const float x = q.p[0], y = q.p[1], z = q.p[2], w = q.p[3];
    switch (plane) {
        case 0:
            return z + w;  // near
        case 1:
            return w - z;  // far
        case 2:
            return kGuard * w + x;
        case 3:
            return kGuard * w - x;
        case 4:
            return kGuard * w + y;
        case 5:
            return kGuard * w - y;
        default:
            return w - 1e-6f;
    }
}
constexpr int kClipPlanes = 7;

ClipPoint lerp(const ClipPoint& a, const ClipPoint& b, float t) {
    ClipPoint r;
    for (int i = 0; i < 4; ++i)
        r.p[i] = a.p[i] + (b.p[i] - a.p[i]) * t;
    for (int i = 0; i < 8; ++i)
        r.a[i] = a.a[i] + (b.a[i] - a.a[i]) * t;
    return r;
}

// Clips a polygon against every plane; returns the point count.
int clipPolygon(ClipPoint* poly, int n, ClipPoint* tmp) {
    for (int plane = 0; plane < kClipPlanes && n > 0; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipPoint& a = poly[i];
            const ClipPoint& b = poly[(i + 1) % n];
            const float da = planeDistance(a, plane), db = planeDistance(b, plane);
            if (da >= 0)
                tmp[m++] = a;
            if ((da >= 0) != (db >= 0))
                tmp[m++] = lerp(a, b, da / (da - db));
        }
        std::copy(tmp, tmp + m, poly);
        n = m;
    }
    return n;
}

bool inside(const ClipPoint& q) {
    for (int plane = 0; plane < kClipPlanes; ++plane) {
        if (planeDistance(q, plane) < 0)
            return false;
    }
    return true;
}

// A vertex in the target: fixed-point position, depth, 1/w and attributes.
struct ScreenPoint {
    int64_t x = 0, y = 0;
    float w = 1;
    float f[kAttrs];
};

ScreenPoint toScreen(const ClipPoint& q, const PixelRect& vp) {
    ScreenPoint s;
    const double invW = 1.0 / static_cast<double>(q.p[3]);
    const double sx = vp.x + (q.p[0] * invW + 1.0) * 0.5 * vp.width;
    const double sy = vp.y + (q.p[1] * invW + 1.0) * 0.5 * vp.height;
    s.x = std::llround(sx * static_cast<double>(kSub));
    s.y = std::llround(sy * static_cast<double>(kSub));
    s.w = q.p[3];
    s.f[kInvW] = static_cast<float>(invW);
    for (int i = 0; i < 8; ++i)
        s.f[kU + i] = q.a[i];
    s.f[kZ] = static_cast<float>((q.p[2] * invW + 1.0) * 0.5);
    return s;
}

// Planes through three points; perspective ones carry attribute / w.
void makePlanes(const ScreenPoint* v, bool affine, Planes& out) {
    const double x0 = static_cast<double>(v[0].x) / kSub, y0 = static_cast<double>(v[0].y) / kSub;
    const double x1 = static_cast<double>(v[1].x) / kSub, y1 = static_cast<double>(v[1].y) / kSub;
    const double x2 = static_cast<double>(v[2].x) / kSub, y2 = static_cast<double>(v[2].y) / kSub;
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    for (int k = 0; k < kAttrs; ++k) {
        double f[3];
        for (int i = 0; i < 3; ++i) {
            const double value = v[i].f[k];
            f[i] = (affine || k == kInvW || k == kZ) ? value : value * v[i].f[kInvW];
        }
        const double dx = ((f[1] - f[0]) * (y2 - y0) - (f[2] - f[0]) * (y1 - y0)) / area;
        const double dy = ((x1 - x0) * (f[2] - f[0]) - (x2 - x0) * (f[1] - f[0])) / area;
        // + 0 turns a negative zero positive: the two halves of a quad then
        // compare equal bit for bit whichever way their products' signs fell.
        out[k].dx = static_cast<float>(dx) + 0.0f;
        out[k].dy = static_cast<float>(dy) + 0.0f;
        out[k].c = static_cast<float>(f[0] - dx * x0 - dy * y0) + 0.0f;
    }
}

Edge makeEdge(const ScreenPoint& p, const ScreenPoint& q) {
    Edge e;
    const int64_t dx = q.x - p.x, dy = q.y - p.y;
    e.a = -dy;
    e.b = dx;
    e.c = dy * p.x - dx * p.y;
    // Counter-clockwise with y up: a left edge runs down, a top edge left.
    e.bias = (dy < 0 || (dy == 0 && dx < 0)) ? 1 : 0;
    return e;
}

int64_t area2(const ScreenPoint* v) {
    return (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
}

int ceilPixel(int64_t fixedMin) {
    // First pixel whose centre (x + 0.5) is at or right of the position.
    return static_cast<int>((fixedMin - kSub / 2 + kSub - 1) >> kSubBits);
}

// Adds a triangle as a general primitive; false for a degenerate one.
bool setupTriangle(ScreenPoint* v, int item, const PixelRect& scissor, Prim& out) {
    int64_t a = area2(v);
    if (a == 0)
        return false;
    if (a < 0)
        std::swap(v[1], v[2]);  // no culling: both facings are drawn
    out = Prim{};
    out.item = item;
    const int64_t minX = std::min({v[0].x, v[1].x, v[2].x}),
                  maxX = std::max({v[0].x, v[1].x, v[2].x});
    const int64_t minY = std::min({v[0].y, v[1].y, v[2].y}),
                  maxY = std::max({v[0].y, v[1].y, v[2].y});
    out.x0 = std::max(scissor.x, ceilPixel(minX));
    out.x1 = std::min(scissor.x + scissor.width, ceilPixel(maxX) + 1);
    out.y0 = std::max(scissor.y, ceilPixel(minY));
    out.y1 = std::min(scissor.y + scissor.height, ceilPixel(maxY) + 1);
    if (out.x0 >= out.x1 || out.y0 >= out.y1)
        return false;
    for (int i = 0; i < 3; ++i)
        out.edges[i] = makeEdge(v[i], v[(i + 1) % 3]);
    out.affine = v[0].w == v[1].w && v[1].w == v[2].w;
    out.white = out.affine;
    for (int i = 0; i < 3 && out.white; ++i) {
        for (int k = kR; k <= kA; ++k)
            out.white = out.white && v[i].f[k] == 1.0f;
    }
    makePlanes(v, out.affine, out.planes[0]);
    return true;
}

bool wholePixel(int64_t f) {
    return f % kSub == 0;
}

// Two triangles forming an axis-aligned quad with whole-pixel corners and a
// constant w: one primitive drawn by rows. Null when they do not.
bool setupQuad(ScreenPoint* t0, ScreenPoint* t1, int item, const PixelRect& scissor, Prim& out) {
    if (!(t0[0].w == t0[1].w && t0[0].w == t0[2].w && t0[0].w == t1[0].w && t0[0].w == t1[1].w &&
          t0[0].w == t1[2].w))
        return false;
    int64_t xs[2] = {t0[0].x, t0[0].x}, ys[2] = {t0[0].y, t0[0].y};
    for (const ScreenPoint* t : {t0, t1}) {
        for (int i = 0; i < 3; ++i) {
            if (!wholePixel(t[i].x) || !wholePixel(t[i].y))
                return false;
            xs[0] = std::min(xs[0], t[i].x), xs[1] = std::max(xs[1], t[i].x);
            ys[0] = std::min(ys[0], t[i].y), ys[1] = std::max(ys[1], t[i].y);
        }
    }
    if (xs[0] == xs[1] || ys[0] == ys[1])
        return false;
    // Each triangle holds three distinct corners; the corners each leaves out
    // must be opposite, so that the two meet along one diagonal.
    auto corner = [&](const ScreenPoint& p) -> int {
        const int cx = p.x == xs[0] ? 0 : (p.x == xs[1] ? 1 : -1);
        const int cy = p.y == ys[0] ? 0 : (p.y == ys[1] ? 1 : -1);
        return cx < 0 || cy < 0 ? -1 : cx + 2 * cy;
    };
    int missing[2];
    ScreenPoint* tris[2] = {t0, t1};
    for (int k = 0; k < 2; ++k) {
        int mask = 0;
        for (int i = 0; i < 3; ++i) {
            const int c = corner(tris[k][i]);
            if (c < 0 || (mask & (1 << c)))
                return false;
            mask |= 1 << c;
        }
        missing[k] = __builtin_ctz(~mask & 0xF);
    }
    if ((missing[0] ^ missing[1]) != 3)
        return false;
    Prim p;
    p.item = item;
    p.rect = true;
    p.affine = true;
    p.x0 = std::max(scissor.x, static_cast<int>(xs[0] >> kSubBits));
    p.x1 = std::min(scissor.x + scissor.width, static_cast<int>(xs[1] >> kSubBits));
    p.y0 = std::max(scissor.y, static_cast<int>(ys[0] >> kSubBits));
    p.y1 = std::min(scissor.y + scissor.height, static_cast<int>(ys[1] >> kSubBits));
    if (p.x0 >= p.x1 || p.y0 >= p.y1) {
        out = p;  // a quad outside the scissor: nothing to draw, but handled
        out.x1 = out.x0;
        return true;
    }
    // The same vertex order as the general path, so the same plane bits.
    if (area2(t0) < 0)
        std::swap(t0[1], t0[2]);
    if (area2(t1) < 0)
        std::swap(t1[1], t1[2]);
    makePlanes(t0, true, p.planes[0]);
    makePlanes(t1, true, p.planes[1]);
    p.white = true;
    for (const ScreenPoint* t : {t0, t1}) {
        for (int i = 0; i < 3; ++i) {
            for (int k = kR; k <= kA; ++k)
                p.white = p.white && t[i].f[k] == 1.0f;
        }
    }
    p.merged = std::memcmp(p.planes[0], p.planes[1], sizeof(Planes)) == 0;
    // The diagonal is the edge of t0 between the two corners t1 shares.
    for (int i = 0; i < 3; ++i) {
        const ScreenPoint& a = t0[i];
        const ScreenPoint& b = t0[(i + 1) % 3];
        if (corner(a) != missing[1] && corner(b) != missing[1] && ((corner(a) ^ corner(b)) == 3))
            p.edges[0] = makeEdge(a, b);
    }
    out = p;
    return true;
}

// --- drawing a span ---------------------------------------------------------

inline float planeRow(const Plane& p, float py) {
    return p.c + p.dy * py;
}

// The attributes of pixels [xa, xa + n) of row py into the scratch from
// index `at`. Each pixel's values depend on its position alone.
void fillAttributes(const Planes& pl, bool affine, int xa, int n, float py, Scratch& s,
                    int at = 0) {
    float base[kAttrs];
    for (int k = 0; k < kAttrs; ++k)
        base[k] = planeRow(pl[k], py);
    for (int j = 0; j < n; ++j) {
        const int i = at + j;
        const float px = static_cast<float>(xa + j) + 0.5f;
        float val[kAttrs];
        for (int k = 0; k < kAttrs; ++k)
            val[k] = base[k] + pl[k].dx * px;
        float w = 1;
        if (!affine)
            w = 1.0f / val[kInvW];
        s.u[i] = val[kU] * w;
        s.v[i] = val[kV] * w;
        s.u2[i] = val[kU2] * w;
        s.v2[i] = val[kV2] * w;
        s.color[i] = {val[kR] * w, val[kG] * w, val[kB] * w, val[kA] * w};
        s.z[i] = val[kZ];
    }
}

// Texel offsets a white-tinted textured span may copy as they are: -1 where
// the pixel needs the kernel. Point filtering always lands on one texel;
// bilinear does where the sampler snaps both weights to 0.
int findDirect(const content::TextureView& t, int n, Scratch& s) {
    int missing = 0;
    const float fw = static_cast<float>(t.width), fh = static_cast<float>(t.height);
    for (int i = 0; i < n; ++i) {
        int tx, ty;
        if (t.filter == content::FilterMode::Point) {
            tx = content::detail::texelIndex(s.u[i] * fw);
            ty = content::detail::texelIndex(s.v[i] * fh);
        } else {
            float wx, wy;
            tx = content::detail::bilinearSplit(s.u[i] * fw - 0.5f, wx);
            ty = content::detail::bilinearSplit(s.v[i] * fh - 0.5f, wy);
            if (wx != 0 || wy != 0) {
                s.direct[i] = -1;
                ++missing;
                continue;
            }
        }
        tx = content::detail::wrapIndex(tx, t.width, t.wrap);
        ty = content::detail::wrapIndex(ty, t.height, t.wrap);
        s.direct[i] = (ty * t.width + tx) * 4;
    }
    return missing;
}

// The texel row j every pixel of row py reads (v must not change along it).
inline bool rowReadsTexelRow(const Plane& pv, const content::TextureView& t, float py, int& j) {
    if (pv.dx != 0)
        return false;
    const float fh = static_cast<float>(t.height);
    const float v = planeRow(pv, py);
    if (t.filter == content::FilterMode::Point) {
        j = content::detail::texelIndex(v * fh);
    } else {
        float wy;
        j = content::detail::bilinearSplit(v * fh - 0.5f, wy);
        if (wy != 0)
            return false;
    }
    j = content::detail::wrapIndex(j, t.height, t.wrap);
    return true;
}

// The texel column k0 the first pixel of the span reads, the others reading
// the columns after it one by one.
bool spanReadsColumns(const Plane& pu, const content::TextureView& t, int xa, int n, float py,
                      int& k0) {
    const bool point = t.filter == content::FilterMode::Point;
    const float fw = static_cast<float>(t.width);
    const double base = planeRow(pu, py);
    const double shift = point ? 0.0 : 0.5;
    auto ideal = [&](int x) {
        return (base + static_cast<double>(pu.dx) * (x + 0.5)) * fw - shift;
    };
    const double first = ideal(xa), last = ideal(xa + n - 1);
    const double reach = point ? 0.5 : content::detail::kTexelSnap;
    // Each pixel's u takes a multiply and an add, then u * width and the
    // shift: four roundings of at most 2^-24 of the largest term each.
    const double magnitude =
        std::fabs(base) + std::fabs(static_cast<double>(pu.dx)) * (xa + n + 1.0) + 1.0;
    const double error = magnitude * fw * 3e-7;
    const double start = point ? std::floor(first) : std::nearbyint(first);
    const double centre = point ? 0.5 : 0.0;
    if (std::fabs(first - (start + centre)) + error >= reach ||
        std::fabs(last - (start + (n - 1) + centre)) + error >= reach)
        return false;
    if (start < 0 || start + n > t.width)
        return false;
    k0 = static_cast<int>(start);
    return true;
}

// Whether every pixel of an affine span reads texel (k0 + i, j), proven from
// the planes rather than pixel by pixel: v is the same float all along the
// row (dv/dx is 0), and u is a line, so when its exact value at both ends
// lies within the sampler's reach of the texel (less a bound on the float
// error of the pixel's own evaluation), every pixel between does too.
bool spanReadsTexels(const Planes& pl, const content::TextureView& t, int xa, int n, float py,
                     int& k0, int& j) {
    return rowReadsTexelRow(pl[kV], t, py, j) && spanReadsColumns(pl[kU], t, xa, n, py, k0);
}

// For a merged quad whose u does not change from row to row, whether its
// whole rows read texel columns, found once for all rows (as each row's
// test would find it).
constexpr int kColumnsPerRow = -1, kNoColumns = -2;

int quadColumns(const Prim& p, const content::TextureView& t) {
    const Planes& pl = p.planes[0];
    if (!p.rect || !p.merged || pl[kU].dy != 0 || pl[kV].dx != 0 || p.x0 >= p.x1)
        return kColumnsPerRow;
    int k0 = 0;
    return spanReadsColumns(pl[kU], t, p.x0, p.x1 - p.x0, static_cast<float>(p.y0) + 0.5f, k0)
               ? k0
               : kNoColumns;
}

#if defined(__SSE2__)
using detail::loadPixel;
using detail::storePixel;

[[gnu::always_inline]] inline void blendPixel(uint8_t* d, scene::Color c, Blend blend) {
    const __m128 src = _mm_set_ps(c.a, c.b, c.g, c.r);
    if (blend == Blend::Opaque) {
        storePixel(d, src);
        return;
    }
    // (a, a, a, 1): the colour is weighted by alpha, alpha itself is not.
    const __m128 weight = _mm_set_ps(1.0f, c.a, c.a, c.a);
    const __m128 dst = loadPixel(d);
    if (blend == Blend::Alpha) {
        const __m128 rest = _mm_set1_ps(1 - c.a);
        storePixel(d, _mm_add_ps(_mm_mul_ps(src, weight), _mm_mul_ps(dst, rest)));
    } else {
        storePixel(d, _mm_add_ps(dst, _mm_mul_ps(src, weight)));
    }
}

// A white-tinted texel blended over the target: blendPixel with the texel's
// own colour, reading it in the lanes straight from its bytes.
[[gnu::always_inline]] inline void blendTexel(uint8_t* d, const uint8_t* t, Blend blend) {
    if (blend == Blend::Alpha) {
        detail::blendTexelAlpha(d, t);
        return;
    }
    const __m128 src = loadPixel(t);
    if (blend == Blend::Opaque) {
        storePixel(d, src);
        return;
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 alpha = _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 weight =
        _mm_or_ps(_mm_and_ps(colourLanes, alpha), _mm_andnot_ps(colourLanes, one));
    const __m128 dst = loadPixel(d);
    if (blend == Blend::Alpha)
        storePixel(d, _mm_add_ps(_mm_mul_ps(src, weight), _mm_mul_ps(dst, _mm_sub_ps(one, alpha))));
    else
        storePixel(d, _mm_add_ps(dst, _mm_mul_ps(src, weight)));
}
#else
[[gnu::always_inline]] inline void blendPixel(uint8_t* d, scene::Color c, Blend blend) {
    switch (blend) {
        case Blend::Opaque:
            writeColor(d, c);
            return;
        case Blend::Alpha: {
            const float a = c.a, ia = 1 - c.a;
            const auto& f = content::kByteToFloat;
            writeColor(d, {c.r * a + f[d[0]] * ia, c.g * a + f[d[1]] * ia, c.b * a + f[d[2]] * ia,
                           a + f[d[3]] * ia});
            return;
        }
        case Blend::Additive: {
            const auto& f = content::kByteToFloat;
            writeColor(
                d, {f[d[0]] + c.r * c.a, f[d[1]] + c.g * c.a, f[d[2]] + c.b * c.a, f[d[3]] + c.a});
            return;
        }
    }
}

[[gnu::always_inline]] inline void blendTexel(uint8_t* d, const uint8_t* t, Blend blend) {
    if (blend == Blend::Alpha) {
        detail::blendTexelAlpha(d, t);
        return;
    }
    const auto& f = content::kByteToFloat;
    blendPixel(d, {f[t[0]], f[t[1]], f[t[2]], f[t[3]]}, blend);
}
#endif

// A row of white-tinted texels alpha-blended over the target: opaque ones
// copy, clear ones leave it alone, four at a time where the lanes allow.
void blendTexelRow(uint8_t* d, const uint8_t* t, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(static_cast<char>(-1));
    for (; i + 4 <= n; i += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i * 4));
        const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(four, ones)) & 0x8888;
        const int clear = _mm_movemask_epi8(_mm_cmpeq_epi8(four, zero)) & 0x8888;
        if (opaque == 0x8888)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), four);
        else if (clear != 0x8888)
            detail::blendTexelsAlpha4(d + i * 4, t + i * 4);
    }
#endif
    for (; i < n; ++i) {
        const uint8_t a = t[i * 4 + 3];
        if (a == 255)
            std::memcpy(d + i * 4, t + i * 4, 4);
        else if (a != 0)
            detail::blendTexelAlpha(d + i * 4, t + i * 4);
    }
}

void drawSpan(const Prim& prim, const Planes& planes, const ItemState& item, int y, int xa, int xb,
              const TargetView& target, Scratch& s) {
    const int n = xb - xa;
    if (n <= 0)
        return;
    const float py = static_cast<float>(y) + 0.5f;
    float* depth =
        target.depth ? target.depth + static_cast<size_t>(y) * target.width + xa : nullptr;
    const bool test = depth && item.state.depthTest;
    const bool write = depth && item.state.depthWrite;

    const content::TextureView& tex = item.input.mainTexture;
    const bool direct = item.direct && prim.white;
    int k0 = 0, j = 0, betweenTexels = 0;
    // A span reading texel for texel needs no attributes but depth; the
    // pixels the kernel must shade get theirs one by one below.
    bool byRow = false;
    if (direct && prim.affine) {
        if (prim.columns == kColumnsPerRow || xa != prim.x0 || xb != prim.x1)
            byRow = spanReadsTexels(planes, tex, xa, n, py, k0, j);
        else if (prim.columns != kNoColumns) {
            byRow = rowReadsTexelRow(planes[kV], tex, py, j);
            k0 = prim.columns;
        }
    }
    const int firstTexel = (j * tex.width + k0) * 4;
    if (byRow) {
        // Offsets one by one only where the depth test picks pixels.
        if (test) {
            for (int i = 0; i < n; ++i)
                s.direct[i] = firstTexel + i * 4;
        }
        if (test || write) {
            const float base = planeRow(planes[kZ], py);
            for (int i = 0; i < n; ++i)
                s.z[i] = base + planes[kZ].dx * (static_cast<float>(xa + i) + 0.5f);
        }
    } else {
        fillAttributes(planes, prim.affine, xa, n, py, s);
        if (direct)
            betweenTexels = findDirect(tex, n, s);
    }

    // Depth first, clamped to [0, 1]: pixels failing the test are marked
    // (-1) and skipped.
    if (test || write) {
        bool any = !test;
        for (int i = 0; i < n; ++i) {
            const float z = std::clamp(s.z[i], 0.0f, 1.0f);
            s.z[i] = !test || z <= depth[i] ? z : -1.0f;
            any = any || s.z[i] >= 0;
        }
        if (!any)
            return;
    }

    uint8_t* row = target.pixel(xa, y);
    const Blend blend = item.state.blend;
    if (!direct) {
        Span span{xa, y, n, s.u.data(), s.v.data(), s.u2.data(), s.v2.data(), s.color.data()};
        item.kernel->shade(item.input, span, s.out.data());
        for (int i = 0; i < n; ++i) {
            if (test && s.z[i] < 0)
                continue;
            blendPixel(row + static_cast<size_t>(i) * 4, s.out[i], blend);
            if (write)
                depth[i] = s.z[i];
        }
        return;
    }
    // Texels that give the written bytes themselves: a white-tinted kernel
    // shades exactly the texel there, so opaque texels copy (a run of them
    // in one go), clear ones leave blended targets alone and the others
    // blend the texel's own colour. Only pixels between texels go through
    // the kernel.
    if (byRow && !test) {
        const uint8_t* t = tex.pixels + firstTexel;
        if (blend == Blend::Opaque) {
            std::memcpy(row, t, static_cast<size_t>(n) * 4);
            if (write)
                std::copy_n(s.z.data(), n, depth);
            return;
        }
        if (blend == Blend::Alpha) {
            blendTexelRow(row, t, n);
        } else {
            for (int i = 0; i < n; ++i) {
                if (t[i * 4 + 3] != 0)
                    blendTexel(row + static_cast<size_t>(i) * 4, t + i * 4, blend);
            }
        }
        if (write)
            std::copy_n(s.z.data(), n, depth);
        return;
    }
    // Pixels between texels: the kernel shades the span in one call (it
    // gives texel pixels their texel's colour too, so any mix is the same).
    if (betweenTexels > 0) {
        Span span{xa, y, n, s.u.data(), s.v.data(), s.u2.data(), s.v2.data(), s.color.data()};
        item.kernel->shade(item.input, span, s.out.data());
    }
    for (int i = 0; i < n; ++i) {
        if (test && s.z[i] < 0)
            continue;
        uint8_t* d = row + static_cast<size_t>(i) * 4;
        if (s.direct[i] >= 0) {
            const uint8_t* t = tex.pixels + s.direct[i];
            if (blend == Blend::Opaque || (blend == Blend::Alpha && t[3] == 255)) {
                std::memcpy(d, t, 4);
            } else if (t[3] != 0) {
                blendTexel(d, t, blend);
            }
        } else {
            blendPixel(d, s.out[i], blend);
        }
        if (write)
            depth[i] = s.z[i];
    }
}

// A quad's rows lie a target row apart: their lines are asked for ahead of
// drawing, as nothing would guess the stride.
inline void prefetchRow(const TargetView& target, const Prim& prim, int y) {
    const uint8_t* next = target.pixel(prim.x0, y);
    const uint8_t* end = target.pixel(prim.x1 - 1, y);
    for (; next <= end; next += 64)
        __builtin_prefetch(next, 1);
    __builtin_prefetch(end, 1);
}

bool insideEdges(const Edge* e, int64_t px, int64_t py) {
    for (int k = 0; k < 3; ++k) {
        if (e[k].at(px, py) + e[k].bias <= 0)
            return false;
    }
    return true;
}

inline int64_t centre(int p) {
    return static_cast<int64_t>(p) * kSub + kSub / 2;
}

void drawTriangleRow(const Prim& prim, const ItemState& item, int y, const TargetView& target,
                     Scratch& s) {
    const int64_t py = centre(y);
    int xa = prim.x0;
    while (xa < prim.x1 && !insideEdges(prim.edges, centre(xa), py))
        ++xa;
    int xb = xa;
    while (xb < prim.x1 && insideEdges(prim.edges, centre(xb), py))
        ++xb;
    drawSpan(prim, prim.planes[0], item, y, xa, xb, target, s);
}

void drawQuadRow(const Prim& prim, const ItemState& item, int y, const TargetView& target,
                 Scratch& s) {
    if (prim.merged) {
        drawSpan(prim, prim.planes[0], item, y, prim.x0, prim.x1, target, s);
        return;
    }
    // The diagonal splits the row: pixels on the first triangle's side of it
    // (by the same rule its edge test uses) take its planes.
    const Edge& d = prim.edges[0];
    const int64_t py = centre(y);
    auto ownedByFirst = [&](int x) { return d.at(centre(x), py) + d.bias > 0; };
    const bool firstAtStart = ownedByFirst(prim.x0);
    int lo = prim.x0, hi = prim.x1;  // first pixel with the other owner in [lo, hi]
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (ownedByFirst(mid) == firstAtStart)
            lo = mid + 1;
        else
            hi = mid;
    }
    drawSpan(prim, prim.planes[firstAtStart ? 0 : 1], item, y, prim.x0, lo, target, s);
    drawSpan(prim, prim.planes[firstAtStart ? 1 : 0], item, y, lo, prim.x1, target, s);
}

// Whether each row of the quad blends a row of texels over the target,
// texel for pixel, with no depth to test or keep: drawSpan's byRow path,
// taken without going through it row by row (sprites, the common case).
bool blendsTexelRows(const Prim& prim, const ItemState& item, const TargetView& target) {
    return prim.rect && prim.merged && prim.white && item.direct && prim.columns >= 0 &&
           item.state.blend == Blend::Alpha &&
           !(target.depth && (item.state.depthTest || item.state.depthWrite));
}

void drawTexelRows(const Prim& prim, const ItemState& item, int r0, int r1,
                   const TargetView& target, Scratch& s) {
    const content::TextureView& tex = item.input.mainTexture;
    const Plane& pv = prim.planes[0][kV];
    const int n = prim.x1 - prim.x0;
    // The texel rows first: each row's is found on its own, so these overlap
    // rather than hold up each row's blend. -1 where a row needs drawSpan.
    int texelRows[kBandRows];
    for (int y = r0; y < r1; ++y) {
        int j = 0;
        texelRows[y - r0] = rowReadsTexelRow(pv, tex, static_cast<float>(y) + 0.5f, j) ? j : -1;
    }
    for (int y = r0; y < r1; ++y) {
        if (y + kAheadRows < r1)
            prefetchRow(target, prim, y + kAheadRows);
        const int j = texelRows[y - r0];
        if (j >= 0)
            blendTexelRow(target.pixel(prim.x0, y), tex.pixels + (j * tex.width + prim.columns) * 4,
                          n);
        else
            drawSpan(prim, prim.planes[0], item, y, prim.x0, prim.x1, target, s);
    }
}

void runBand(void* context, int band, int worker) {
    const Job& job = *static_cast<const Job*>(context);
    const int yb0 = job.sy0 + band * kBandRows;
    const int yb1 = std::min(job.sy1, yb0 + kBandRows);
    Scratch& s = job.scratch[worker];
    for (const Chunk& chunk : std::span(job.chunks, static_cast<size_t>(job.chunkCount)))
        for (size_t k = 0; k < chunk.rows.size(); ++k) {
            const int r0 = std::max(chunk.rows[k].first, yb0),
                      r1 = std::min(chunk.rows[k].second, yb1);
            if (r0 >= r1)
                continue;
            const Prim& prim = chunk.prims[k];
            if (prim.x0 >= prim.x1)
                continue;
            const ItemState& item = (*job.items)[static_cast<size_t>(prim.item)];
            if (blendsTexelRows(prim, item, job.target)) {
                drawTexelRows(prim, item, r0, r1, job.target, s);
                continue;
            }
            for (int y = r0; y < r1; ++y) {
                if (prim.rect && y + kAheadRows < r1)
                    prefetchRow(job.target, prim, y + kAheadRows);
                if (prim.rect)
                    drawQuadRow(prim, item, y, job.target, s);
                else
                    drawTriangleRow(prim, item, y, job.target, s);
            }
        }
}

PixelRect scissorOf(const TargetView& target, const PixelRect& rect) {
    PixelRect r = rect;
    if (r.width <= 0 || r.height <= 0)
        r = {0, 0, target.width, target.height};
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, target.width);
    const int y1 = std::min(r.y + r.height, target.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void setupItem(const DrawList& list, size_t index, const PixelRect& vp, const PixelRect& scissor,
               bool fastPath, std::vector<Prim>& prims) {
    const DrawItem& item = list.items()[index];
    const auto& verts = list.vertices();
    ClipPoint poly[16], tmp[16];
    const int itemIndex = static_cast<int>(index);
    for (uint32_t t = 0; t + 3 <= item.count; t += 3) {
        const ClipVertex* v = &verts[item.first + t];
        const ClipPoint a = toClip(v[0]), b = toClip(v[1]), c = toClip(v[2]);
        if (fastPath && t + 6 <= item.count && inside(a) && inside(b) && inside(c)) {
            const ClipPoint d = toClip(v[3]), e = toClip(v[4]), f = toClip(v[5]);
            if (inside(d) && inside(e) && inside(f)) {
                ScreenPoint t0[3] = {toScreen(a, vp), toScreen(b, vp), toScreen(c, vp)};
                ScreenPoint t1[3] = {toScreen(d, vp), toScreen(e, vp), toScreen(f, vp)};
                Prim quad;
                if (area2(t0) != 0 && area2(t1) != 0 &&
                    setupQuad(t0, t1, itemIndex, scissor, quad)) {
                    prims.push_back(quad);
                    t += 3;
                    continue;
                }
            }
        }
        poly[0] = a, poly[1] = b, poly[2] = c;
        const int n = (inside(a) && inside(b) && inside(c)) ? 3 : clipPolygon(poly, 3, tmp);
        if (n < 3)
            continue;
        ScreenPoint s[16];
        for (int i = 0; i < n; ++i)
            s[i] = toScreen(poly[i], vp);
        for (int i = 1; i + 1 < n; ++i) {
            ScreenPoint tri[3] = {s[0], s[i], s[i + 1]};
            Prim p;
            if (setupTriangle(tri, itemIndex, scissor, p))
                prims.push_back(p);
        }
    }
}

template <class F>
void runBands(int sy0, int sy1, F&& perBand) {
    const int bands = (sy1 - sy0 + kBandRows - 1) / kBandRows;
    struct Ctx {
        F* f;
        int sy0, sy1;
    } ctx{&perBand, sy0, sy1};
    detail::RowPool::instance().run(
        bands,
        [](void* c, int band, int worker) {
            auto& x = *static_cast<Ctx*>(c);
            const int y0 = x.sy0 + band * kBandRows;
            (*x.f)(y0, std::min(x.sy1, y0 + kBandRows), worker);
        },
        &ctx);
}

// What the row threads need of a draw item; `mainTexture` (when given)
// replaces the material's.
ItemState itemState(const DrawItem& item, const content::TextureView* mainTexture) {
    ItemState st;
    st.kernel = item.kernel;
    st.state = item.kernel->state();
    st.input.material = item.material;
    if (item.material) {
        if (const content::Texture* t = item.material->mainTexture())
            st.input.mainTexture = t->view();
        st.input.materialColor = item.material->color();
    }
    if (mainTexture)
        st.input.mainTexture = *mainTexture;
    st.whiteTint = st.input.materialColor == scene::Color::white();
    const content::TextureView& tex = st.input.mainTexture;
    st.direct = st.kernel->texturedTint() && st.whiteTint && !tex.empty() &&
                tex.format == content::TextureFormat::RGBA8;
    return st;
}

}  // namespace

void draw(const DrawList& list, RenderTarget& target, const DrawOptions& options) {
    draw(list, target.targetView(), options);
}

void draw(const DrawList& list, TargetView target, const DrawOptions& options) {
    detail::drawWith(list, target, options, nullptr);
}

void detail::drawWith(const DrawList& list, TargetView target, const DrawOptions& options,
                      const content::TextureView* mainTexture) {
    if (target.empty() || list.empty())
        return;
    PixelRect vp = options.viewport;
    if (vp.width <= 0 || vp.height <= 0)
        vp = {0, 0, target.width, target.height};
    const PixelRect scissor = scissorOf(target, vp);
    if (scissor.width <= 0 || scissor.height <= 0)
        return;
    Frame& f = frame();
    f.items.resize(list.items().size());
    // Primitives are set up on the row threads, runs of items at a time, each
    // run into its own chunk: drawn chunk after chunk they keep draw order.
    struct Setup {
        const DrawList* list;
        Frame* frame;
        PixelRect vp, scissor;
        bool fastPath;
        const content::TextureView* mainTexture;
    } setup{&list, &f, vp, scissor, options.spanFastPath, mainTexture};
    const int itemCount = static_cast<int>(f.items.size());
    const int chunkCount = (itemCount + kSetupItems - 1) / kSetupItems;
    if (static_cast<int>(f.chunks.size()) < chunkCount)
        f.chunks.resize(static_cast<size_t>(chunkCount));
    detail::RowPool::instance().run(
        chunkCount,
        [](void* context, int chunk, int) {
            const Setup& c = *static_cast<const Setup*>(context);
            Chunk& out = c.frame->chunks[static_cast<size_t>(chunk)];
            std::vector<Prim>& prims = out.prims;
            prims.clear();
            const size_t end =
                std::min(c.frame->items.size(), static_cast<size_t>(chunk + 1) * kSetupItems);
            for (size_t i = static_cast<size_t>(chunk) * kSetupItems; i < end; ++i) {
                const ItemState& st = c.frame->items[i] =
                    itemState(c.list->items()[i], c.mainTexture);
                const size_t first = prims.size();
                setupItem(*c.list, i, c.vp, c.scissor, c.fastPath, prims);
                if (st.direct) {
                    for (size_t k = first; k < prims.size(); ++k)
                        prims[k].columns = quadColumns(prims[k], st.input.mainTexture);
                }
            }
            out.rows.clear();
            for (const Prim& p : prims)
                out.rows.emplace_back(p.y0, p.y1);
        },
        &setup);
    bool any = false;
    for (int c = 0; c < chunkCount && !any; ++c)
        any = !f.chunks[static_cast<size_t>(c)].prims.empty();
    if (!any)
        return;
    for (auto& s : f.scratch)
        s.fit(static_cast<size_t>(target.width));
    Job job{f.chunks.data(), chunkCount, &f.items, target, scissor.y, scissor.y + scissor.height,
            f.scratch};
    detail::RowPool::instance().run((scissor.height + kBandRows - 1) / kBandRows, runBand, &job);
}

void clear(TargetView target, bool clearColor, scene::Color color, bool clearDepth, float depth,
           PixelRect rect) {
    if (target.empty() || (!clearColor && !clearDepth))
        return;
    const PixelRect r = scissorOf(target, rect);
    if (r.width <= 0 || r.height <= 0)
        return;
    uint8_t px[4];
    writeColor(px, color);
    runBands(r.y, r.y + r.height, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            if (clearColor) {
                uint8_t* p = target.pixel(r.x, y);
                for (int x = 0; x < r.width; ++x, p += 4)
                    std::memcpy(p, px, 4);
            }
            if (clearDepth && target.depth)
                std::fill_n(target.depth + static_cast<size_t>(y) * target.width + r.x, r.width,
                            depth);
        }
    });
}

int renderThreads() {
    return detail::RowPool::instance().threads();
}

void setRenderThreads(int count) {
    detail::RowPool::instance().setThreads(count);
}

int defaultRenderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores == 0 ? 1 : cores), 1, detail::RowPool::kMax);
}

void applyRenderThreadSetting(const app::Settings& settings) {
    setRenderThreads(static_cast<int>(settings.limitInt("renderThreads", defaultRenderThreads())));
}

namespace detail {

void runRows(int rowBegin, int rowEnd, void (*row)(void*, int, int), void* context) {
    struct Ctx {
        void (*row)(void*, int, int);
        void* context;
    } ctx{row, context};
    runBands(rowBegin, rowEnd, [&](int y0, int y1, int) { ctx.row(ctx.context, y0, y1); });
}

}  // namespace detail

}  // namespace pc::render

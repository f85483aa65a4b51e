/*
 * Cuts simple outlines into convex pieces and answers point and shape questions about paths.
 * convexPieces is the main route: it rejects outlines that cross or touch themselves, drops
 * needless points, turns the rest counter-clockwise, clips triangles off it and merges them again
 * while they stay convex. The turn and side tests rest on the sign of one cross product, so
 * winding matters to them. Nothing is kept between calls.
 */
#include "runtime/physics/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace pc::physics {

using scene::Vector2;

namespace {

struct P {
    double x, y;
};

// Twice the signed area of triangle o, a, b: positive when b lies left of the ray from o to a. For
// o (0,0), a (1,0), b (0,1) it is 1; swapping a and b gives -1.
double cross(P o, P a, P b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

int sign(double v) {
    return (v > 0) - (v < 0);
}

// A box test only: its answer holds just for a p already known to lie on the line through a and b,
// so segmentsMeet checks for a zero cross product first.
bool onSegment(P a, P b, P p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Closed segments meet (touching counts).
bool segmentsMeet(P a, P b, P c, P d) {
    const int d1 = sign(cross(c, d, a)), d2 = sign(cross(c, d, b));
    const int d3 = sign(cross(a, b, c)), d4 = sign(cross(a, b, d));
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    // A zero sign puts an endpoint on the other segment's line. With a (0,0), b (2,0), c (1,0), d
    // (1,5), d3 is 0 and c lies between a and b, so they meet.
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) ||
           (d3 == 0 && onSegment(a, b, c)) || (d4 == 0 && onSegment(a, b, d));
}

std::vector<P> toPoints(std::span<const Vector2> path) {
    std::vector<P> out;
    out.reserve(path.size());
    for (Vector2 v : path)
        out.push_back({v.x, v.y});
    return out;
}

// Drops repeated points and points on the line through their neighbours.
std::vector<P> cleaned(std::vector<P> pts) {
    bool changed = true;
    while (changed && pts.size() >= 3) {
        changed = false;
        for (size_t i = 0; i < pts.size() && pts.size() >= 3; ++i) {
            const P prev = pts[(i + pts.size() - 1) % pts.size()];
            const P next = pts[(i + 1) % pts.size()];
            const bool repeated = pts[i].x == next.x && pts[i].y == next.y;
            if (repeated || cross(prev, pts[i], next) == 0) {
                pts.erase(pts.begin() + static_cast<long>(i));
                changed = true;
                // Removing a point gives its neighbours new neighbours, so the scan starts over.
                // The list may end up with two points, which the caller must check for.
                break;
            }
        }
    }
    return pts;
}

bool isConvex(const std::vector<P>& poly) {
    for (size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()], c = poly[(i + 2) % poly.size()];
        if (cross(a, b, c) < 0)
            return false;
    }
    return true;
}

// Needs a counter-clockwise triangle; points on its edges count as inside.
bool pointInTriangle(P p, P a, P b, P c) {
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

}  // namespace

bool isSimplePath(std::span<const Vector2> path) {
    // Repeated neighbours are one point.
    std::vector<P> p;
    for (Vector2 v : path) {
        if (p.empty() || p.back().x != v.x || p.back().y != v.y)
            p.push_back({v.x, v.y});
    }
    // The path closes itself, so a last point equal to the first would add an edge of zero length.
    while (p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y)
        p.pop_back();
    const size_t n = p.size();
    if (n < 3)
        return false;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const bool neighbours = j == i + 1 || (i == 0 && j == n - 1);
            const P a = p[i], b = p[(i + 1) % n], c = p[j], d = p[(j + 1) % n];
            if (!neighbours) {
                if (segmentsMeet(a, b, c, d))
                    return false;
                continue;
            }
            // Neighbours share one point; folding back onto each other is a crossing.
            const P shared = j == i + 1 ? b : a;
            const P far1 = j == i + 1 ? a : b;
            const P far2 = j == i + 1 ? d : c;
            // Parallel edges with a positive dot product leave the shared point the same way.
            // (0,0), (4,0), (1,0) gives -4 * -3 = 12 and is refused; (0,0), (4,0), (6,0) gives -4
            // * 2 = -8 and passes as a straight corner.
            if (cross(shared, far1, far2) == 0 &&
                (far1.x - shared.x) * (far2.x - shared.x) +
                        (far1.y - shared.y) * (far2.y - shared.y) >
                    0)
                return false;
        }
    }
    return true;
}

// Shoelace sum: a counter-clockwise unit square gives 2, a clockwise one -2, an empty path 0.
double doubledSignedArea(std::span<const Vector2> path) {
    double a = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const Vector2 p = path[i], q = path[(i + 1) % path.size()];
        a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return a;
}

// Returns nothing for a path that is not simple or has no area, or when maxVertices is below 3.
// Pieces are lists of indices into pts until the end, so a shared edge is found by equal indices
// and not by comparing coordinates.
std::vector<Path> convexPieces(std::span<const Vector2> path, int maxVertices) {
    if (!isSimplePath(path) || maxVertices < 3)
        return {};
    std::vector<P> pts = cleaned(toPoints(path));
    if (pts.size() < 3)
        return {};
    double area = 0;
    for (size_t i = 0; i < pts.size(); ++i)
        area += cross({0, 0}, pts[i], pts[(i + 1) % pts.size()]);
    if (area == 0)
        return {};
    // The corner and triangle tests below read a positive cross product as a left turn, which fits
    // only counter-clockwise order.
    if (area < 0)
        std::reverse(pts.begin(), pts.end());

    // Ear clipping into triangles of indices.
    std::vector<std::vector<size_t>> polys;
    std::vector<size_t> ring(pts.size());
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = i;
    size_t guard = 0;
    while (ring.size() > 3 && guard < pts.size() * pts.size() + 8) {
        ++guard;
        bool clipped = false;
        for (size_t i = 0; i < ring.size(); ++i) {
            const size_t ia = ring[(i + ring.size() - 1) % ring.size()], ib = ring[i],
                         ic = ring[(i + 1) % ring.size()];
            const P a = pts[ia], b = pts[ib], c = pts[ic];
            if (cross(a, b, c) <= 0)
                continue;
            bool empty = true;
            // An ear must hold no other ring point, or cutting it off would cut through the
            // outline.
            for (size_t k : ring) {
                if (k == ia || k == ib || k == ic)
                    continue;
                const P q = pts[k];
                if ((q.x == a.x && q.y == a.y) || (q.x == c.x && q.y == c.y))
                    continue;
                if (pointInTriangle(q, a, b, c)) {
                    empty = false;
                    break;
                }
            }
            if (!empty)
                continue;
            polys.push_back({ia, ib, ic});
            ring.erase(ring.begin() + static_cast<long>(i));
            clipped = true;
            break;
        }
        if (!clipped) {
            // Only collinear leftovers remain; drop the flattest point.
            ring.erase(ring.begin());
        }
    }
    if (ring.size() == 3 && cross(pts[ring[0]], pts[ring[1]], pts[ring[2]]) > 0)
        polys.push_back(ring);

    // Merge neighbours across a shared diagonal while the union stays convex
    // and small enough.
    auto asPoints = [&](const std::vector<size_t>& idx) {
        std::vector<P> out;
        for (size_t k : idx)
            out.push_back(pts[k]);
        return out;
    };
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t a = 0; a < polys.size() && !merged; ++a) {
            for (size_t b = a + 1; b < polys.size() && !merged; ++b) {
                const auto& pa = polys[a];
                const auto& pb = polys[b];
                for (size_t i = 0; i < pa.size() && !merged; ++i) {
                    const size_t u = pa[i], v = pa[(i + 1) % pa.size()];
                    for (size_t j = 0; j < pb.size(); ++j) {
                        if (pb[j] != v || pb[(j + 1) % pb.size()] != u)
                            continue;
                        // pa: ... u v ...; pb: ... v u ... ; join at the edge.
                        std::vector<size_t> joined;
                        // A square clipped into {3,0,1} and {1,2,3} shares the edge between 1 and
                        // 3: pa gives 3,0,1 and pb adds 2, so joined is {3,0,1,2}. Starting pb at
                        // k = 2 skips v and u, which pa has already supplied.
                        for (size_t k = 0; k < pa.size(); ++k) {
                            joined.push_back(pa[(i + 1 + k) % pa.size()]);  // v first, u last
                        }
                        for (size_t k = 2; k < pb.size(); ++k)
                            joined.push_back(pb[(j + k) % pb.size()]);
                        if (static_cast<int>(joined.size()) <= maxVertices &&
                            isConvex(asPoints(joined))) {
                            polys[a] = joined;
                            polys.erase(polys.begin() + static_cast<long>(b));
                            merged = true;
                        }
                        break;
                    }
                }
            }
        }
    }

    std::vector<Path> out;
    for (const auto& idx : polys) {
        Path piece;
        for (size_t k : idx)
            piece.push_back({static_cast<float>(pts[k].x), static_cast<float>(pts[k].y)});
        out.push_back(std::move(piece));
    }
    return out;
}

bool pathsContain(std::span<const Path> paths, Vector2 point) {
    bool inside = false;
    for (const Path& path : paths) {
        const size_t n = path.size();
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const Vector2 a = path[i], b = path[j];
            // An end counts as above only when strictly higher, so a vertex at the point's height
            // is not counted twice. A level edge is skipped, which keeps the divisor below from
            // being 0.
            if ((a.y > point.y) != (b.y > point.y)) {
                const double x =
                    a.x + (static_cast<double>(point.y) - a.y) * (b.x - a.x) / (b.y - a.y);
                if (point.x < x)
                    inside = !inside;
            }
        }
    }
    return inside;
}

// Returns an empty string for a usable piece, else the reason. Points nearer than half the slop
// count as one: a slop of 0.005 gives a weld of 0.00000625, which is 0.0025 squared.
std::string convexPieceProblem(std::span<const Vector2> piece, float slop) {
    const double weld = 0.25 * static_cast<double>(slop) * slop;
    std::vector<P> unique;
    for (Vector2 v : piece) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return "a point is not finite";
        bool near = false;
        for (P u : unique)
            near = near || (u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y) < weld;
        if (!near)
            unique.push_back({v.x, v.y});
    }
    if (unique.size() < 3)
        return "fewer than three distinct points";
    if (unique.size() > 8)
        return "more than eight points";
    double area = 0;
    for (size_t i = 0; i < unique.size(); ++i)
        area += cross({0, 0}, unique[i], unique[(i + 1) % unique.size()]);
    if (std::fabs(area) * 0.5 < static_cast<double>(slop) * slop)
        return "an area under the linear slop";
    return {};
}

}  // namespace pc::physics

/*
 * Tests the polygon helpers without a scene or world: splitting a path into convex pieces, testing
 * whether a point lies inside a set of paths, and reporting why a piece is unusable. The split is
 * judged by properties of the pieces, namely total area, count, size and convexity, so a different
 * but equally valid cut still passes.
 */
#include "runtime/physics/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace pc::physics;
using pc::scene::Vector2;

namespace {

// Areas are signed, so a piece wound the wrong way would lower the total instead of adding to it.
double area(const std::vector<Path>& pieces) {
    double a = 0;
    for (const Path& p : pieces)
        a += doubledSignedArea(p) / 2;
    return a;
}

// Takes each three neighbouring points, wrapping at the end, and rejects a clockwise turn.
// Collinear points give 0 and pass. The L's notch (2,1), (1,1), (1,2) gives -1 * 1 - 0 * -1 = -1
// and fails.
bool convex(const Path& p) {
    for (size_t i = 0; i < p.size(); ++i) {
        Vector2 a = p[i], b = p[(i + 1) % p.size()], c = p[(i + 2) % p.size()];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0)
            return false;
    }
    return true;
}

}  // namespace

TEST(Geometry, PathsSplitIntoConvexPiecesCoveringThemExactly) {
    struct Case {
        const char* name;
        Path path;
        double area;  // 0: refused
        size_t maxPieces;
    } cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1, 1},
        {"square clockwise", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 1, 1},
        {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3, 2},
        {"collinear and repeated points", {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}}, 4, 1},
        {"twelve-gon", {}, 0, 2},
        {"comb",
         {{0, 0},
          {5, 0},
          {5, 2},
          {4, 2},
          {4, 1},
          {3, 1},
          {3, 2},
          {2, 2},
          {2, 1},
          {1, 1},
          {1, 2},
          {0, 2}},
         8,
         6},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0, 0},
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 0, 0},
        {"two points", {{0, 0}, {1, 0}}, 0, 0},
        {"folds back", {{0, 0}, {2, 0}, {1, 0}, {1, 1}}, 0, 0},
    };
    // Fills the "twelve-gon" entry by its index, 4, so that entry must keep its place in the
    // table. Its area is set afterwards, because a remaining 0 would mean refused.
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * M_PI * i / 12;
        cases[4].path.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
    }
    cases[4].area = area({cases[4].path});
    for (const Case& c : cases) {
        std::vector<Path> pieces = convexPieces(c.path);
        // A refused path need not have zero area: "folds back" encloses 0.5 but retraces part of
        // its first edge.
        if (c.area == 0) {
            EXPECT_TRUE(pieces.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(pieces.empty()) << c.name;
        EXPECT_NEAR(area(pieces), std::fabs(c.area), 1e-5) << c.name;
        // The twelve-gon needs two pieces since one may hold at most 8 points; a cut repeats two
        // points, giving 14 to share, for example 8 and 6.
        EXPECT_LE(pieces.size(), c.maxPieces) << c.name;
        for (const Path& p : pieces) {
            EXPECT_LE(p.size(), 8u) << c.name;
            EXPECT_GE(p.size(), 3u) << c.name;
            EXPECT_TRUE(convex(p)) << c.name;
        }
    }
}

TEST(Geometry, CrossingNumberPointTest) {
    const std::vector<Path> lShape{{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}};
    // Both paths wind the same way, so the hole comes from counting crossings, not from direction.
    // A ray going right from (2, 2) crosses x=3 and x=4, an even count, so it is outside; from
    // (0.5, 2) it crosses three edges and is inside.
    const std::vector<Path> withHole{{{0, 0}, {4, 0}, {4, 4}, {0, 4}},
                                     {{1, 1}, {3, 1}, {3, 3}, {1, 3}}};
    struct Case {
        const std::vector<Path>* paths;
        Vector2 point;
        bool inside;
    } cases[] = {
        {&lShape, {0.5f, 0.5f}, true},  {&lShape, {0.5f, 1.5f}, true},
        {&lShape, {1.5f, 1.5f}, false},  // the notch
        {&lShape, {3, 0.5f}, false},    {&withHole, {0.5f, 2}, true},
        {&withHole, {2, 2}, false},  // inside the inner path
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathsContain(*c.paths, c.point), c.inside) << c.point.x << "," << c.point.y;
}

TEST(Geometry, PiecesBox2DCannotTakeAreNamed) {
    // An empty string means the piece is usable. The others are refused for being tiny, flat or
    // having a NaN coordinate.
    EXPECT_EQ(convexPieceProblem(Path{{0, 0}, {1, 0}, {0, 1}}, 0.005f), "");
    EXPECT_NE(convexPieceProblem(Path{{0, 0}, {0.001f, 0}, {0, 0.001f}}, 0.005f), "");
    EXPECT_NE(convexPieceProblem(Path{{0, 0}, {1, 0}, {2, 0}}, 0.005f), "");
    EXPECT_NE(convexPieceProblem(Path{{0, 0}, {1, 0}, {NAN, 1}}, 0.005f), "");
}

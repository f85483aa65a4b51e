#pragma once

#include <span>
#include <string>
#include <vector>

#include "runtime/scene/math.hpp"

namespace pc::physics {

/// A closed outline: the last point joins the first.
using Path = std::vector<scene::Vector2>;

/// Any thread. True when the path has at least three points and no two of its
/// edges meet except neighbours at their shared point.
bool isSimplePath(std::span<const scene::Vector2> path);

/// Any thread. Twice the signed area (positive for counter-clockwise points).
double doubledSignedArea(std::span<const scene::Vector2> path);

/// Any thread. Splits a simple path (either winding, collinear and repeated
/// points allowed) into convex counter-clockwise pieces of at most
/// `maxVertices` (>= 3) points each, covering it exactly. Empty for a path that
/// is not simple or has no area.
std::vector<Path> convexPieces(std::span<const scene::Vector2> path, int maxVertices = 8);

/// Any thread. Crossing-number rule over every path (an even number of
/// crossings is outside, so a path inside another makes a hole).
bool pathsContain(std::span<const Path> paths, scene::Vector2 point);

/// Any thread. Why Box2D could not take this convex piece (too few distinct
/// points after welding at half `slop`, or an area under slop squared); empty
/// when it can.
std::string convexPieceProblem(std::span<const scene::Vector2> piece, float slop);

}  // namespace pc::physics

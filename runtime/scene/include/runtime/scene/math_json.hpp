#pragma once

#include <nlohmann/json.hpp>

#include "runtime/scene/math.hpp"

namespace pc::scene {

// JSON forms of the math types, as scene and template files write them:
// vectors as arrays of 2, 3 or 4 numbers, a quaternion as [x, y, z, w] or as
// three euler angles in degrees, a colour as [r, g, b] or [r, g, b, a].
// Reading throws nlohmann::json::exception for anything else.

void to_json(nlohmann::json& j, const Vector2& v);
void from_json(const nlohmann::json& j, Vector2& v);
void to_json(nlohmann::json& j, const Vector3& v);
void from_json(const nlohmann::json& j, Vector3& v);
void to_json(nlohmann::json& j, const Vector4& v);
void from_json(const nlohmann::json& j, Vector4& v);
void to_json(nlohmann::json& j, const Quaternion& q);
void from_json(const nlohmann::json& j, Quaternion& q);
void to_json(nlohmann::json& j, const Color& c);
void from_json(const nlohmann::json& j, Color& c);
/// A rectangle as [x, y, width, height].
void to_json(nlohmann::json& j, const Rect& r);
void from_json(const nlohmann::json& j, Rect& r);

}  // namespace pc::scene

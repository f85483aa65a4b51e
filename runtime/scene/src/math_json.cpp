/*
 * Converts the math types to and from JSON arrays through to_json and from_json overloads, which
 * nlohmann::json finds by argument-dependent lookup. The readers call expectNumbers() before they
 * index, so a wrong shape throws json::type_error and leaves the target value as it was.
 */
#include "runtime/scene/math_json.hpp"

#include <string>

namespace pc::scene {

using nlohmann::json;

namespace {
// Checks an array of numbers of one of the allowed sizes.
void expectNumbers(const json& j, size_t a, size_t b, const char* what) {
    // a and b are two alternatives, not a range; a type of one fixed size passes the same number
    // twice.
    bool ok = j.is_array() && (j.size() == a || j.size() == b);
    if (ok) {
        for (const auto& e : j)
            ok = ok && e.is_number();
    }
    if (!ok) {
        std::string sizes =
            a == b ? std::to_string(a) : std::to_string(a) + " or " + std::to_string(b);
        throw json::type_error::create(
            302, std::string(what) + " must be an array of " + sizes + " numbers, not " + j.dump(),
            &j);
    }
}
}  // namespace

void to_json(json& j, const Vector2& v) {
    j = json::array({v.x, v.y});
}
void from_json(const json& j, Vector2& v) {
    expectNumbers(j, 2, 2, "a Vector2");
    v = {j[0].get<float>(), j[1].get<float>()};
}
void to_json(json& j, const Vector3& v) {
    j = json::array({v.x, v.y, v.z});
}
void from_json(const json& j, Vector3& v) {
    expectNumbers(j, 3, 3, "a Vector3");
    v = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}
void to_json(json& j, const Vector4& v) {
    j = json::array({v.x, v.y, v.z, v.w});
}
void from_json(const json& j, Vector4& v) {
    expectNumbers(j, 4, 4, "a Vector4");
    v = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()};
}
void to_json(json& j, const Quaternion& q) {
    j = json::array({q.x, q.y, q.z, q.w});
}
void from_json(const json& j, Quaternion& q) {
    expectNumbers(j, 3, 4, "a rotation");
    // The length picks the meaning: [0, 90, 0] is read as euler angles, [0, 0, 0, 2] as a
    // quaternion and normalized to [0, 0, 0, 1]. to_json() writes four numbers, so angles come
    // back as a quaternion.
    if (j.size() == 3) {
        q = Quaternion::euler(j[0].get<float>(), j[1].get<float>(), j[2].get<float>());
    } else {
        q = Quaternion{j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()}
                .normalized();
    }
}
void to_json(json& j, const Color& c) {
    j = json::array({c.r, c.g, c.b, c.a});
}
void from_json(const json& j, Color& c) {
    expectNumbers(j, 3, 4, "a colour");
    // Alpha may be left out: [1, 0, 0] becomes (1, 0, 0, 1).
    c = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(),
         j.size() == 4 ? j[3].get<float>() : 1.0f};
}

void to_json(json& j, const Rect& r) {
    j = json::array({r.x, r.y, r.width, r.height});
}
void from_json(const json& j, Rect& r) {
    expectNumbers(j, 4, 4, "a rectangle");
    r = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()};
}

}  // namespace pc::scene

/*
 * Builds rotations from an axis and angle or from Euler angles in degrees, turns them back into
 * Euler angles and measures the angle between two. euler and eulerAngles must agree on the axis
 * order.
 */
#include "runtime/scene/math.hpp"

#include <algorithm>
#include <numbers>

namespace pc::scene {

namespace {
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

float wrapDegrees(float d) {
    d = std::fmod(d, 360.0f);
    // fmod keeps the sign, so -90 stays -90 here and becomes 270.
    if (d < 0)
        d += 360.0f;
    // Rounding can leave a tiny negative angle at or just below 360, which should read as 0.
    if (d >= 360.0f - 1e-4f)
        d = 0;
    return d;
}
}  // namespace

Quaternion Quaternion::angleAxis(float degrees, Vector3 axis) {
    Vector3 a = axis.normalized();
    float h = degrees * kDegToRad * 0.5f;
    float s = std::sin(h);
    return {a.x * s, a.y * s, a.z * s, std::cos(h)};
}

Quaternion Quaternion::euler(float xDeg, float yDeg, float zDeg) {
    // z first, then x, then y: q = qy * qx * qz.
    return angleAxis(yDeg, {0, 1, 0}) * angleAxis(xDeg, {1, 0, 0}) * angleAxis(zDeg, {0, 0, 1});
}

Vector3 Quaternion::eulerAngles() const {
    // Inverse of euler(): rotation matrix R = Ry * Rx * Rz.
    Quaternion q = normalized();
    float m12 = 2 * (q.y * q.z - q.w * q.x);  // -sin(x)
    // Rounding may push the value slightly past 1, where asin gives NaN.
    float sx = std::clamp(-m12, -1.0f, 1.0f);
    float ax = std::asin(sx);
    float ay, az;
    if (std::fabs(sx) < 0.9999f) {
        float m02 = 2 * (q.x * q.z + q.w * q.y);
        float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
        float m10 = 2 * (q.x * q.y + q.w * q.z);
        float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
        ay = std::atan2(m02, m22);
        az = std::atan2(m10, m11);
    } else {
        // Gimbal lock: put the whole turn into y.
        float m20 = 2 * (q.x * q.z - q.w * q.y);
        float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
        // With z taken as 0, m20 is -sin(y) and m00 is cos(y).
        ay = std::atan2(-m20, m00);
        az = 0;
    }
    return {wrapDegrees(ax * kRadToDeg), wrapDegrees(ay * kRadToDeg), wrapDegrees(az * kRadToDeg)};
}

float Quaternion::angle(Quaternion a, Quaternion b) {
    // q and -q are the same rotation, so the sign of the dot product is dropped.
    float d = std::min(std::fabs(dot(a.normalized(), b.normalized())), 1.0f);
    return 2.0f * std::acos(d) * kRadToDeg;
}

}  // namespace pc::scene

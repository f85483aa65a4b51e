/*
 * Converts points between world, viewport (0 to 1 across the picture) and screen (positions within
 * pixelRect), and builds the matching matrices. The point conversions work in the camera's own
 * space, where z is the distance ahead; only the matrices apply kFlipZ. Screen conversions go
 * through the viewport ones, and rays are built from viewportToWorld.
 */
#include <cmath>
#include <numbers>

#include "runtime/render/camera.hpp"

namespace pc::render {

using scene::Matrix4x4;
using scene::Quaternion;
using scene::Ray;
using scene::Vector3;

namespace {

// Takes the full angle in degrees; dividing by 360 rather than 180 also halves it. 60 gives
// tan(30°), about 0.577.
float tanHalfFov(float fieldOfView) {
    return std::tan(fieldOfView * std::numbers::pi_v<float> / 360.0f);
}

}  // namespace

// The camera's own space looks along +z; view space along -z.
const Matrix4x4 kFlipZ = Matrix4x4::scale({1, 1, -1});

// Applied right to left: flip z, rotate, then move to the position.
Matrix4x4 CameraView::cameraToWorld() const {
    return Matrix4x4::translate(position) * Matrix4x4::rotate(rotation.normalized()) * kFlipZ;
}

Matrix4x4 CameraView::worldToCamera() const {
    // The exact inverse of a rotation and a translation, no general inverse.
    Quaternion inv = rotation.normalized().inverse();
    // The same three steps undone in reverse order; kFlipZ is its own inverse.
    return kFlipZ * Matrix4x4::rotate(inv) * Matrix4x4::translate(-position);
}

float CameraView::viewDistance(Vector3 world) const {
    return (rotation.normalized().inverse() * (world - position)).z;
}

Matrix4x4 CameraView::projection() const {
    float a = aspect();
    if (orthographic) {
        float h = orthographicSize;
        return Matrix4x4::ortho(-h * a, h * a, -h, h, nearClip, farClip);
    }
    return Matrix4x4::perspective(fieldOfView, a, nearClip, farClip);
}

Vector3 CameraView::worldToViewport(Vector3 world) const {
    Vector3 v = rotation.normalized().inverse() * (world - position);
    float a = aspect();
    float nx, ny;
    if (orthographic) {
        nx = v.x / (orthographicSize * a);
        ny = v.y / orthographicSize;
    } else {
        float t = tanHalfFov(fieldOfView);
        nx = v.x / (v.z * t * a);
        ny = v.y / (v.z * t);
    }
    // Maps -1..1 to 0..1 and keeps the distance in z, which viewportToWorld needs to undo the
    // perspective divide.
    return {(nx + 1) * 0.5f, (ny + 1) * 0.5f, v.z};
}

Vector3 CameraView::viewportToWorld(Vector3 vp) const {
    float nx = vp.x * 2 - 1;
    float ny = vp.y * 2 - 1;
    float a = aspect();
    Vector3 v;
    if (orthographic) {
        v = {nx * orthographicSize * a, ny * orthographicSize, vp.z};
    } else {
        float t = tanHalfFov(fieldOfView);
        v = {nx * vp.z * t * a, ny * vp.z * t, vp.z};
    }
    return position + rotation.normalized() * v;
}

Vector3 CameraView::screenToViewport(Vector3 s) const {
    return {(s.x - pixelRect.x) / pixelRect.width, (s.y - pixelRect.y) / pixelRect.height, s.z};
}

Vector3 CameraView::viewportToScreen(Vector3 vp) const {
    return {pixelRect.x + vp.x * pixelRect.width, pixelRect.y + vp.y * pixelRect.height, vp.z};
}

Vector3 CameraView::worldToScreen(Vector3 world) const {
    return viewportToScreen(worldToViewport(world));
}

Vector3 CameraView::screenToWorld(Vector3 screen) const {
    return viewportToWorld(screenToViewport(screen));
}

Ray CameraView::viewportToRay(Vector3 vp) const {
    // The incoming vp.z plays no part; the ray starts on the near plane.
    Vector3 start = viewportToWorld({vp.x, vp.y, nearClip});
    if (orthographic)
        return Ray(start, rotation.normalized() * Vector3{0, 0, 1});
    // At distance 0 every viewport point falls on the camera position, so the point at distance 1
    // minus the position gives the line's direction.
    return Ray(start, viewportToWorld({vp.x, vp.y, 1}) - position);
}

Ray CameraView::screenToRay(Vector3 screen) const {
    return viewportToRay(screenToViewport(screen));
}

}  // namespace pc::render

#pragma once

#include <cmath>

#include "runtime/scene/math.hpp"

namespace pc::scene {

/// A 4 x 4 matrix of floats, column-major (`m[column * 4 + row]`), acting on
/// column vectors: `a * b` applies b first. Any thread; plain value.
struct Matrix4x4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    /// The identity.
    static constexpr Matrix4x4 identity() { return {}; }
    /// Element at `row`, `column`.
    float operator()(int row, int column) const { return m[column * 4 + row]; }
    float& operator()(int row, int column) { return m[column * 4 + row]; }
    friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;

    friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
        Matrix4x4 r;
        for (int c = 0; c < 4; ++c) {
            for (int row = 0; row < 4; ++row) {
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += a(row, k) * b(k, c);
                r(row, c) = s;
            }
        }
        return r;
    }
    /// The full product with (x, y, z, w).
    friend Vector4 operator*(const Matrix4x4& a, Vector4 v) {
        return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z + a(0, 3) * v.w,
                a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z + a(1, 3) * v.w,
                a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z + a(2, 3) * v.w,
                a(3, 0) * v.x + a(3, 1) * v.y + a(3, 2) * v.z + a(3, 3) * v.w};
    }
    /// A point through the full matrix, divided by the resulting w (w 0 gives
    /// the undivided point).
    Vector3 multiplyPoint(Vector3 p) const {
        Vector4 r = *this * Vector4{p.x, p.y, p.z, 1};
        if (r.w == 0)
            return {r.x, r.y, r.z};
        return {r.x / r.w, r.y / r.w, r.z / r.w};
    }
    /// A point through the upper 3 x 4 part (no projection).
    Vector3 multiplyPoint3x4(Vector3 p) const {
        Vector4 r = *this * Vector4{p.x, p.y, p.z, 1};
        return {r.x, r.y, r.z};
    }
    /// A direction through the upper 3 x 3 part.
    Vector3 multiplyVector(Vector3 v) const {
        Vector4 r = *this * Vector4{v.x, v.y, v.z, 0};
        return {r.x, r.y, r.z};
    }
    Matrix4x4 transposed() const {
        Matrix4x4 r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                r(row, c) = (*this)(c, row);
        return r;
    }
    /// The inverse; the identity for a singular matrix.
    Matrix4x4 inverse() const;

    static Matrix4x4 translate(Vector3 t) {
        Matrix4x4 r;
        r(0, 3) = t.x;
        r(1, 3) = t.y;
        r(2, 3) = t.z;
        return r;
    }
    static Matrix4x4 scale(Vector3 s) {
        Matrix4x4 r;
        r(0, 0) = s.x;
        r(1, 1) = s.y;
        r(2, 2) = s.z;
        return r;
    }
    static Matrix4x4 rotate(Quaternion q) {
        Matrix4x4 r;
        const Vector3 x = q * Vector3{1, 0, 0}, y = q * Vector3{0, 1, 0}, z = q * Vector3{0, 0, 1};
        r(0, 0) = x.x, r(1, 0) = x.y, r(2, 0) = x.z;
        r(0, 1) = y.x, r(1, 1) = y.y, r(2, 1) = y.z;
        r(0, 2) = z.x, r(1, 2) = z.y, r(2, 2) = z.z;
        return r;
    }
    /// Translation * rotation * scale.
    static Matrix4x4 trs(Vector3 t, Quaternion q, Vector3 s) {
        return translate(t) * rotate(q) * scale(s);
    }
    /// Orthographic projection of a view space looking along -z into clip
    /// space with x, y and z in [-w, w] (z -w at `near`, +w at `far`).
    static Matrix4x4 ortho(float left, float right, float bottom, float top, float near, float far) {
        Matrix4x4 r;
        r(0, 0) = 2 / (right - left);
        r(1, 1) = 2 / (top - bottom);
        r(2, 2) = -2 / (far - near);
        r(0, 3) = -(right + left) / (right - left);
        r(1, 3) = -(top + bottom) / (top - bottom);
        r(2, 3) = -(far + near) / (far - near);
        return r;
    }
    /// Perspective projection, the same conventions as `ortho`; `fovY` is the
    /// vertical field of view in degrees.
    static Matrix4x4 perspective(float fovY, float aspect, float near, float far) {
        const float f = 1.0f / std::tan(fovY * 0.5f * 3.14159265358979f / 180.0f);
        Matrix4x4 r;
        r(0, 0) = f / aspect;
        r(1, 1) = f;
        r(2, 2) = (far + near) / (near - far);
        r(2, 3) = 2 * far * near / (near - far);
        r(3, 2) = -1;
        r(3, 3) = 0;
        return r;
    }
};

inline Matrix4x4 Matrix4x4::inverse() const {
    // Cofactor expansion in double, so near-singular view matrices keep
    // their precision.
    double a[16], inv[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m[i];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] +
             a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] +
             a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] -
              a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] +
              a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0)
        return identity();
    Matrix4x4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = static_cast<float>(inv[i] / det);
    return r;
}

}  // namespace pc::scene

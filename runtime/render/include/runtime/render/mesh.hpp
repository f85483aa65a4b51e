#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/scene/math.hpp"

namespace pc::render {

/// Triangles over a list of vertices: positions, two UV sets and colours
/// (each UV or colour list empty or one entry per position), and indices,
/// three per triangle. Main thread only.
class Mesh : public content::Asset {
  public:
    PC_OBJECT_TYPE(Mesh, content::Asset)
    explicit Mesh(std::string name = {}) : Asset(std::move(name)) {}

    const std::vector<scene::Vector3>& positions() const { return m_positions; }
    const std::vector<scene::Vector2>& uv() const { return m_uv; }
    const std::vector<scene::Vector2>& uv2() const { return m_uv2; }
    const std::vector<scene::Color>& colors() const { return m_colors; }
    const std::vector<uint32_t>& triangles() const { return m_triangles; }

    /// Main thread. Setting positions keeps the other lists only when they
    /// still match in length; each other setter is refused (false, nothing
    /// changes) for a list that is neither empty nor as long as the positions,
    /// and triangles for a count not a multiple of 3 or an index out of range.
    void setPositions(std::vector<scene::Vector3> positions);
    bool setUv(std::vector<scene::Vector2> uv);
    bool setUv2(std::vector<scene::Vector2> uv);
    bool setColors(std::vector<scene::Color> colors);
    bool setTriangles(std::vector<uint32_t> triangles);
    /// Main thread. Empties every list.
    void clear();

    /// Main thread. From {"positions": [[x, y, z], ...], "uv": [[u, v], ...],
    /// "uv2": [...], "colors": [[r, g, b(, a)], ...], "triangles": [i, ...]};
    /// only "positions" and "triangles" are required. false with the key at
    /// fault in `error`.
    bool read(const nlohmann::json& j, std::string& error);

  private:
    std::vector<scene::Vector3> m_positions;
    std::vector<scene::Vector2> m_uv;
    std::vector<scene::Vector2> m_uv2;
    std::vector<scene::Color> m_colors;
    std::vector<uint32_t> m_triangles;
};

}  // namespace pc::render

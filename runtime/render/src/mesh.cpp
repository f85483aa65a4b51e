/*
 * Keeps a mesh's lists consistent and reads them from JSON. After each setter, uv, uv2 and colours
 * are either empty or hold one entry per position, and the triangle list is a multiple of three
 * indices, each below the position count. Positions therefore have to be set first. The other
 * setters refuse a list that breaks these rules and keep the old one.
 */
#include "runtime/render/mesh.hpp"

#include "runtime/scene/math_json.hpp"

namespace pc::render {

using nlohmann::json;

// Never fails; lists that no longer fit are dropped instead. Going from 4 positions to 3 with
// triangles 0 1 2, 0 2 3 clears both triangles, because index 3 is now out of range.
void Mesh::setPositions(std::vector<scene::Vector3> positions) {
    size_t n = positions.size();
    m_positions = std::move(positions);
    if (m_uv.size() != n)
        m_uv.clear();
    if (m_uv2.size() != n)
        m_uv2.clear();
    if (m_colors.size() != n)
        m_colors.clear();
    for (uint32_t i : m_triangles) {
        if (i >= n) {
            m_triangles.clear();
            // Needed: clear() has invalidated the iterators of this loop.
            break;
        }
    }
}

bool Mesh::setUv(std::vector<scene::Vector2> uv) {
    // An empty list is accepted and removes the attribute.
    if (!uv.empty() && uv.size() != m_positions.size())
        return false;
    m_uv = std::move(uv);
    return true;
}

bool Mesh::setUv2(std::vector<scene::Vector2> uv) {
    if (!uv.empty() && uv.size() != m_positions.size())
        return false;
    m_uv2 = std::move(uv);
    return true;
}

bool Mesh::setColors(std::vector<scene::Color> colors) {
    if (!colors.empty() && colors.size() != m_positions.size())
        return false;
    m_colors = std::move(colors);
    return true;
}

bool Mesh::setTriangles(std::vector<uint32_t> triangles) {
    if (triangles.size() % 3 != 0)
        return false;
    for (uint32_t i : triangles) {
        if (i >= m_positions.size())
            return false;
    }
    m_triangles = std::move(triangles);
    return true;
}

void Mesh::clear() {
    m_positions.clear();
    m_uv.clear();
    m_uv2.clear();
    m_colors.clear();
    m_triangles.clear();
}

// Fills a separate mesh and moves it over only when everything has passed, so a failed read leaves
// this one unchanged.
bool Mesh::read(const json& j, std::string& error) {
    if (!j.is_object()) {
        error = "a mesh must be a JSON object";
        return false;
    }
    // Names the part being read, so that the catch block can say where a conversion failed.
    const char* key = "";
    try {
        Mesh m;
        for (const auto& item : j.items()) {
            const std::string& k = item.key();
            if (k != "positions" && k != "uv" && k != "uv2" && k != "colors" && k != "triangles") {
                error = "mesh key \"" + k + "\" is not known";
                return false;
            }
        }
        key = "positions";
        if (!j.contains("positions") || !j.contains("triangles")) {
            error = "a mesh needs \"positions\" and \"triangles\"";
            return false;
        }
        // Must come before the other lists, whose setters check against the position count.
        m.setPositions(j.at("positions").get<std::vector<scene::Vector3>>());
        struct List {
            const char* key;
            bool (Mesh::*set)(std::vector<scene::Vector2>);
        };
        // The two uv sets differ only in key and setter, so both go through a member function
        // pointer; an absent key leaves the list empty.
        for (List l : {List{"uv", &Mesh::setUv}, List{"uv2", &Mesh::setUv2}}) {
            key = l.key;
            if (j.contains(l.key) && !(m.*l.set)(j.at(l.key).get<std::vector<scene::Vector2>>())) {
                error = std::string("mesh \"") + l.key + "\": one entry per position is needed";
                return false;
            }
        }
        key = "colors";
        if (j.contains("colors") && !m.setColors(j.at("colors").get<std::vector<scene::Color>>())) {
            error = "mesh \"colors\": one entry per position is needed";
            return false;
        }
        key = "triangles";
        if (!m.setTriangles(j.at("triangles").get<std::vector<uint32_t>>())) {
            error = "mesh \"triangles\": three indices per triangle, each below the position count";
            return false;
        }
        m_positions = std::move(m.m_positions);
        m_uv = std::move(m.m_uv);
        m_uv2 = std::move(m.m_uv2);
        m_colors = std::move(m.m_colors);
        m_triangles = std::move(m.m_triangles);
        return true;
    } catch (const json::exception& e) {
        error = std::string("mesh \"") + key + "\": " + e.what();
        return false;
    }
}

}  // namespace pc::render

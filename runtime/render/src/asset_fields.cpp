#include "runtime/render/asset_fields.hpp"

#include <stdexcept>

#include "runtime/content/asset_store.hpp"
#include "runtime/scene/math_json.hpp"

namespace pc::render {

using nlohmann::json;

scene::Object* findNamedAsset(const json& value, const scene::TypeInfo& type) {
    if (!value.is_string()) {
        throw std::runtime_error("expected the name of a " + std::string(type.name) +
                                 " (\"name\" or \"bundle@name\"), not " + value.dump());
    }
    std::string why;
    scene::Object* found = scene::AssetSource::findNamed(value.get<std::string>(), type, why);
    if (!found)
        throw std::runtime_error(why);
    return found;
}

content::Material* readMaterial(const json& value) {
    if (!value.is_object())
        return readNamedAsset<content::Material>(value);
    content::MaterialData data;
    std::string error;
    if (!content::parseMaterial(value.dump(), data, error))
        throw std::runtime_error("inline material: " + error);
    auto material = std::make_unique<content::Material>("(inline material)", data.shader);
    material->setColor(data.color);
    for (const auto& [k, v] : data.floats)
        material->setFloat(k, v);
    for (const auto& [k, v] : data.vectors)
        material->setVector(k, v);
    for (const auto& keyword : data.keywords)
        material->enableKeyword(keyword);
    for (const auto& [k, name] : data.textures)
        material->setTexture(k, readNamedAsset<content::Texture>(json(name)));
    return content::AssetStore::add(std::move(material));
}

Mesh* readMesh(const json& value) {
    if (!value.is_object())
        return readNamedAsset<Mesh>(value);
    auto mesh = std::make_unique<Mesh>("(inline mesh)");
    std::string error;
    if (!mesh->read(value, error))
        throw std::runtime_error("inline mesh: " + error);
    return content::AssetStore::add(std::move(mesh));
}

}  // namespace pc::render

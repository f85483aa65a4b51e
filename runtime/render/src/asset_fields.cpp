/*
 * Turns JSON field values into assets: a string is looked up by name in the current asset source,
 * and an object is built in place as a material or mesh. Failures are thrown as runtime errors
 * with text meant for whoever wrote the data. Inline assets go to the asset store only once
 * complete, so a failure midway frees the half-built one.
 */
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
    const std::string text = value.get<std::string>();
    // Splits at the first '@': "ui@icon" gives bundle "ui" and name "icon", "a@b@c" gives "a" and
    // "b@c", and plain "icon" leaves the bundle empty. The views point into text, which must
    // outlive them.
    const size_t at = text.find('@');
    std::string_view bundle = at == std::string::npos ? std::string_view{}
                                                      : std::string_view(text).substr(0, at);
    std::string_view name =
        at == std::string::npos ? std::string_view(text) : std::string_view(text).substr(at + 1);
    // Refuses "", "ui@" and "@icon"; an empty bundle is allowed only when there is no '@' at all.
    if (name.empty() || (at != std::string::npos && bundle.empty()))
        throw std::runtime_error("\"" + text + "\" names no " + std::string(type.name));
    const scene::AssetSource* source = scene::AssetSource::current();
    // This reason stands when no source is set; otherwise find may replace it with its own.
    std::string why = "no bundles are known here";
    scene::Object* found = source ? source->find(bundle, name, type, why) : nullptr;
    if (!found) {
        throw std::runtime_error("no " + std::string(type.name) + " \"" + text + "\" (" + why +
                                 ")");
    }
    return found;
}

content::Material* readMaterial(const json& value) {
    if (!value.is_object())
        return readNamedAsset<content::Material>(value);
    // parseMaterial takes text, so the object is written back out and parsed again.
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
    // Textures are given by name and go through the same lookup as any asset field, so an unknown
    // one throws and the whole material is dropped.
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

// Scene and template files: parsed and built off-scene first, so that a bad
// file leaves nothing behind, then adopted into the scene in one step.
#include <fstream>
#include <sstream>

#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/layers.hpp"
#include "runtime/scene/math_json.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::scene {

using app::Log;
using nlohmann::json;

// Holds a tree while it is being built. objects is the sole owner and lists each parent before its
// children; roots are plain pointers into it, kept apart because they are not linked to any parent
// until adopt(). If a build throws, destroying this frees every object made so far.
struct Scene::Built {
    std::vector<std::unique_ptr<SceneObject>> objects;  // pre-order
    std::vector<SceneObject*> roots;
};

namespace {

// Not derived from std::exception, so the handlers for json and standard exceptions let it
// through. It ends up in loadSceneText() or instantiate(), which turn it into a failed LoadResult.
struct BuildError {
    std::string message;
};

// nlohmann's messages start with "[json.exception.kind.N] "; the rest is the useful part.
std::string cleanWhat(const char* what) {
    std::string s(what);
    // For example "[json.exception.type_error.302] type must be string" becomes "type must be
    // string". Text without the bracketed prefix is returned unchanged.
    if (!s.empty() && s.front() == '[') {
        size_t end = s.find("] ");
        if (end != std::string::npos)
            s.erase(0, end + 2);
    }
    return s;
}

}  // namespace

// Turns JSON nodes into detached objects collected in a Built. Any problem leaves through fail()
// as a BuildError, so callers need no checks between steps. It keeps only a view of the source
// name, so that text must outlive the builder.
class Scene::Builder {
  public:
    Builder(Scene& scene, std::string_view source) : m_scene(scene), m_source(source) {}

    // Being noreturn lets callers use a value right after the check, and lets read() end in its
    // catch block without returning anything.
    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw BuildError{std::string(m_source) + ": object " + path + ": " + what};
    }

    template <class T>
    T read(const json& v, const std::string& path, const char* key) const {
        try {
            return v.get<T>();
        } catch (const json::exception& e) {
            fail(path, std::string("\"") + key + "\": " + cleanWhat(e.what()));
        }
    }

    // Builds one node and, recursively, its children, appending to `out`. The caller passes a null
    // `parent` for a top node, which is then recorded as a root; inner nodes are attached to their
    // parent's transform at once.
    SceneObject* build(const json& node, const std::string& parentPath, size_t index,
                       Transform* parent, Scene::Built& out) {
        // Until the name is known the node is identified by its index: the second child of "/Root"
        // is reported as "/Root/[1]", and once its name "Arm" is read, as "/Root/Arm".
        std::string path = parentPath + "/[" + std::to_string(index) + "]";
        if (!node.is_object())
            fail(path, "an object node must be a JSON object, not " + node.dump());
        auto nameIt = node.find("name");
        if (nameIt == node.end() || !nameIt->is_string())
            fail(path, "\"name\" (a string) is required");
        std::string name = nameIt->get<std::string>();
        path = parentPath + "/" + name;

        static const char* kKeys[] = {"name",     "tag",   "layer",      "active",  "position",
                                      "rotation", "scale", "components", "children"};
        // Unknown keys are errors rather than ignored, so a misspelt "postion" stops the load
        // instead of leaving the object at its default place. A new node key has to be added to
        // kKeys as well as read below.
        for (const auto& item : node.items()) {
            // A named reference: lambdas cannot capture structured bindings
            // before C++20's clang support of it.
            const std::string& key = item.key();
            if (std::find_if(std::begin(kKeys), std::end(kKeys),
                             [&](const char* k) { return key == k; }) == std::end(kKeys)) {
                fail(path, "key \"" + key + "\" is not known");
            }
        }

        std::unique_ptr<SceneObject> owned(new SceneObject(m_scene, name));
        SceneObject* o = owned.get();
        // Ownership moves to `out` before anything else can fail, and before the children are
        // built, which gives the parent-first order. `o` stays valid when the vector grows, since
        // only the owning pointers move.
        out.objects.push_back(std::move(owned));
        if (parent) {
            o->transform().attachTo(parent);
        } else {
            out.roots.push_back(o);
        }

        if (auto it = node.find("tag"); it != node.end())
            o->setTag(read<std::string>(*it, path, "tag"));
        if (auto it = node.find("layer"); it != node.end()) {
            // A string is always looked up as a layer name, so "3" in quotes is not layer 3. A
            // number must be written as an integer: 3 passes the type check, 3.0 does not.
            if (it->is_string()) {
                std::string layer = it->get<std::string>();
                if (!o->setLayer(std::string_view(layer)))
                    fail(path, "\"layer\": no layer is named \"" + layer + "\"");
            } else if (!it->is_number_integer() || !o->setLayer(it->get<int>())) {
                fail(path,
                     "\"layer\" must be a layer name or a number from 0 to 31, not " + it->dump());
            }
        }
        if (auto it = node.find("active"); it != node.end()) {
            if (!it->is_boolean())
                fail(path, "\"active\" must be true or false, not " + it->dump());
            // Only the object's own flag is set here. The effective state depends on the ancestors
            // and is worked out by computeActive() during adoption.
            o->m_activeSelf = it->get<bool>();
        }
        Transform& t = o->transform();
        if (auto it = node.find("position"); it != node.end())
            t.setLocalPosition(read<Vector3>(*it, path, "position"));
        if (auto it = node.find("rotation"); it != node.end())
            t.setLocalRotation(read<Quaternion>(*it, path, "rotation"));
        if (auto it = node.find("scale"); it != node.end())
            t.setLocalScale(read<Vector3>(*it, path, "scale"));

        if (auto it = node.find("components"); it != node.end()) {
            if (!it->is_array())
                fail(path, "\"components\" must be an array");
            for (const json& componentNode : *it)
                addComponent(*o, componentNode, path);
        }
        if (auto it = node.find("children"); it != node.end()) {
            if (!it->is_array())
                fail(path, "\"children\" must be an array");
            size_t i = 0;
            for (const json& child : *it)
                build(child, path, i++, &t, out);
        }
        return o;
    }

  private:
    void addComponent(SceneObject& o, const json& componentNode, const std::string& path) const {
        if (!componentNode.is_object())
            fail(path, "a component must be a JSON object, not " + componentNode.dump());
        auto typeIt = componentNode.find("type");
        if (typeIt == componentNode.end() || !typeIt->is_string())
            fail(path, "a component needs \"type\" (a string)");
        std::string typeName = typeIt->get<std::string>();
        const ComponentType* type = ComponentRegistry::find(typeName);
        if (!type)
            fail(path, "unknown component type \"" + typeName + "\"");
        // Keys are checked before the factory runs, so a misspelt key fails without creating the
        // component.
        for (const auto& [key, value] : componentNode.items()) {
            if (key != "type" && key != "enabled" && key != "fields") {
                fail(path, "component \"" + typeName + "\": key \"" + key + "\" is not known");
            }
        }
        std::unique_ptr<Component> c = type->factory();
        if (auto it = componentNode.find("enabled"); it != componentNode.end()) {
            if (!it->is_boolean())
                fail(path, "component \"" + typeName + "\": \"enabled\" must be true or false");
            // Only a Behaviour carries an enabled flag. Giving the key to any other component is
            // an error, even when its value is true.
            auto* b = objectCast<Behaviour>(c.get());
            if (!b)
                fail(path, "component \"" + typeName + "\" has no enabled flag");
            b->setEnabled(it->get<bool>());
        }
        if (auto it = componentNode.find("fields"); it != componentNode.end()) {
            if (!it->is_object())
                fail(path, "component \"" + typeName + "\": \"fields\" must be an object");
            // nlohmann::json keeps object keys sorted, so setters run in key order and not in the
            // order written in the file. A setter must not rely on another field having been set
            // before it.
            for (const auto& [key, value] : it->items()) {
                auto f = type->fields.find(key);
                if (f == type->fields.end()) {
                    fail(path, "component \"" + typeName + "\" has no field \"" + key + "\"");
                }
                // Catches std::exception and not just json errors, because a field's setter may
                // throw either; both are reported with the object path, component and field.
                try {
                    f->second(*c, value);
                } catch (const std::exception& e) {
                    fail(path, "component \"" + typeName + "\" field \"" + key +
                                   "\": " + cleanWhat(e.what()));
                }
            }
        }
        // Detached object: no hooks run until the tree is adopted.
        o.addComponentOwned(std::move(c));
    }

    Scene& m_scene;
    std::string_view m_source;
};

namespace {
bool readFile(const std::filesystem::path& file, std::string& text, std::string& error) {
    // Binary mode keeps the bytes as they are, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The common exit for failures: the error is logged and also handed to the caller in the result.
// Logging comes first because the string is then moved away.
LoadResult failed(std::string error) {
    Log::error("{}", error);
    LoadResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// An object is active in the hierarchy only if it and all its ancestors are. With an inactive
// parent the whole subtree becomes inactive, whatever its own flags say. This only stores the
// flags; adopt() reports them through activationChanged() afterwards.
void Scene::computeActive(SceneObject& o, bool parentActive) {
    o.m_activeInHierarchy = parentActive && o.m_activeSelf;
    for (Transform* c : o.transform().m_children)
        computeActive(c->sceneObject(), o.m_activeInHierarchy);
}

// Moves a finished tree into the scene. The order matters: all objects are owned and their
// components attached first, then the roots are linked and the active flags computed, and only
// then does activationChanged() run, so it sees the complete tree.
LoadResult Scene::adopt(Built& built, Transform* parent) {
    LoadResult result;
    result.ok = true;
    result.roots = built.roots;
    // Keeps the file order in plain pointers, since the owning pointers in built.objects are empty
    // once moved into m_objects.
    std::vector<SceneObject*> order;
    for (auto& owned : built.objects) {
        SceneObject* o = owned.get();
        order.push_back(o);
        o->m_attached = true;
        m_objects.push_back(std::move(owned));
        for (const auto& c : o->m_components) {
            if (!c->is<Transform>())
                attachComponent(*c);
        }
    }
    built.objects.clear();
    // Without a parent the roots count as having an active one, so their own flags decide.
    bool parentActive = parent ? parent->sceneObject().activeInHierarchy() : true;
    for (SceneObject* r : built.roots) {
        r->transform().attachTo(parent);
        computeActive(*r, parentActive);
    }
    // Fields are all set; now every component of the new objects is created
    // (and enabled), object by object in file order.
    std::vector<SceneObject*> active;
    // Objects that are inactive in the hierarchy are left out, so activationChanged() is not told
    // about them here.
    for (SceneObject* o : order) {
        if (o->activeInHierarchy())
            active.push_back(o);
    }
    activationChanged(active);
    return result;
}

LoadResult Scene::loadScene(const std::filesystem::path& file) {
    std::string text, error;
    if (!readFile(file, text, error))
        return failed(error);
    return loadSceneText(text, file.string());
}

LoadResult Scene::loadSceneText(std::string_view text, std::string_view source,
                                 const AssetSource* assets) {
    assertMainThread();
    Built built;
    // Stays in place until the function returns, so it spans both the building of components and
    // the adoption.
    AssetSource::Scope assetScope(assets);
    // Everything is parsed and built before the current scene is touched; each failure below
    // returns while the old objects are still in place.
    try {
        json doc;
        try {
            doc = json::parse(text);
        } catch (const json::parse_error& e) {
            throw BuildError{std::string(source) + ": malformed JSON: " + cleanWhat(e.what())};
        }
        if (!doc.is_object())
            throw BuildError{std::string(source) + ": a scene file must be a JSON object"};
        for (const auto& [key, value] : doc.items()) {
            if (key != "objects")
                throw BuildError{std::string(source) + ": key \"" + key + "\" is not known"};
        }
        auto it = doc.find("objects");
        if (it == doc.end() || !it->is_array()) {
            throw BuildError{std::string(source) +
                             ": \"objects\" (an array of object nodes) is required"};
        }
        Builder builder(*this, source);
        size_t i = 0;
        for (const json& node : *it)
            builder.build(node, "", i++, nullptr, built);
    } catch (const BuildError& e) {
        return failed(e.message);
    }
    // The old objects go first when that is safe; from inside a hook they wait
    // for the frame's deferred point (lookups skip them already).
    for (SceneObject* r : std::vector<SceneObject*>(m_roots)) {
        if (!r->persistent())
            destroy(*r);
    }
    if (!insideHook())
        processDestroyed();
    return adopt(built, nullptr);
}

LoadResult Scene::instantiate(const json& node, Transform* parent, std::string_view source,
                              const AssetSource* assets) {
    assertMainThread();
    AssetSource::Scope assetScope(assets);
    // A null parent is allowed and makes the new object a scene root. A given one must be alive,
    // belong to this scene and be attached to it.
    if (parent &&
        (parent->destroyed() || &parent->scene() != this || !parent->sceneObject().attached())) {
        return failed(std::string(source) +
                      ": the parent to instantiate under is not in this scene");
    }
    Built built;
    try {
        Builder builder(*this, source);
        // The parent contributes only its path, for error messages; the builder gets a null
        // parent, so the live hierarchy stays unchanged until adopt() links the new root under it.
        builder.build(node, parent ? parent->sceneObject().path() : std::string(), 0, nullptr,
                      built);
    } catch (const BuildError& e) {
        return failed(e.message);
    }
    return adopt(built, parent);
}

LoadResult Scene::instantiateFile(const std::filesystem::path& file, Transform* parent) {
    std::string text, error;
    if (!readFile(file, text, error))
        return failed(error);
    json node;
    try {
        // Only malformed JSON is handled here. Valid JSON of the wrong shape, such as an array, is
        // rejected by the builder inside instantiate().
        node = json::parse(text);
    } catch (const json::parse_error& e) {
        return failed(file.string() + ": malformed JSON: " + cleanWhat(e.what()));
    }
    return instantiate(node, parent, file.string());
}

}  // namespace pc::scene

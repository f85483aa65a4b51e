/*
 * Keeps a set of bundles with their hashes and dependencies. The data arrives in two ways: build()
 * takes bundles with direct dependencies and works out the full lists, while parse() reads JSON in
 * the form serialize() writes and checks the lists it finds there. Both fill m_entries and
 * m_byName together, the map holding positions in the vector. BundleManifest answers queries from
 * that data and gives an empty result for an unknown bundle.
 */
#include "runtime/content/bundle_manifest.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "runtime/content/bundle_name.hpp"

namespace pc::content {

namespace {

using nlohmann::json;

// Carries the reason for a bad field up to the catch in parse(), which adds the bundle it belongs
// to.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The field must be present, but an empty array is fine and means no dependencies. Only the type
// of each element is checked here; parse() compares the names with the listed bundles later.
std::vector<std::string> nameList(const json& item, const char* field) {
    if (!item.contains(field))
        throw FieldError(fmt::format("field '{}': missing", field));
    const json& v = item[field];
    if (!v.is_array())
        throw FieldError(fmt::format("field '{}': expected an array", field));
    std::vector<std::string> out;
    for (const json& n : v) {
        if (!n.is_string()) {
            throw FieldError(fmt::format("field '{}': expected bundle names", field));
        }
        out.push_back(n.get<std::string>());
    }
    return out;
}

// Takes 64 digits, the text of 32 bytes. Upper case is refused, so a hash has a single spelling
// and can be compared as plain text.
bool isHashText(const std::string& s) {
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

std::optional<ManifestData> ManifestData::parse(std::string_view text, std::string_view bundleName,
                                                std::string& error) {
    std::string where = fmt::format("manifest of bundle '{}'", bundleName);
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = where + ": not a JSON object";
        return std::nullopt;
    }
    for (auto& [key, value] : doc.items()) {
        if (key != "bundles") {
            error = fmt::format("{}: field '{}': unknown", where, key);
            return std::nullopt;
        }
    }
    if (!doc.contains("bundles") || !doc["bundles"].is_array()) {
        error = where + ": field 'bundles': expected an array";
        return std::nullopt;
    }
    ManifestData m;
    size_t position = 0;
    for (const json& item : doc["bundles"]) {
        // Until the name is read, errors point to the bundle by its position, counted from 0.
        // After that the label is replaced by one with the name.
        std::string label = fmt::format("{}: bundle {}", where, position);
        try {
            if (!item.is_object())
                throw FieldError("expected an object");
            if (!item.contains("name") || !item["name"].is_string()) {
                throw FieldError("field 'name': expected a string");
            }
            ManifestEntry e;
            e.name = item["name"].get<std::string>();
            label = fmt::format("{}: bundle '{}'", where, e.name);
            if (std::string why = bundleNameError(e.name); !why.empty()) {
                throw FieldError("field 'name': the name " + why);
            }
            if (m.m_byName.count(e.name))
                throw FieldError("field 'name': listed twice");
            for (auto& [key, value] : item.items()) {
                if (key != "name" && key != "dependencies" && key != "allDependencies" &&
                    key != "hash") {
                    throw FieldError(fmt::format("field '{}': unknown", key));
                }
            }
            e.dependencies = nameList(item, "dependencies");
            e.allDependencies = nameList(item, "allDependencies");
            if (!item.contains("hash") || !item["hash"].is_string() ||
                !isHashText(item["hash"].get<std::string>())) {
                throw FieldError("field 'hash': expected 64 lower-case hex digits");
            }
            e.hash = item["hash"].get<std::string>();
            // The name is copied into the map, and the position taken, before the entry is moved
            // into the vector. Swapping the two lines would store an empty or changed name and a
            // position one too high.
            m.m_byName.emplace(e.name, m.m_entries.size());
            m.m_entries.push_back(std::move(e));
        } catch (const std::exception& ex) {
            error = fmt::format("{}: {}", label, ex.what());
            return std::nullopt;
        }
        ++position;
    }
    // Names must all be known before dependencies can be checked against them.
    for (const ManifestEntry& e : m.m_entries) {
        // Refuses a bundle that lists itself or a name that is not in the manifest. It writes the
        // error itself, so the caller only has to return.
        auto check = [&](const std::vector<std::string>& names, const char* field) {
            for (const std::string& n : names) {
                if (n == e.name || !m.m_byName.count(n)) {
                    error = fmt::format("{}: bundle '{}': field '{}': '{}' is {}", where, e.name,
                                        field, n, n == e.name ? "the bundle itself" : "not listed");
                    return false;
                }
            }
            return true;
        };
        if (!check(e.dependencies, "dependencies") ||
            !check(e.allDependencies, "allDependencies")) {
            return std::nullopt;
        }
        // Each direct dependency must also appear in the full list. With dependencies [B, C] and
        // allDependencies [C], the manifest is refused for missing B. The order of the full list
        // is kept as read.
        for (const std::string& d : e.dependencies) {
            if (std::find(e.allDependencies.begin(), e.allDependencies.end(), d) ==
                e.allDependencies.end()) {
                error = fmt::format(
                    "{}: bundle '{}': field 'allDependencies': misses direct "
                    "dependency '{}'",
                    where, e.name, d);
                return std::nullopt;
            }
        }
    }
    return m;
}

// Overwrites any allDependencies passed in. The hash is carried over as given, and parse() accepts
// the serialized result only if that hash is 64 lower-case hex digits.
std::optional<ManifestData> ManifestData::build(std::vector<ManifestEntry> entries,
                                                std::string& error) {
    ManifestData m;
    for (ManifestEntry& e : entries) {
        if (m.m_byName.count(e.name)) {
            error = fmt::format("bundle '{}' is listed twice", e.name);
            return std::nullopt;
        }
        m.m_byName.emplace(e.name, m.m_entries.size());
        m.m_entries.push_back(std::move(e));
    }
    // Every bundle gets its own fresh walk. The walk reads only the direct dependencies, so
    // replacing allDependencies of earlier bundles does not affect later ones.
    for (ManifestEntry& e : m.m_entries) {
        // order collects the result, done holds the bundles already in it, and path is the chain
        // from the starting bundle to the one being visited.
        std::vector<std::string> order;
        std::set<std::string> done;
        std::vector<std::string> path;
        // Depth-first walk that adds a bundle after everything it depends on. If A needs B and C,
        // and B needs C, visiting A goes to B, then C, giving C, B; the second C is skipped as
        // done. A is not in its own list. It is a std::function so that it can call itself.
        std::function<bool(const ManifestEntry&)> visit = [&](const ManifestEntry& b) -> bool {
            path.push_back(b.name);
            for (const std::string& d : b.dependencies) {
                auto it = m.m_byName.find(d);
                if (it == m.m_byName.end()) {
                    error = fmt::format("bundle '{}' depends on '{}', which is not a bundle",
                                        b.name, d);
                    return false;
                }
                // Without this test a cycle would recurse without end. A bundle that depends on
                // itself is caught as well, since its own name is already on the path.
                if (std::find(path.begin(), path.end(), d) != path.end()) {
                    std::string cycle;
                    // Starts at the repeated name, leaving out what led to it. With path A, B, C
                    // and C depending on B, the message reads "B -> C -> B".
                    for (auto p = std::find(path.begin(), path.end(), d); p != path.end(); ++p) {
                        cycle += *p + " -> ";
                    }
                    error = fmt::format("bundle dependencies form a cycle: {}{}", cycle, d);
                    return false;
                }
                if (done.count(d))
                    continue;
                if (!visit(m.m_entries[it->second]))
                    return false;
                done.insert(d);
                order.push_back(d);
            }
            // Taken off only on success. After a failure the whole build ends, so the leftover
            // path is not used again.
            path.pop_back();
            return true;
        };
        if (!visit(e))
            return std::nullopt;
        e.allDependencies = std::move(order);
    }
    return m;
}

// Uses exactly the four fields parse() accepts. Empty dependency lists are written as empty
// arrays, because parse() refuses a missing field.
std::string ManifestData::serialize() const {
    json bundles = json::array();
    for (const ManifestEntry& e : m_entries) {
        bundles.push_back({{"name", e.name},
                           {"dependencies", e.dependencies},
                           {"allDependencies", e.allDependencies},
                           {"hash", e.hash}});
    }
    return json{{"bundles", std::move(bundles)}}.dump();
}

const ManifestEntry* ManifestData::find(std::string_view name) const {
    // The pointer returned below points into m_entries and is valid only as long as this
    // ManifestData keeps its entries in place.
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : &m_entries[it->second];
}

// Names come out in manifest order, not sorted.
std::vector<std::string> BundleManifest::allBundles() const {
    std::vector<std::string> out;
    for (const ManifestEntry& e : m_data.entries())
        out.push_back(e.name);
    return out;
}

std::vector<std::string> BundleManifest::directDependencies(std::string_view bundle) const {
    const ManifestEntry* e = m_data.find(bundle);
    // An unknown bundle gives the same empty list as one without dependencies, so this result
    // cannot tell the two apart.
    return e ? e->dependencies : std::vector<std::string>{};
}

std::vector<std::string> BundleManifest::allDependencies(std::string_view bundle) const {
    const ManifestEntry* e = m_data.find(bundle);
    // For data made by build(), each name comes after the bundles it depends on, so the list can
    // be loaded from front to back.
    return e ? e->allDependencies : std::vector<std::string>{};
}

std::string BundleManifest::bundleHash(std::string_view bundle) const {
    const ManifestEntry* e = m_data.find(bundle);
    // A parsed manifest cannot hold an empty hash, so there an empty result means the bundle is
    // unknown.
    return e ? e->hash : std::string{};
}

}  // namespace pc::content

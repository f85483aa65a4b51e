/*
 * Gives scripts an ordered string-to-string dictionary with helper types for its entries, keys and
 * values. bindStringDict registers the helper classes first and then the dictionary, whose lambdas
 * forward to StringDict. What a script gets from Pairs, Keys or Values is a copy made at that
 * moment, so later changes to the dictionary do not reach it.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resources/lua/lua_resources.hpp"
#include "resources/util.hpp"
#include "runtime/bind/bind.hpp"

namespace pc::resources::lua {
namespace {

// One entry as a script sees it: both fields are bound read-only, and the object holds its own
// strings rather than pointing into a dictionary.
struct StringDictPair {
    std::string Key;
    std::string Value;
};

/// The map's keys or values in insertion order, taken when asked for.
template <bool Keys>
struct StringDictPart {
    std::vector<std::string> items;
    // Copies the chosen half of each entry and keeps no reference to dict, so the object may
    // outlive it.
    explicit StringDictPart(const StringDict& dict) {
        items.reserve(dict.size());
        for (const auto& [k, v] : dict)
            items.push_back(Keys ? k : v);
    }
};
using StringDictKeys = StringDictPart<true>;
using StringDictValues = StringDictPart<false>;

// Serves both as the script's New and as the maker of the elements in Pairs. The struct has no
// constructor, so it is built with braces and then moved into the shared object.
std::shared_ptr<StringDictPair> pair(std::string key, std::string value) {
    return std::make_shared<StringDictPair>(StringDictPair{std::move(key), std::move(value)});
}

template <bool Keys>
void bindPart(bind::ModuleBuilder& module, std::string_view name) {
    using Part = StringDictPart<Keys>;
    module.beginClass<Part>(name)
        .readOnly("Count", [](const Part& p) { return static_cast<int>(p.items.size()); })
        .method("ToTable", [](const Part& p) { return p.items; })
        .toString([](const Part& p) {
            return std::string(Keys ? "StringDictKeys(" : "StringDictValues(") +
                   std::to_string(p.items.size()) + ")";
        });
}

}  // namespace

void bindStringDict(bind::ModuleBuilder& module) {
    module.beginClass<StringDictPair>("StringDictPair")
        .readOnly("Key", [](const StringDictPair& p) { return p.Key; })
        .readOnly("Value", [](const StringDictPair& p) { return p.Value; })
        .staticFunction("New", &pair)
        .toString([](const StringDictPair& p) { return "[" + p.Key + ", " + p.Value + "]"; });
    bindPart<true>(module, "StringDictKeys");
    bindPart<false>(module, "StringDictValues");

    module.beginClass<StringDict>("StringDict")
        .constructor<>()
        .method("Add",
                [](StringDict& d, std::string key, std::string value) {
                    // Tested before set, because the Set binding hands an existing key to the same
                    // call without complaint. The message still needs the key, so it is moved only
                    // afterwards.
                    if (d.contains(key))
                        throw bind::ScriptError("StringDict already has the key '" + key + "'");
                    d.set(std::move(key), std::move(value));
                })
        .method("Set", [](StringDict& d, std::string key,
                          std::string value) { d.set(std::move(key), std::move(value)); })
        .method("Get",
                [](const StringDict& d, std::string_view key) -> std::optional<std::string> {
                    const std::string* v = d.find(key);
                    // A present but empty text still gives a filled optional, so it stays distinct
                    // from an absent key.
                    return v ? std::optional<std::string>(*v) : std::nullopt;
                })
        .method("ContainsKey",
                [](const StringDict& d, std::string_view key) { return d.contains(key); })
        .method("Remove", [](StringDict& d, std::string_view key) { return d.remove(key); })
        .method("Clear", [](StringDict& d) { d.clear(); })
        .readOnly("Count", [](const StringDict& d) { return static_cast<int>(d.size()); })
        .method("Pairs",
                [](const StringDict& d) {
                    std::vector<std::shared_ptr<StringDictPair>> out;
                    out.reserve(d.size());
                    for (const auto& [k, v] : d)
                        out.push_back(pair(k, v));
                    return out;
                })
        .readOnly("Keys", [](const StringDict& d) { return std::make_shared<StringDictKeys>(d); })
        .readOnly("Values",
                  [](const StringDict& d) { return std::make_shared<StringDictValues>(d); })
        .toString(
            [](const StringDict& d) { return "StringDict(" + std::to_string(d.size()) + ")"; });
}

}  // namespace pc::resources::lua

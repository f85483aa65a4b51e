#include "runtime/scene/asset_source.hpp"

#include <fmt/format.h>

namespace pc::scene {

namespace {
const AssetSource* g_fallback = nullptr;
const AssetSource* g_current = nullptr;
bool g_currentSet = false;
}  // namespace

Object* AssetSource::findNamed(std::string_view text, const TypeInfo& type, std::string& why) {
    const size_t at = text.find('@');
    std::string_view bundle =
        at == std::string_view::npos ? std::string_view{} : text.substr(0, at);
    std::string_view name = at == std::string_view::npos ? text : text.substr(at + 1);
    if (name.empty() || (at != std::string_view::npos && bundle.empty())) {
        why = fmt::format("\"{}\" names no {}", text, type.name);
        return nullptr;
    }
    const AssetSource* source = current();
    std::string reason = "no bundles are known here";
    Object* found = source ? source->find(bundle, name, type, reason) : nullptr;
    if (!found)
        why = fmt::format("no {} \"{}\" ({})", type.name, text, reason);
    return found;
}

const AssetSource* AssetSource::current() {
    return g_currentSet && g_current ? g_current : g_fallback;
}

void AssetSource::setFallback(const AssetSource* source) {
    g_fallback = source;
}

AssetSource::Scope::Scope(const AssetSource* source)
    : m_previous(g_current), m_previousSet(g_currentSet) {
    g_current = source;
    g_currentSet = true;
}

AssetSource::Scope::~Scope() {
    g_current = m_previous;
    g_currentSet = m_previousSet;
}

}  // namespace pc::scene

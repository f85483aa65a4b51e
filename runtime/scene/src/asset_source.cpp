/*
 * Keeps the asset source of the load in progress in nested scopes over one process-wide fallback;
 * a scope given nullptr hides the outer source, so current() answers the fallback until that scope
 * ends.
 */
#include "runtime/scene/asset_source.hpp"

namespace pc::scene {

namespace {
const AssetSource* g_fallback = nullptr;
const AssetSource* g_current = nullptr;
bool g_currentSet = false;
}  // namespace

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

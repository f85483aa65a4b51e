#include "runtime/scene/object.hpp"

#include <atomic>

namespace pc::scene {

namespace {
// Ids are never reused, so a stale id never names a newer object.
std::atomic<uint64_t> g_nextId{1};
}  // namespace

Object::Object() : Object(std::string()) {}

Object::Object(std::string name)
    : m_id(g_nextId.fetch_add(1, std::memory_order_relaxed)),
      m_name(std::move(name)),
      m_live(std::make_shared<detail::Liveness>()) {
    m_live->target = this;
}

Object::~Object() {
    m_live->target = nullptr;
}

}  // namespace pc::scene

// Stand-in for the scene library's Object definitions, used only while that
// library is not part of the build.
#include <atomic>

#include "runtime/scene/object.hpp"

namespace pc::scene {
namespace {
std::atomic<uint64_t> g_nextId{1};
}
Object::Object() : Object(std::string()) {}
Object::Object(std::string name)
    : m_id(g_nextId++), m_name(std::move(name)), m_live(std::make_shared<detail::Liveness>()) {
    m_live->target = this;
}
Object::~Object() {
    m_live->target = nullptr;
}
}  // namespace pc::scene

#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pc::resources {

/// A map from text keys that iterates in insertion order: uploads send their
/// fields in the order the scripts added them. Replacing a value keeps its
/// place; removing a key closes the gap. Not thread-safe (main thread).
template <class V>
class OrderedDict {
  public:
    using Entry = std::pair<std::string, V>;

    /// Sets the value of `key`, appending a new key at the end.
    void set(std::string key, V value) {
        if (auto it = m_index.find(key); it != m_index.end()) {
            m_entries[it->second].second = std::move(value);
            return;
        }
        m_index.emplace(key, m_entries.size());
        m_entries.emplace_back(std::move(key), std::move(value));
    }
    /// The value of `key`, or nullptr. The pointer lives until the next change.
    const V* find(std::string_view key) const {
        auto it = m_index.find(std::string(key));
        return it == m_index.end() ? nullptr : &m_entries[it->second].second;
    }
    V* find(std::string_view key) {
        auto it = m_index.find(std::string(key));
        return it == m_index.end() ? nullptr : &m_entries[it->second].second;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    /// Removes `key`; false when it was absent.
    bool remove(std::string_view key) {
        auto it = m_index.find(std::string(key));
        if (it == m_index.end())
            return false;
        const size_t at = it->second;
        m_index.erase(it);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& [k, i] : m_index) {
            if (i > at)
                --i;
        }
        return true;
    }
    void clear() {
        m_entries.clear();
        m_index.clear();
    }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    /// Entries in insertion order.
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

  private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};

}  // namespace pc::resources

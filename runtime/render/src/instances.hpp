#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pc::render {

/// Every live object of one kind (cameras, renderers) in creation order, with
/// a serial number for ties drawn in that order. Main thread only.
template <class T>
class Instances {
  public:
    /// Adds `object` last; returns its serial.
    static uint64_t add(T* object) {
        list().push_back(object);
        return nextSerial()++;
    }
    static void remove(T* object) {
        auto& l = list();
        l.erase(std::remove(l.begin(), l.end(), object), l.end());
    }
    static std::vector<T*>& list() {
        static std::vector<T*> objects;
        return objects;
    }

  private:
    static uint64_t& nextSerial() {
        static uint64_t serial = 1;
        return serial;
    }
};

}  // namespace pc::render

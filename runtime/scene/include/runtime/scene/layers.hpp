#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::scene {

/// The 32 named object layers. Layer 0 is "Default" and layer 5 "UI"; the
/// others are unnamed until the content names them. Main thread only.
class Layers {
  public:
    static constexpr int kCount = 32;
    static constexpr int kDefault = 0;

    /// The layer's name, "" for an unnamed or out-of-range layer.
    static std::string name(int layer);
    /// The layer named `name`, if any (exact match).
    static std::optional<int> index(std::string_view name);
    /// Names a layer (for content that defines its own). False when out of
    /// range, for layer 0, or when another layer already has the name.
    static bool setName(int layer, std::string name);
    /// Back to the built-in names (tests).
    static void reset();
};

}  // namespace pc::scene

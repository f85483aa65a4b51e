/*
 * Translates between key codes and their text names through one constant table, which both lookups
 * read from front to back. Code to name compares exactly, while name to code ignores case. A miss
 * comes back as an empty view or an empty optional, not as an error. Nothing here changes after
 * compile time, so the calls need no order.
 */
#include "runtime/input/key_code.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pc::input {
namespace {

// The first match wins in both lookups, so a code or a name listed twice would hide its later row.
// KeyCode::None has no row, which is why its name comes back empty.
constexpr std::array kNames = {
    KeyName{"Backspace", KeyCode::Backspace},
    KeyName{"Tab", KeyCode::Tab},
    KeyName{"Return", KeyCode::Return},
    KeyName{"Escape", KeyCode::Escape},
    KeyName{"Space", KeyCode::Space},
    KeyName{"Digit0", KeyCode::Digit0},
    KeyName{"Digit1", KeyCode::Digit1},
    KeyName{"Digit2", KeyCode::Digit2},
    KeyName{"Digit3", KeyCode::Digit3},
    KeyName{"Digit4", KeyCode::Digit4},
    KeyName{"Digit5", KeyCode::Digit5},
    KeyName{"Digit6", KeyCode::Digit6},
    KeyName{"Digit7", KeyCode::Digit7},
    KeyName{"Digit8", KeyCode::Digit8},
    KeyName{"Digit9", KeyCode::Digit9},
    KeyName{"A", KeyCode::A},
    KeyName{"B", KeyCode::B},
    KeyName{"C", KeyCode::C},
    KeyName{"D", KeyCode::D},
    KeyName{"E", KeyCode::E},
    KeyName{"F", KeyCode::F},
    KeyName{"G", KeyCode::G},
    KeyName{"H", KeyCode::H},
    KeyName{"I", KeyCode::I},
    KeyName{"J", KeyCode::J},
    KeyName{"K", KeyCode::K},
    KeyName{"L", KeyCode::L},
    KeyName{"M", KeyCode::M},
    KeyName{"N", KeyCode::N},
    KeyName{"O", KeyCode::O},
    KeyName{"P", KeyCode::P},
    KeyName{"Q", KeyCode::Q},
    KeyName{"R", KeyCode::R},
    KeyName{"S", KeyCode::S},
    KeyName{"T", KeyCode::T},
    KeyName{"U", KeyCode::U},
    KeyName{"V", KeyCode::V},
    KeyName{"W", KeyCode::W},
    KeyName{"X", KeyCode::X},
    KeyName{"Y", KeyCode::Y},
    KeyName{"Z", KeyCode::Z},
    KeyName{"Delete", KeyCode::Delete},
    KeyName{"Up", KeyCode::Up},
    KeyName{"Down", KeyCode::Down},
    KeyName{"Left", KeyCode::Left},
    KeyName{"Right", KeyCode::Right},
    KeyName{"F1", KeyCode::F1},
    KeyName{"F2", KeyCode::F2},
    KeyName{"F3", KeyCode::F3},
    KeyName{"F4", KeyCode::F4},
    KeyName{"F5", KeyCode::F5},
    KeyName{"F6", KeyCode::F6},
    KeyName{"F7", KeyCode::F7},
    KeyName{"F8", KeyCode::F8},
    KeyName{"F9", KeyCode::F9},
    KeyName{"F10", KeyCode::F10},
    KeyName{"F11", KeyCode::F11},
    KeyName{"F12", KeyCode::F12},
    KeyName{"LeftShift", KeyCode::LeftShift},
    KeyName{"RightShift", KeyCode::RightShift},
    KeyName{"LeftCtrl", KeyCode::LeftCtrl},
    KeyName{"RightCtrl", KeyCode::RightCtrl},
    KeyName{"LeftAlt", KeyCode::LeftAlt},
    KeyName{"RightAlt", KeyCode::RightAlt},
};

// The lengths are compared first because this form of std::equal takes no end for b and would read
// past it when b is shorter. The check also keeps prefixes apart: "F1" does not match "f12".
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the casts to unsigned char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The span views static storage, so a caller may keep it for as long as the program runs.
std::span<const KeyName> keyNames() {
    return kNames;
}

std::string_view keyCodeName(KeyCode code) {
    for (const KeyName& k : kNames) {
        if (k.code == code)
            return k.name;
    }
    return {};
}

std::optional<KeyCode> parseKeyCode(std::string_view name) {
    for (const KeyName& k : kNames) {
        if (sameIgnoringCase(k.name, name))
            return k.code;
    }
    return std::nullopt;
}

}  // namespace pc::input

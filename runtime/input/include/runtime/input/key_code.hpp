#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace pc::input {

/// Keys by code. Our own numbering: printable keys take their upper-case
/// ASCII value, the others numbers of their own; scripts see them through the
/// KeyCode table and input files by name.
enum class KeyCode : int {
    None = 0,
    Backspace = 8,
    Tab = 9,
    Return = 13,
    Escape = 27,
    Space = 32,
    Digit0 = 48,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    A = 65,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Delete = 127,
    Up = 256,
    Down,
    Left,
    Right,
    F1 = 270,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    LeftShift = 290,
    RightShift,
    LeftCtrl,
    RightCtrl,
    LeftAlt,
    RightAlt,
};

/// Codes below this bound; used to size per-key state.
inline constexpr int kKeyCodeLimit = 296;

/// One named key.
struct KeyName {
    std::string_view name;
    KeyCode code;
};

/// Any thread. Every named key, in code order ("Backspace", ..., "A", ...).
std::span<const KeyName> keyNames();
/// Any thread. The key's name, or "" for None and codes without a name.
std::string_view keyCodeName(KeyCode code);
/// Any thread. The key of a name, case ignored; nothing for an unknown name.
std::optional<KeyCode> parseKeyCode(std::string_view name);

}  // namespace pc::input

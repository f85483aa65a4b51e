#pragma once

#include <fmt/format.h>

#include <string>

#include "runtime/input/input.hpp"

namespace pc::input::test {

/// A touch named `name` coming down, moving or lifting at (x, y).
inline Event down(const char* name, float x, float y) {
    return Event::touchEvent(name, TouchPhase::Began, {x, y});
}
inline Event move(const char* name, float x, float y) {
    return Event::touchEvent(name, TouchPhase::Moved, {x, y});
}
inline Event up(const char* name, float x, float y) {
    return Event::touchEvent(name, TouchPhase::Ended, {x, y});
}

inline char phaseLetter(TouchPhase p) {
    switch (p) {
        case TouchPhase::Began:
            return 'B';
        case TouchPhase::Moved:
            return 'M';
        case TouchPhase::Stationary:
            return 'S';
        case TouchPhase::Ended:
            return 'E';
        case TouchPhase::Cancelled:
            return 'C';
    }
    return '?';
}

/// The touches as "<id><phase>(x,y)", a move with "+(dx,dy)", then the
/// primary button's flags: "v" went down, "h" held, "^" went up.
inline std::string touchText(const Input& in) {
    std::string out;
    for (const Touch& t : in.touches()) {
        if (!out.empty())
            out += ' ';
        out +=
            fmt::format("{}{}({:g},{:g})", t.id, phaseLetter(t.phase), t.position.x, t.position.y);
        if (t.phase == TouchPhase::Moved || t.delta.x != 0 || t.delta.y != 0)
            out += fmt::format("+({:g},{:g})", t.delta.x, t.delta.y);
    }
    std::string flags;
    if (in.mouseButtonWentDown(0))
        flags += 'v';
    if (in.mouseButtonHeld(0))
        flags += 'h';
    if (in.mouseButtonWentUp(0))
        flags += '^';
    if (!flags.empty())
        out += (out.empty() ? "" : " ") + flags;
    return out.empty() ? "-" : out;
}

}  // namespace pc::input::test

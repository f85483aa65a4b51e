#include "devserver/fault.hpp"

#include <fmt/format.h>

#include <array>

namespace pc::devserver {

namespace {

struct Named {
    Fault fault;
    std::string_view name;
};

constexpr std::array<Named, 8> kNames{{
    {Fault::None, "none"},
    {Fault::CloseMidFrame, "close-mid-frame"},
    {Fault::OversizeLength, "oversize-length"},
    {Fault::Reset, "reset"},
    {Fault::GzipBomb, "gzip-bomb"},
    {Fault::Garbage, "garbage"},
    {Fault::Slow, "slow"},
    {Fault::Silent, "silent"},
}};

// Kept apart from kNames, so a new mode goes into both tables: this one decides what allFaults()
// offers, the other what can be parsed.
constexpr std::array<Fault, 8> kAll{Fault::None,  Fault::CloseMidFrame, Fault::OversizeLength,
                                    Fault::Reset, Fault::GzipBomb,      Fault::Garbage,
                                    Fault::Slow,  Fault::Silent};

}  // namespace

std::string_view faultName(Fault fault) {
    for (const Named& n : kNames)
        if (n.fault == fault)
            return n.name;
    return "unknown";
}

bool parseFault(std::string_view text, Fault& out) {
    for (const Named& n : kNames) {
        if (n.name == text) {
            out = n.fault;
            return true;
        }
    }
    return false;
}

bool parseFaultList(std::string_view text, std::vector<Fault>& out, std::string& error) {
    std::vector<Fault> parsed;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        Fault f{};
        if (!parseFault(item, f)) {
            error = fmt::format("'{}' is not a fault mode", item);
            return false;
        }
        parsed.push_back(f);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    out = std::move(parsed);
    return true;
}

std::span<const Fault> allFaults() {
    return kAll;
}

}  // namespace pc::devserver

/*
 * Checks how a list of network interfaces is reduced to two answers, available and wifi, and how
 * the list and its wireless marks are read from the system.
 */
#include "resources/network_state.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pc::resources {
namespace {

TEST(NetworkState, OnlyNonLoopbackInterfacesThatAreUpCount) {
    struct Case {
        std::vector<InterfaceInfo> interfaces;
        bool available, wifi;
    };
    // After the name, the flags stand for up, loopback and wireless, in that order.
    const InterfaceInfo lo{"lo", true, true, false};
    const InterfaceInfo ethUp{"eth0", true, false, false};
    const InterfaceInfo ethDown{"eth0", false, false, false};
    const InterfaceInfo wlanUp{"wlan0", true, false, true};
    const InterfaceInfo wlanDown{"wlan0", false, false, true};
    // An interface that is down adds nothing: {ethUp, wlanDown} is available through eth0 but is
    // not wifi.
    const Case cases[] = {
        {{}, false, false},         {{lo}, false, false},       {{lo, ethDown}, false, false},
        {{lo, ethUp}, true, false}, {{lo, wlanUp}, true, true}, {{ethUp, wlanDown}, true, false},
        {{wlanDown}, false, false},
    };
    for (const Case& c : cases) {
        const NetworkState s = summarizeInterfaces(c.interfaces);
        EXPECT_EQ(s.available, c.available) << c.interfaces.size();
        EXPECT_EQ(s.wifi, c.wifi) << c.interfaces.size();
    }
}

TEST(NetworkState, WirelessInterfacesAreMarkedInTheSystemTree) {
    testing::TempDir sys;
    // The placeholder file makes the directory wlan0/wireless exist; eth0 gets a directory without
    // one.
    sys.write("wlan0/wireless/.keep", "");
    sys.write("eth0/address", "00:00:00:00:00:00");
    EXPECT_TRUE(isWirelessInterface(sys.path(), "wlan0"));
    EXPECT_FALSE(isWirelessInterface(sys.path(), "eth0"));
    EXPECT_FALSE(isWirelessInterface(sys.path(), "missing"));
    EXPECT_FALSE(isWirelessInterface(sys.path() / "eth0", ".."));
}

TEST(NetworkState, TheSystemListHasTheLoopbackInterface) {
    const auto list = listInterfaces();
    auto lo =
        std::find_if(list.begin(), list.end(), [](const InterfaceInfo& i) { return i.loopback; });
    // Stops here when nothing was found, because the iterator is dereferenced next.
    ASSERT_NE(lo, list.end());
    EXPECT_FALSE(lo->wireless);
    // Names appear once though the system lists one entry per address family.
    for (const InterfaceInfo& i : list) {
        // The count includes the entry itself, so exactly 1 means no duplicate.
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [&](const InterfaceInfo& o) { return o.name == i.name; }),
                  1);
    }
}

}  // namespace
}  // namespace pc::resources

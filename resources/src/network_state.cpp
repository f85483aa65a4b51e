/*
 * Enumerates the host's network interfaces with getifaddrs and reduces them to two flags,
 * available and wifi. listInterfaces builds one record per interface name, probing sysfs once for
 * each, and summarizeInterfaces folds those records without querying the system.
 */
#include "resources/network_state.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <system_error>

namespace pc::resources {

bool isWirelessInterface(const std::filesystem::path& sysClassNet, const std::string& name) {
    // Names come from the kernel's own list, but keep them from walking the tree.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    std::error_code ec;
    // With the error_code overload a failed lookup yields false instead of throwing, so it counts
    // as not wireless.
    return std::filesystem::exists(sysClassNet / name / "wireless", ec);
}

std::vector<InterfaceInfo> listInterfaces(const std::filesystem::path& sysClassNet) {
    std::vector<InterfaceInfo> out;
    ifaddrs* list = nullptr;
    // A failed query looks to the caller like a host with no interfaces.
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name)
            continue;
        const std::string name = it->ifa_name;
        // getifaddrs gives one entry per address family; merge them by name.
        auto found = std::find_if(out.begin(), out.end(),
                                  [&](const InterfaceInfo& i) { return i.name == name; });
        if (found == out.end()) {
            out.push_back(
                InterfaceInfo{name, false, false, isWirelessInterface(sysClassNet, name)});
            // push_back may reallocate and invalidate found, so it is taken again.
            found = out.end() - 1;
        }
        found->up = found->up || (it->ifa_flags & IFF_UP) != 0;
        found->loopback = found->loopback || (it->ifa_flags & IFF_LOOPBACK) != 0;
    }
    freeifaddrs(list);
    return out;
}

NetworkState summarizeInterfaces(const std::vector<InterfaceInfo>& interfaces) {
    NetworkState state;
    for (const InterfaceInfo& i : interfaces) {
        // With only lo up, available stays false.
        if (!i.up || i.loopback)
            continue;
        state.available = true;
        // With eth0 and wlan0 both up, wifi is still true.
        state.wifi = state.wifi || i.wireless;
    }
    return state;
}

}  // namespace pc::resources

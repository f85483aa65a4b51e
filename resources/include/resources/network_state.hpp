#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pc::resources {

/// One network interface as the system lists it.
struct InterfaceInfo {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool wireless = false;
};

/// Reachability as the scripts see it.
struct NetworkState {
    /// An interface other than loopback is up.
    bool available = false;
    /// One such interface is wireless.
    bool wifi = false;
};

/// Any thread. The system's interfaces (one entry per name); wireless ones
/// are those with a "wireless" entry under `sysClassNet`/<name>.
std::vector<InterfaceInfo> listInterfaces(
    const std::filesystem::path& sysClassNet = "/sys/class/net");

/// Any thread. Whether `name` has a "wireless" entry under `sysClassNet`.
bool isWirelessInterface(const std::filesystem::path& sysClassNet, const std::string& name);

/// Any thread. The reachability that a list of interfaces gives.
NetworkState summarizeInterfaces(const std::vector<InterfaceInfo>& interfaces);

}  // namespace pc::resources

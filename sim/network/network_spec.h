// The network side of a machine description: whether the network tool
// "xcnet_tool" is installed (top-level "xcnet_tool") and what it answers for
// each card ("network" of a card). Read by the machine parser (which refuses
// a malformed section), the fixture builder (which installs the tool) and
// the simulated tool itself. Format: sim/README.md, "The network tool".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tamrix::sim {

// A RoCE counter: start + per_second x whole seconds of the monotonic clock,
// so that two reads some seconds apart see it grow when per_second > 0.
struct NetworkCounter {
    uint64_t start = 0;
    uint64_t perSecond = 0;
};

struct IpAddress {
    std::string address;
    std::string mask; // netmask (IPv4) or prefix length (IPv6)
};

// What the tool answers for one card; the defaults are a healthy card.
struct CardNetwork {
    int64_t rateMbps = 100000;                  // -shaping
    std::optional<IpAddress> ipv4;              // -ip
    std::optional<IpAddress> ipv6;              // -ip -inet6
    std::optional<std::string> netdetect;       // -netdetect
    std::optional<std::string> netdetect6;      // -netdetect -inet6
    bool tls = true;                            // -tls: a certificate is configured
    NetworkCounter txErrors, rxCnp;             // -stat
    std::map<std::string, std::string> outputs; // query -> verbatim output
    std::set<std::string> failing;              // queries answered with an error
    std::set<std::string> hanging;              // queries never answered (a child lingers too)
};

struct XcnetToolSpec {
    unsigned mode = 0755;
    std::optional<std::string> help; // verbatim "-h" output
};

struct NetworkDescription {
    std::optional<XcnetToolSpec> tool; // installed when set
    std::map<int, CardNetwork> cards;  // every card of the machine (id >= 0)
};

// The query names of "outputs", "fail" and "hang": shaping, ip, ip6, netdetect,
// netdetect6, stat, tls.
const std::set<std::string> &NetworkQueries();

// A card without a "network" section: 100000 Mbit/s, IPv4 192.168.<id>.199
// / 255.255.255.0, net-detect 192.168.<id>.1, no IPv6, a TLS certificate,
// counters standing at 0.
CardNetwork DefaultCardNetwork(int cardId);

// Reads the sections from a parsed description. Throws std::runtime_error
// naming the key at fault.
NetworkDescription ParseNetworkDescription(const nlohmann::ordered_json &root);

} // namespace tamrix::sim

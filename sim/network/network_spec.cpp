/*
 * Turns the network sections of a parsed machine description into a NetworkDescription, and
 * refuses malformed values with an exception that names their JSON path. ParseNetworkDescription
 * walks the root and passes each card's section to ParseCard, which starts from DefaultCardNetwork
 * and overwrites just the keys that are present. The small readers take a value and its path,
 * check the type and leave through Fail when it is wrong.
 */
#include "network_spec.h"

#include <algorithm>
#include <stdexcept>

namespace tamrix::sim {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

// Refuses unknown keys, so that a misspelt one does not quietly leave a default in place.
void CheckKeys(const Json &obj, const std::string &where, std::initializer_list<const char *> known)
{
    if (!obj.is_object()) Fail(where, "expected an object");
    for (const auto &item : obj.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return item.key() == k; })) {
            Fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
}

std::string Text(const Json &j, const std::string &where)
{
    if (!j.is_string()) Fail(where, "expected a text, got " + j.dump());
    return j.get<std::string>();
}

uint64_t Count(const Json &j, const std::string &where)
{
    // The JSON parser marks non-negative integers as unsigned, so -1 and 1.5 are both refused
    // here.
    if (!j.is_number_unsigned()) Fail(where, "expected a count, got " + j.dump());
    return j.get<uint64_t>();
}

std::optional<IpAddress> Address(const Json &j, const std::string &where, const char *maskKey)
{
    // An explicit null removes the default address, while a missing key keeps it, since ParseCard
    // then does not get here.
    if (j.is_null()) return std::nullopt;
    CheckKeys(j, where, {"address", maskKey});
    IpAddress ip;
    if (j.contains("address")) ip.address = Text(j["address"], where + ".address");
    if (j.contains(maskKey)) {
        const Json &mask = j[maskKey];
        // A number is accepted as well as a text: prefix length 64 becomes "64".
        ip.mask = mask.is_number_unsigned() ? std::to_string(mask.get<uint64_t>()) : Text(mask, where + "." + maskKey);
    }
    return ip;
}

std::optional<std::string> OptionalText(const Json &j, const std::string &where)
{
    if (j.is_null()) return std::nullopt;
    return Text(j, where);
}

NetworkCounter Counter(const Json &j, const std::string &where)
{
    NetworkCounter counter;
    // A bare number is short for a counter that stands still. Testing for any number sends -1 to
    // Count, whose message fits better than one asking for an object.
    if (j.is_number()) {
        counter.start = Count(j, where);
        return counter;
    }
    CheckKeys(j, where, {"start", "per_second"});
    if (j.contains("start")) counter.start = Count(j["start"], where + ".start");
    if (j.contains("per_second")) counter.perSecond = Count(j["per_second"], where + ".per_second");
    return counter;
}

std::string Query(const std::string &name, const std::string &where)
{
    if (NetworkQueries().count(name) == 0) Fail(where, "no query \"" + name + "\"");
    return name;
}

// The queries listed under `key` of j, if any ("fail", "hang").
std::set<std::string> QueryList(const Json &j, const std::string &where, const char *key)
{
    std::set<std::string> queries;
    if (!j.contains(key)) return queries;
    if (!j[key].is_array()) Fail(where, "expected an array of queries");
    for (const Json &name : j[key])
        queries.insert(Query(Text(name, where), where));
    return queries;
}

CardNetwork ParseCard(const Json &j, const std::string &where, int cardId)
{
    CheckKeys(j, where,
              {"rate_mbps", "ipv4", "ipv6", "netdetect", "netdetect6", "tls", "roce_tx_err_pkt_num",
               "roce_rx_cnp_pkt_num", "outputs", "fail", "hang"});
    CardNetwork card = DefaultCardNetwork(cardId);
    if (j.contains("rate_mbps")) {
        // Negative rates pass, unlike negative counters: the field is signed.
        if (!j["rate_mbps"].is_number_integer()) Fail(where + ".rate_mbps", "expected an integer");
        card.rateMbps = j["rate_mbps"].get<int64_t>();
    }
    // The section replaces the default address as a whole: giving the address alone leaves the
    // mask empty, not 255.255.255.0.
    if (j.contains("ipv4")) card.ipv4 = Address(j["ipv4"], where + ".ipv4", "netmask");
    if (j.contains("ipv6")) card.ipv6 = Address(j["ipv6"], where + ".ipv6", "prefix_length");
    if (j.contains("netdetect")) card.netdetect = OptionalText(j["netdetect"], where + ".netdetect");
    if (j.contains("netdetect6")) card.netdetect6 = OptionalText(j["netdetect6"], where + ".netdetect6");
    if (j.contains("tls")) {
        if (!j["tls"].is_boolean()) Fail(where + ".tls", "expected true or false");
        card.tls = j["tls"].get<bool>();
    }
    if (j.contains("roce_tx_err_pkt_num"))
        card.txErrors = Counter(j["roce_tx_err_pkt_num"], where + ".roce_tx_err_pkt_num");
    if (j.contains("roce_rx_cnp_pkt_num"))
        card.rxCnp = Counter(j["roce_rx_cnp_pkt_num"], where + ".roce_rx_cnp_pkt_num");
    if (j.contains("outputs")) {
        if (!j["outputs"].is_object()) Fail(where + ".outputs", "expected an object of queries");
        for (const auto &item : j["outputs"].items()) {
            const std::string w = where + ".outputs." + item.key();
            card.outputs[Query(item.key(), w)] = Text(item.value(), w);
        }
    }
    card.failing = QueryList(j, where + ".fail", "fail");
    card.hanging = QueryList(j, where + ".hang", "hang");
    return card;
}

} // namespace

const std::set<std::string> &NetworkQueries()
{
    static const std::set<std::string> kQueries = {"shaping", "ip", "ip6", "netdetect", "netdetect6", "stat", "tls"};
    return kQueries;
}

CardNetwork DefaultCardNetwork(int cardId)
{
    CardNetwork card;
    const std::string net = "192.168." + std::to_string(cardId) + ".";
    card.ipv4 = IpAddress{net + "199", "255.255.255.0"};
    card.netdetect = net + "1";
    return card;
}

NetworkDescription ParseNetworkDescription(const Json &root)
{
    NetworkDescription out;
    if (!root.is_object()) return out;
    if (root.contains("xcnet_tool")) {
        const Json &j = root["xcnet_tool"];
        CheckKeys(j, "xcnet_tool", {"mode", "help"});
        XcnetToolSpec tool;
        if (j.contains("mode")) {
            const std::string mode = Text(j["mode"], "xcnet_tool.mode");
            size_t used = 0;
            try {
                tool.mode = static_cast<unsigned>(std::stoul(mode, &used, 8));
            } catch (const std::exception &) {
                used = 0;
            }
            // stoul stops at the first character that is no octal digit: "0758" uses 3 of 4
            // characters and is refused, while "755" and "0755" both give 0755. An empty text
            // throws and arrives here with used = 0. The limit leaves the permission bits plus
            // setuid, setgid and sticky.
            if (used == 0 || used != mode.size() || tool.mode > 07777)
                Fail("xcnet_tool.mode", "expected an octal mode text");
        }
        if (j.contains("help")) tool.help = Text(j["help"], "xcnet_tool.help");
        // An empty section still installs the tool, with mode 0755.
        out.tool = tool;
    }
    if (!root.contains("cards") || !root["cards"].is_array()) return out;
    const Json &cards = root["cards"];
    for (size_t i = 0; i < cards.size(); ++i) {
        const Json &card = cards[i];
        // Cards without a usable id are passed over without an error, so their network section is
        // not checked.
        if (!card.is_object() || !card.contains("id") || !card["id"].is_number_integer()) continue;
        const int id = card["id"].get<int>();
        if (id < 0) continue;
        // The path uses the position in the array, the map uses the id; of two cards with the same
        // id the later one wins.
        const std::string where = "cards[" + std::to_string(i) + "].network";
        out.cards[id] = card.contains("network") ? ParseCard(card["network"], where, id) : DefaultCardNetwork(id);
    }
    return out;
}

} // namespace tamrix::sim

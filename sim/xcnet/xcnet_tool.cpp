// The simulated network tool "xcnet_tool": answers the driver tool's
// queries for a card from the machine description that TAMRIX_SIM_MACHINE
// names (top-level "xcnet_tool", each card's "network"; sim/README.md).
//
//   xcnet_tool -h
//   xcnet_tool -i <card> -shaping|-ip [-inet6]|-netdetect [-inet6]|-stat|-tls -g
//
// Every run appends one line to TAMRIX_SIM_TRACE when that is set:
//   <pid> 0 xcnet_tool("-i", "0", "-stat", "-g") = <exit status>
// and a query that hangs (with a child that lingers) when it starts:
//   <pid> 0 xcnet_tool("-i", "0", "-stat", "-g") = hang child=<child pid>
#include "tool_trace.h"

#include "network_spec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tamrix::sim::CardNetwork;
using tamrix::sim::NetworkCounter;
using tamrix::sim::TraceToolLine;

// Fallback for -h, printed when the machine description carries no help text of its own.
const char *const kHelp = "Usage: xcnet_tool -i <card id> <query> -g\n"
                          "Queries:\n"
                          "  -shaping            traffic shaping rate of the card's port\n"
                          "  -ip [-inet6]        IP address and mask of the port\n"
                          "  -netdetect [-inet6] net-detect address\n"
                          "  -stat               packet statistics\n"
                          "  -tls                TLS certificate state\n"
                          "Features: net_health, link, statistics\n";

// What Run decides and main carries out. Run builds it with positional braces such as {"", usage,
// 2}, so the order out, err, status, hang must stay as it is.
struct Answer {
    std::string out, err;
    int status = 0;
    // main tests this before it writes anything, so the other fields are ignored when it is set.
    bool hang = false; // never answers
};

// Used for runs that end. Hang writes its own line because it has no status to report.
void Trace(const std::vector<std::string> &args, int status)
{
    tamrix::sim::TraceToolRun("xcnet_tool", args, status);
}

// Each run is a new process, so growth comes from the monotonic clock and not from stored state.
// With start 100 and perSecond 5, a clock at 1000.9 s gives 100 + 5 * 1000 = 5100, and ten seconds
// later 5150.
uint64_t Value(const NetworkCounter &counter)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return counter.start + counter.perSecond * static_cast<uint64_t>(now.tv_sec);
}

// Run gets here only when the description neither hangs, fails nor fixes the query. A missing
// address yields empty output, still with exit status 0.
std::string Generate(const std::string &query, const CardNetwork &card)
{
    if (query == "shaping") return "port shaping rate: [" + std::to_string(card.rateMbps) + " Mbps]\n";
    if (query == "ip") return card.ipv4 ? "ipaddr:" + card.ipv4->address + "\nnetmask:" + card.ipv4->mask + "\n" : "";
    if (query == "ip6") {
        return card.ipv6 ? "ipv6_address:" + card.ipv6->address + "\nprefix_length:" + card.ipv6->mask + "\n" : "";
    }
    if (query == "netdetect") return card.netdetect ? "netdetect address: " + *card.netdetect + "\n" : "";
    if (query == "netdetect6") return card.netdetect6 ? "netdetect address: " + *card.netdetect6 + "\n" : "";
    if (query == "tls") {
        return card.tls ? "tls switch[1](0:disable, 1:enable), tls preconfigured[1], tls alarm time threshold[60]days\n"
                          "cert expiration: 2030-01-01\n"
                        : "No certificate found.\n";
    }
    // Needs no test of its own: QueryOf returns only names handled above, or "stat". Only the two
    // values taken from the card can change between runs.
    return "packet statistics:\n"
           "mac_tx_total_pkt_num:128934\n"
           "mac_rx_total_pkt_num:128871\n"
           "roce_rx_rc_pkt_num:64210\n"
           "roce_tx_err_pkt_num:" +
           std::to_string(Value(card.txErrors)) +
           "\n"
           "roce_cqe_num:64190\n"
           "roce_rx_cnp_pkt_num:" +
           std::to_string(Value(card.rxCnp)) +
           "\n"
           "roce_tx_cnp_pkt_num:0\n";
}

// The query named by the options between the card id and "-g", or "".
std::string QueryOf(const std::vector<std::string> &options)
{
    // Joining with single blanks lets a whole option list be compared at once, so order counts:
    // "-ip", "-inet6" matches, while "-inet6", "-ip" does not.
    const std::string joined = [&] {
        std::string text;
        for (const std::string &o : options)
            text += (text.empty() ? "" : " ") + o;
        return text;
    }();
    if (joined == "-shaping") return "shaping";
    if (joined == "-ip") return "ip";
    if (joined == "-ip -inet6") return "ip6";
    if (joined == "-netdetect") return "netdetect";
    if (joined == "-netdetect -inet6") return "netdetect6";
    if (joined == "-stat") return "stat";
    if (joined == "-tls") return "tls";
    return "";
}

// The description is loaded first, even for -h, because it may supply the help text. A malformed
// command line ends with status 2; an unreadable description, an unknown card or a failing query
// ends with 1.
Answer Run(const std::vector<std::string> &args)
{
    const char *machinePath = std::getenv("TAMRIX_SIM_MACHINE");
    tamrix::sim::NetworkDescription network;
    try {
        std::ifstream in(machinePath == nullptr ? "" : machinePath, std::ios::binary);
        if (!in) return {"", "xcnet_tool: no machine description\n", 1};
        std::ostringstream text;
        text << in.rdbuf();
        network = tamrix::sim::ParseNetworkDescription(
            nlohmann::ordered_json::parse(text.str(), nullptr, true, /*ignore_comments=*/true));
    } catch (const std::exception &e) {
        return {"", std::string("xcnet_tool: ") + e.what() + "\n", 1};
    }
    if (args.size() == 1 && args[0] == "-h") {
        return {network.tool && network.tool->help ? *network.tool->help : kHelp, "", 0};
    }
    const std::string usage = "xcnet_tool: unknown command line; see xcnet_tool -h\n";
    // The shortest valid line is "-i 0 -stat -g", four arguments. The size test comes first
    // because the others index into args.
    if (args.size() < 4 || args[0] != "-i" || args.back() != "-g") return {"", usage, 2};
    char *end = nullptr;
    const long cardId = std::strtol(args[1].c_str(), &end, 10);
    // For "3x" strtol stops at the x, so *end is not the terminator. An empty argument would pass
    // that test and is caught separately.
    if (args[1].empty() || *end != '\0') return {"", usage, 2};
    const std::string query = QueryOf(std::vector<std::string>(args.begin() + 2, args.end() - 1));
    if (query.empty()) return {"", usage, 2};
    const auto card = network.cards.find(static_cast<int>(cardId));
    if (card == network.cards.end()) return {"", "xcnet_tool: card " + args[1] + " does not exist\n", 1};
    // Hanging is tested before failing, so a query listed under both hangs.
    if (card->second.hanging.count(query) != 0) return {"", "", 0, true};
    if (card->second.failing.count(query) != 0) {
        return {"", "xcnet_tool: the " + query + " query failed on card " + args[1] + "\n", 1};
    }
    // A fixed output replaces the generated one and is printed as it stands, with no newline
    // added.
    const auto fixed = card->second.outputs.find(query);
    if (fixed != card->second.outputs.end()) return {fixed->second, "", 0};
    return {Generate(query, card->second), "", 0};
}

} // namespace

// A query that never ends: a child that holds the output open lingers as
// well, as a tool's helper might. Both are traced ("hang child=<pid>").
[[noreturn]] void Hang(const std::vector<std::string> &args)
{
    // The child inherits stdout and stderr, so a reader waiting for end of file keeps waiting even
    // after the parent is killed.
    const pid_t child = fork();
    if (child == 0) {
        for (;;)
            pause();
    }
    TraceToolLine("xcnet_tool", args, "hang child=" + std::to_string(child));
    // pause returns once a signal handler has run; the loop keeps the promise of [[noreturn]].
    for (;;)
        pause();
}

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Answer answer = Run(args);
    if (answer.hang) Hang(args);
    std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
    // stdout is flushed before stderr is written, so the order holds when both go to the same
    // place.
    std::fflush(stdout);
    std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
    Trace(args, answer.status);
    return answer.status;
}

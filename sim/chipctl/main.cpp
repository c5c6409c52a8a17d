// The simulated system management tool "/usr/local/sbin/chipctl": answers
// "info -t memory -i <card> -c 0" from the "chipctl" section of that card in
// the machine description named by TAMRIX_SIM_MACHINE, and appends one line
// to the call trace (TAMRIX_SIM_TRACE) when there is one:
//
//   <pid> 0 chipctl("info", "-t", "memory", "-i", "0", "-c", "0") = <exit status>
//
// Any other command line, an unreadable description, an unknown card or a
// card without the section is an error on standard error (exit status 2 for
// the command line, else 1) with nothing on standard output.
#include "tool_trace.h"

#include "chipctl_spec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

void Trace(const std::vector<std::string> &args, int status)
{
    tamrix::sim::TraceToolRun("chipctl", args, status);
}

int Fail(const std::vector<std::string> &args, int status, const std::string &message)
{
    std::fprintf(stderr, "chipctl: %s\n", message.c_str());
    Trace(args, status);
    return status;
}

bool ToCardId(const std::string &text, int &id)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    id = std::atoi(text.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int cardId = -1;
    if (args.size() != 7 || args[0] != "info" || args[1] != "-t" || args[2] != "memory" || args[3] != "-i" ||
        !ToCardId(args[4], cardId) || args[5] != "-c" || args[6] != "0") {
        return Fail(args, 2, "usage: chipctl info -t memory -i <card id> -c 0");
    }
    const char *machine = std::getenv("TAMRIX_SIM_MACHINE");
    if (machine == nullptr || *machine == '\0') return Fail(args, 1, "no machine description");
    std::ifstream in(machine, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const Json root = Json::parse(text.str(), nullptr, true, /*ignore_comments=*/true);
        const auto cards = root.find("cards");
        if (cards == root.end() || !cards->is_array()) return Fail(args, 1, "card " + args[4] + " does not exist");
        for (size_t i = 0; i < cards->size(); ++i) {
            const Json &card = (*cards)[i];
            const auto id = card.find("id");
            if (id == card.end() || !id->is_number_integer() || id->get<int>() != cardId) continue;
            const auto section = card.find("chipctl");
            if (section == card.end()) {
                return Fail(args, 1, "memory information of card " + args[4] + " is not available");
            }
            const tamrix::sim::ChipctlSpec spec =
                tamrix::sim::ParseChipctlSpec(*section, "cards[" + std::to_string(i) + "].chipctl");
            const std::string report = tamrix::sim::ChipctlMemoryReport(spec, cardId);
            std::fwrite(report.data(), 1, report.size(), stdout);
            std::fflush(stdout);
            Trace(args, spec.exitStatus);
            return spec.exitStatus;
        }
    } catch (const std::exception &e) {
        return Fail(args, 1, e.what());
    }
    return Fail(args, 1, "card " + args[4] + " does not exist");
}

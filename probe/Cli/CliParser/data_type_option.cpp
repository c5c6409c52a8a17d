/*
 * Translates data-type words to codes and back through one shared table, and reads and checks the
 * "type" option with it. The reader only fetches the text; whether the word is allowed is judged
 * separately against the caller's set of codes.
 */
#include "Cli/CliParser/data_type_option.h"

#include <map>
#include <vector>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliParser/option_reader.h"
#include "Utils/utils.h"
#include "Common/log.h"

namespace cliparse {

namespace {

// The data-type words and their codes, in alphabetical order.
const std::map<std::string, uint32_t>& DataTypeCodes()
{
    // The map sorts by word, whatever order the entries are written in: bf16, fp16, fp32, hf32,
    // int8.
    static const std::map<std::string, uint32_t> codes = {
        {"fp16", TPB_DATA_TYPE_FP16}, {"bf16", TPB_DATA_TYPE_BF16}, {"int8", TPB_DATA_TYPE_INT8},
        {"fp32", TPB_DATA_TYPE_FP32}, {"hf32", TPB_DATA_TYPE_HF32},
    };
    return codes;
}

} // namespace

uint32_t GetDataTypeCode(const std::string& text)
{
    const auto found = DataTypeCodes().find(text);
    return found == DataTypeCodes().end() ? UNKNOWN_DATA_TYPE : found->second;
}

std::string DataTypeWords(const std::set<uint32_t>& allowed)
{
    std::vector<std::string> words;
    for (const auto& entry : DataTypeCodes()) {
        // A code in the allowed set that has no word in the table adds nothing to the list.
        if (allowed.count(entry.second) != 0) {
            words.push_back(entry.first);
        }
    }
    return JoinWords(words, " or ");
}

bool ReadExecuteTypeOption(const boost::program_options::variables_map& options, std::string& text)
{
    // The default must be stored first: GetOptionValue leaves the text untouched when the option
    // is absent.
    text = "fp16";
    if (!GetOptionValue(options, "type", text)) {
        TLOG_NAMED(Common::LEVEL_INFO, "DoCheckOptExcuteType") << "fail to assign execute type.";
        return false;
    }
    return true;
}

bool CheckExecuteTypeRange(const std::string& text, const std::set<uint32_t>& allowed)
{
    // An unknown word becomes UNKNOWN_DATA_TYPE, so it is refused as long as the allowed set does
    // not hold that code.
    if (allowed.count(GetDataTypeCode(text)) != 0) {
        return true;
    }
    TLOG_NAMED(Common::LEVEL_INFO, "DoCheckOptExcuteTypeRange")
        << "execute type(" << text << ") is not in allowed range.";
    TLOG_NAMED(Common::LEVEL_INFO, "DoCheckOptExcuteType") << "execute type is out of range.";
    return false;
}

} // namespace cliparse

// The "type" option of the flops and power commands: the data type of the
// operator kernels, one of the words "fp16", "bf16", "int8", "fp32", "hf32"
// (compared exactly), and its checks.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/program_options/variables_map.hpp>

namespace cliparse {

// The code of a data type the tool does not know.
constexpr uint32_t UNKNOWN_DATA_TYPE = 5;

// The TpbDataType code of a data-type word; 5 for any other text.
uint32_t GetDataTypeCode(const std::string& text);

// The "type" option's text into `text` ("fp16" when the option is absent).
// False after the INFO record "fail to assign execute type." of
// DoCheckOptExcuteType.
bool ReadExecuteTypeOption(const boost::program_options::variables_map& options, std::string& text);

// Whether `text` is the word of one of the allowed data types; otherwise the
// INFO records "execute type(<text>) is not in allowed range." of
// DoCheckOptExcuteTypeRange and "execute type is out of range." of
// DoCheckOptExcuteType, and false.
bool CheckExecuteTypeRange(const std::string& text, const std::set<uint32_t>& allowed);

// The words of the allowed data types in alphabetical order, the last two
// joined by "or": "bf16, fp16 or int8".
std::string DataTypeWords(const std::set<uint32_t>& allowed);

} // namespace cliparse

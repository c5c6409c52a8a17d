// Work and output of the flops command: checks that the card offers the data
// type, runs the test of one device through the flops service and prints the
// result as a one-row text table or as one JSON document under
// "computing_power".
#pragma once

#include <cstdint>
#include <string>

#include "Component/Capbility/flops_records.h"

// Runs the test of param and prints its result in the output format: 0, or
// the program code of the failure after its message was printed (3 for a
// data type the card does not offer).
int CliTestFlopsProc(const FlopsTestParam& param);

// The text table: 98-dash lines and a three-decimal power on the 520 chip
// (chip type 0), else 89-dash lines and a power of up to 9 significant digits.
void CliOutputFlopsResult(int chipType, const TpbFlopsResult& result, int dataType);

// The JSON document, followed by a newline; false when it could not be
// made, with the error document of PrintJsonText in its place.
bool CliOutputFlopsResultJson(const TpbFlopsResult& result, int dataType);

// "%ld" of value with "," before every group of three digits from the right.
std::string AddThousandsSeparators(int64_t value);

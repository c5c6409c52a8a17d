// Output of the compatible command: fixed-width tables or one JSON document
// of a filled TpbCompatibilityInfo.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "Business/CompatibleCheck/tpb_compat_records.h"

// Status code -> upper-case name ("OK", "INCOMPATIBLE PACKAGE", "NA", ...).
// Code 7 has no name: a component with it is left out of both outputs.
const std::map<int32_t, std::string>& GetCompatStatusName();

// The "System Information" and "Compatibility Check Result" tables.
void CliCompatTablePrint(const TpbCompatibilityInfo* info);

// Appends {"dependencies", "innerversion", "package", "status", "version"}
// of the package to details (made an array when null) when its status has a
// name; appends nothing otherwise.
void AddCompatPackageJson(nlohmann::json& details, const TpbPackageInfo* package);

// The JSON form {"compatibility": {...}} with the warnings, indent 4.
// Returns false when the document could not be serialised (nothing but the
// serialiser's own message was printed).
bool CliCompatJsonPrint(const TpbCompatibilityInfo* info);

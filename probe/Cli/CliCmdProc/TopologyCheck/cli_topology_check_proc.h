// Output of the topology command: the NPU x NPU matrix with a CPU affinity
// column and a legend, or one JSON document.
#pragma once

#include "Business/TopologyCheck/tpb_topology_check.h"

// " X", "SYS", "PHB", "PIX", "QLNK" for the relation codes 0..4;
// "UNKNOWN" for every other code.
const char* GetLinkTypeName(int code);

// The legend of the text form.
void PrintTopoLegend();

// The text form: a header row of NPUs, one row per NPU with its relations
// and CPU affinity, an empty line and the legend.
void CliTopoMatrixPrint(const TpbTopoInfo* info);

// The JSON form {"topology": {"links": [...], "legend": {...}}} with the
// warnings, indent 4, keys in insertion order. Returns false when the
// document could not be serialised (nothing but the serialiser's own
// message was printed).
bool CliTopoJsonPrint(const TpbTopoInfo* info);

// What asmrep part tells a user whose qualifier names no part: the part
// qualifiers of the assembly that come closest to the one asked for, so a
// misspelt or wrongly capitalised qualifier is mended from the message.
// AsmrepPart.cpp calls it once the conversion found nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ZEMBStepAssemblyModel.h"

// At most `most` qualifiers of the model's parts (UTF-8), closest first:
// those equal to `asked` but for letter case, then by the fewest letters to
// change, add or remove, ignoring case; ties keep the model's order.
std::vector<std::string> AsmrepClosestQualifiers(const ZEMBStepAssemblyModel& model, const std::string& asked,
                                                 std::size_t most);

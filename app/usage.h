#pragma once

#include <string_view>

namespace freshen {

// The 22 lines of the usage text, without line ends.
extern const std::u16string_view kUsageLines[22];

// Writes the usage text, one console line per row.
void PrintUsage();

}  // namespace freshen

// Windows test support only: building a child's command line.
#pragma once

#include <string>

namespace freshen::test {

// Quotes one word so that CommandLineToArgvW gives it back unchanged.
std::u16string QuoteWord(const std::u16string& word);

}  // namespace freshen::test

/*
 * Splits a command line in one pass from left to right. SplitWindowsCommandLine takes the first
 * word by the program-name rules and passes the position it reached to SplitRest, which handles
 * backslashes and quotation marks. SplitWindowsArguments has no program name, so it starts
 * SplitRest at 0.
 */
#include "base/text/command_line.h"

namespace freshen {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Splits the words after the program name, from position i.
void SplitRest(std::u16string_view line, size_t i, std::vector<std::u16string>& words) {
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string word;
    bool quoted = false;
    while (i < line.size()) {
      char16_t c = line[i];
      if (IsBlank(c) && !quoted) break;
      if (c == u'\\') {
        // The whole run is counted first, because its meaning depends on what follows: three
        // backslashes and a quotation mark give one backslash and a literal mark.
        size_t count = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          word.append(count / 2, u'\\');
          if (count % 2 == 1) {
            word.push_back(u'"');
            ++i;
          }
          // An even count leaves the quotation mark to be handled as a delimiter below.
        } else {
          word.append(count, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Quoting stays on after a doubled mark, so "a""b" is the one word a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          word.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word.push_back(c);
      ++i;
    }
    // Pushed even when empty, so that "" counts as an argument.
    words.push_back(std::move(word));
  }
}

}  // namespace

std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  if (line.empty()) return words;
  size_t i = 0;
  std::u16string first;
  if (line[0] == u'"') {
    i = 1;
    while (i < line.size() && line[i] != u'"') first.push_back(line[i++]);
    if (i < line.size()) ++i;  // the closing quotation mark
  } else {
    while (i < line.size() && !IsBlank(line[i])) first.push_back(line[i++]);
  }
  words.push_back(std::move(first));
  // No blank is required after a closing quotation mark: "a"b gives the words a and b.
  SplitRest(line, i, words);
  return words;
}

std::vector<std::u16string> SplitWindowsArguments(std::u16string_view arguments) {
  std::vector<std::u16string> words;
  SplitRest(arguments, 0, words);
  return words;
}

}  // namespace freshen

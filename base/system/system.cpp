/*
 * The rules behind the system facts, worked out from the arguments alone without any system call,
 * so that each can be tested with made-up values on either platform. Input that no rule recognises
 * gives 0 or an empty string rather than an error.
 */
#include "base/system/system.h"

#include <vector>

namespace freshen {

uint16_t NativeMachineFromEntries(const uint32_t* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (entries[i] & 0x40000u) return static_cast<uint16_t>(entries[i] & 0xFFFFu);
  }
  return 0;
}

uint16_t MachineFromProcessorArchitecture(uint16_t architecture) {
  switch (architecture) {
    case 0:
      return 0x014C;
    case 9:
      return 0x8664;
    case 12:
      return 0xAA64;
    default:
      return 0;
  }
}

uint16_t MachineFromUnameMachine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return 0x8664;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return 0x014C;
  if (machine == "aarch64" || machine == "arm64") return 0xAA64;
  return 0;
}

std::u16string LocaleNameFromEnvironment(const char* lc_all, const char* lc_messages,
                                         const char* lang) {
  const char* value = nullptr;
  // The first value that is set decides alone: LC_ALL=C gives an empty name even when LANG is
  // de_DE.
  for (const char* candidate : {lc_all, lc_messages, lang}) {
    if (candidate != nullptr && candidate[0] != '\0') {
      value = candidate;
      break;
    }
  }
  if (value == nullptr) return std::u16string();
  std::string_view name(value);
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX" || name.size() > 15) return std::u16string();
  std::u16string wide;
  for (char c : name) {
    // A locale name is ASCII; anything else is no name the server could use.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      return std::u16string();
    wide.push_back(static_cast<char16_t>(c));
  }
  return wide;
}

std::u16string JoinAbsolutePath(std::u16string_view base, std::u16string_view path) {
  // The parts are views into base and path, so both must outlive the joining below.
  std::vector<std::u16string_view> parts;
  auto add = [&parts](std::u16string_view text) {
    size_t start = 0;
    // The bound includes text.size() so that an empty last part is still visited; start then moves
    // one past it and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find(u'\\', start);
      if (end == std::u16string_view::npos) end = text.size();
      std::u16string_view part = text.substr(start, end - start);
      if (part == u"..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != u".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  if (path.empty() || path[0] != u'\\') add(base);
  add(path);
  std::u16string joined;
  for (auto part : parts) joined.append(u"\\").append(part);
  return joined.empty() ? std::u16string(u"\\") : joined;
}

}  // namespace freshen

/*
 * Turns three kinds of machine description into one set of 16-bit codes, with 0 when nothing
 * matches.
 */
#include "base/system.h"

namespace freshen {

uint16_t NativeMachineFromEntries(const uint32_t* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The first entry with bit 0x40000 set wins, and its low 16 bits are the code: 0x0004AA64
    // gives 0xAA64.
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

}  // namespace freshen

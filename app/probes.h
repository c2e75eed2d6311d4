// Installation probes: the architecture word of a machine, the machine of an executable, the
// version of a library. No probe reports anything; failures give 0 or an empty text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace freshen {

// 0x014C -> "x86", 0x8664 -> "x64", 0xAA64 -> "a64", anything else -> "".
std::u16string MachineToArch(uint16_t machine);

// The Machine field of the file's PE file header, or 0 when the file cannot be opened or read
// (it is opened with read sharing only) or is no PE file.
uint16_t GetExeMachine(const std::u16string& path);

// The fixed file version as "major.minor.build[.revision]" (the revision only when not 0), or
// empty when the file has none. Windows: version.dll; POSIX: ReadFixedFileVersion.
std::u16string GetFileVersionString(const std::u16string& path);

// The text for dwFileVersionMS / dwFileVersionLS.
std::u16string VersionText(uint32_t ms, uint32_t ls);

// Reads size bytes at offset into buffer; false unless all of them were read.
using ReadAtFn = std::function<bool(uint64_t offset, void* buffer, uint32_t size)>;

// Finds the fixed file version in a PE file's version resource, reading through read_at:
// the resource directory, type 16 (RT_VERSION), name 1 or else the first, the first language,
// then VS_VERSIONINFO's VS_FIXEDFILEINFO (signature 0xFEEF04BD). False when there is none.
bool ReadFixedFileVersion(const ReadAtFn& read_at, uint32_t* ms, uint32_t* ls);

// A file opened for the machine probe. Move-only; closed on destruction.
class ProbeFile {
 public:
  ProbeFile() = default;
  ~ProbeFile();
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  // CreateFileW: GENERIC_READ, FILE_SHARE_READ only, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL.
  bool Open(const std::u16string& path);
  // ReadFile from the current position; *read is the count actually read.
  bool Read(void* buffer, uint32_t size, uint32_t* read);
  // SetFilePointer from the beginning.
  bool Seek(uint32_t offset);
  // Reads exactly size bytes at offset.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size);

 private:
  intptr_t handle_ = -1;
};

}  // namespace freshen

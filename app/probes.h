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
// empty when the file has none. Windows: version.dll; POSIX: ReadFixedFileVersion with
// kEnglishUsLanguage.
std::u16string GetFileVersionString(const std::u16string& path);

// The text for dwFileVersionMS / dwFileVersionLS.
std::u16string VersionText(uint32_t ms, uint32_t ls);

// Reads size bytes at offset into buffer; false unless all of them were read.
using ReadAtFn = std::function<bool(uint64_t offset, void* buffer, uint32_t size)>;

// The language that version.dll's resource lookup prefers after the neutral one: the user's.
// The POSIX build, which has no Windows locale, takes English (United States).
constexpr uint16_t kEnglishUsLanguage = 0x0409;

// Finds the fixed file version of a PE file, reading through read_at, with the answers that
// version.dll gives (GetFileVersionInfoSizeW, GetFileVersionInfoW into a zeroed block,
// VerQueryValueW of "\"), broken files included:
// - the file as the loader lays it out for resource lookups: sections at their addresses, raw
//   data from PointerToRawData rounded down to 512 up to the virtual size's last page, later
//   sections over earlier ones, the headers below the lowest section;
// - type 16 (RT_VERSION), then name 1 only, each by binary search among the ID entries on the
//   low 16 bits; then the language: neutral (0), language, its primary language with the
//   neutral sublanguage, English (0x0409), else the first entry that holds data;
// - the block as the caller's copy holds it: the resource's bytes, zeros up to twice its size
//   plus 4, "FE2X" at the block's wLength; the value after the key (16-bit layout when the
//   byte at offset 4 is a character from 0x20 to 0x7F), with no check of the key's text or of
//   the signature 0xFEEF04BD; wValueLength at least 52.
// False when version.dll finds no version, or where it would read outside the file's image or
// the copy (a crash or stray memory there). *ms / *ls: dwFileVersionMS / dwFileVersionLS.
// Not covered: files that the loader refuses to map (a section's data past the end of the
// file, a broken SizeOfImage or section count, sections over the headers), which version.dll
// reads with a simpler reader of its own, and 16-bit (NE) programs.
bool ReadFixedFileVersion(const ReadAtFn& read_at, uint16_t language, uint32_t* ms, uint32_t* ls);

// The version text that ReadFixedFileVersion finds in the file at path (opened as ProbeFile
// does), or empty.
std::u16string ReadFileVersionText(const std::u16string& path, uint16_t language);

// A file opened for the machine probe. Move-only; closed on destruction.
class ProbeFile {
 public:
  ProbeFile() = default;
  ~ProbeFile();
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  // Opens an existing file for reading; where the system enforces sharing, other readers may
  // open it meanwhile but no writer.
  bool Open(const std::u16string& path);
  // Reads from the current position; *read is the count actually read.
  bool Read(void* buffer, uint32_t size, uint32_t* read);
  // Moves the current position to offset from the beginning.
  bool Seek(uint32_t offset);
  // Reads exactly size bytes at offset.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size);

 private:
  intptr_t handle_ = -1;
};

}  // namespace freshen

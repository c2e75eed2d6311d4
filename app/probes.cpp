#include "app/probes.h"

#include <string>
#include <vector>

#include "base/text.h"

namespace freshen {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_pointer;
};

// Maps an RVA to a file offset through the section table; false when no section holds it.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t size,
                 uint64_t* offset) {
  for (const auto& s : sections) {
    uint64_t span = s.virtual_size > s.raw_size ? s.raw_size : s.virtual_size;
    if (span == 0) span = s.raw_size;
    if (rva >= s.virtual_address &&
        static_cast<uint64_t>(rva) + size <= static_cast<uint64_t>(s.virtual_address) + span) {
      *offset = static_cast<uint64_t>(s.raw_pointer) + (rva - s.virtual_address);
      return true;
    }
  }
  return false;
}

// Picks an entry of a resource directory: the one with the wanted id, or the first when any.
// Gives the entry's OffsetToData.
bool PickResourceEntry(const ReadAtFn& read_at, uint64_t dir_offset, bool want_id, uint32_t id,
                       bool first_if_missing, uint32_t* to_data) {
  uint8_t header[16];
  if (!read_at(dir_offset, header, sizeof(header))) return false;
  uint32_t named = Le16(header + 12);
  uint32_t ids = Le16(header + 14);
  uint32_t total = named + ids;
  bool found_first = false;
  uint32_t first = 0;
  for (uint32_t i = 0; i < total; ++i) {
    uint8_t entry[8];
    if (!read_at(dir_offset + 16 + 8ull * i, entry, sizeof(entry))) return false;
    uint32_t name = Le32(entry);
    uint32_t data = Le32(entry + 4);
    if (!found_first) {
      found_first = true;
      first = data;
    }
    if (want_id && (name & 0x80000000u) == 0 && name == id) {
      *to_data = data;
      return true;
    }
  }
  if (first_if_missing && found_first) {
    *to_data = first;
    return true;
  }
  return false;
}

}  // namespace

std::u16string MachineToArch(uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return u"x86";
    case 0x8664:
      return u"x64";
    case 0xAA64:
      return u"a64";
    default:
      return std::u16string();
  }
}

uint16_t GetExeMachine(const std::u16string& path) {
  ProbeFile file;
  if (!file.Open(path)) return 0;
  uint8_t dos[64];
  uint32_t got = 0;
  if (!file.Read(dos, sizeof(dos), &got) || got != sizeof(dos) || Le16(dos) != 0x5A4D) return 0;
  if (!file.Seek(Le32(dos + 60))) return 0;
  uint8_t nt[264];
  if (!file.Read(nt, sizeof(nt), &got) || got != sizeof(nt) || Le32(nt) != 0x00004550) return 0;
  return Le16(nt + 4);
}

std::u16string VersionText(uint32_t ms, uint32_t ls) {
  std::string text = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                     std::to_string(ls >> 16);
  if ((ls & 0xFFFF) != 0) text += "." + std::to_string(ls & 0xFFFF);
  return AsciiToWide(text);
}

bool ReadFixedFileVersion(const ReadAtFn& read_at, uint32_t* ms, uint32_t* ls) {
  uint8_t dos[64];
  if (!read_at(0, dos, sizeof(dos)) || Le16(dos) != 0x5A4D) return false;
  uint64_t nt_offset = Le32(dos + 60);
  uint8_t file_header[24];
  if (!read_at(nt_offset, file_header, sizeof(file_header)) || Le32(file_header) != 0x00004550)
    return false;
  uint32_t section_count = Le16(file_header + 6);
  uint32_t optional_size = Le16(file_header + 20);
  uint64_t optional_offset = nt_offset + 24;
  uint8_t magic_bytes[2];
  if (optional_size < 2 || !read_at(optional_offset, magic_bytes, 2)) return false;
  uint16_t magic = Le16(magic_bytes);
  uint32_t count_at = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
  if (count_at == 0 || optional_size < count_at + 4) return false;
  uint8_t count_bytes[4];
  if (!read_at(optional_offset + count_at, count_bytes, 4)) return false;
  uint32_t dir_count = Le32(count_bytes);
  // The resource directory is data directory 2.
  if (dir_count < 3 || optional_size < count_at + 4 + 3 * 8) return false;
  uint8_t resource_dir[8];
  if (!read_at(optional_offset + count_at + 4 + 2 * 8, resource_dir, 8)) return false;
  uint32_t resource_rva = Le32(resource_dir);
  if (resource_rva == 0) return false;

  std::vector<Section> sections;
  uint64_t section_offset = optional_offset + optional_size;
  for (uint32_t i = 0; i < section_count && i < 96; ++i) {
    uint8_t s[40];
    if (!read_at(section_offset + 40ull * i, s, sizeof(s))) return false;
    sections.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
  }
  uint64_t root = 0;
  if (!RvaToOffset(sections, resource_rva, 16, &root)) return false;

  // Type RT_VERSION, then name VS_VERSION_INFO (1) or the first, then the first language.
  uint32_t data = 0;
  if (!PickResourceEntry(read_at, root, true, 16, false, &data) || !(data & 0x80000000u))
    return false;
  if (!PickResourceEntry(read_at, root + (data & 0x7FFFFFFFu), true, 1, true, &data) ||
      !(data & 0x80000000u))
    return false;
  if (!PickResourceEntry(read_at, root + (data & 0x7FFFFFFFu), false, 0, true, &data) ||
      (data & 0x80000000u))
    return false;
  uint8_t data_entry[16];
  if (!read_at(root + data, data_entry, sizeof(data_entry))) return false;
  uint32_t block_rva = Le32(data_entry);
  uint32_t block_size = Le32(data_entry + 4);
  if (block_size < 6 || block_size > (1u << 20)) return false;
  uint64_t block_offset = 0;
  if (!RvaToOffset(sections, block_rva, block_size, &block_offset)) return false;
  std::vector<uint8_t> block(block_size);
  if (!read_at(block_offset, block.data(), block_size)) return false;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padding to 4 bytes,
  // then the VS_FIXEDFILEINFO value.
  uint32_t length = Le16(block.data());
  uint32_t value_length = Le16(block.data() + 2);
  if (length > block_size) length = block_size;
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  size_t key_end = 6 + 2 * (sizeof(kKey) / sizeof(kKey[0]));
  if (key_end > length) return false;
  for (size_t i = 0; i < sizeof(kKey) / sizeof(kKey[0]); ++i) {
    if (Le16(block.data() + 6 + 2 * i) != kKey[i]) return false;
  }
  size_t value_at = (key_end + 3) & ~static_cast<size_t>(3);
  if (value_length < 52 || value_at + 52 > length) return false;
  const uint8_t* fixed = block.data() + value_at;
  if (Le32(fixed) != 0xFEEF04BDu) return false;
  *ms = Le32(fixed + 8);
  *ls = Le32(fixed + 12);
  return true;
}

bool ProbeFile::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  if (offset > 0xFFFFFFFFull) return false;
  uint32_t got = 0;
  return Seek(static_cast<uint32_t>(offset)) && Read(buffer, size, &got) && got == size;
}

}  // namespace freshen

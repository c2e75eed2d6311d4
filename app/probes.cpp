#include "app/probes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/text.h"

namespace freshen {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t kPage = 0x1000;
// An entry's OffsetToData with this bit set leads to a subdirectory.
constexpr uint32_t kSubdirectory = 0x80000000u;
// wLength is 16 bits wide, so no real version block is longer; the copy is not read further.
constexpr uint32_t kMaxBlockRead = 0x20000;

uint64_t PageEnd(uint64_t address) { return (address + kPage - 1) & ~(kPage - 1); }

struct Section {
  uint64_t virtual_address;
  uint64_t raw_size;     // what the loader maps: no more than the virtual size's pages
  uint64_t raw_pointer;  // rounded down to 512, as the loader does
  bool readable;         // pages that may be read, executed or written: others fault
};

// The file as the loader maps it for a resource lookup (LoadLibraryExW as an image resource,
// which version.dll does): the headers at address 0, each section's raw data at its address and
// zeros to the end of its last page, a later section over an earlier one, zeros elsewhere up to
// SizeOfImage. Bytes come from the file when asked for.
class ImageView {
 public:
  explicit ImageView(const ReadAtFn& read_at) : read_at_(read_at) {}

  // Reads the headers; false when the file is no PE image or has no resource directory.
  bool Open() {
    uint8_t dos[64];
    if (!read_at_(0, dos, sizeof(dos)) || Le16(dos) != 0x5A4D) return false;
    uint64_t nt = Le32(dos + 60);
    // The loader wants "PE\0\0"; the reader that version.dll falls back on when the loader
    // refuses a file looks at the two letters only.
    uint8_t file_header[24];
    if (!read_at_(nt, file_header, sizeof(file_header)) || Le16(file_header) != 0x4550)
      return false;
    uint32_t section_count = Le16(file_header + 6);
    uint64_t optional = nt + sizeof(file_header);
    uint8_t magic[2];
    if (!read_at_(optional, magic, sizeof(magic))) return false;
    uint32_t directories_at = Le16(magic) == 0x20B ? 112 : Le16(magic) == 0x10B ? 96 : 0;
    if (directories_at == 0) return false;
    // Up to the resource directory, the third data directory.
    uint8_t header[112 + 3 * 8];
    if (!read_at_(optional, header, directories_at + 3 * 8)) return false;
    if (Le32(header + directories_at - 4) < 3) return false;
    resource_rva_ = Le32(header + directories_at + 2 * 8);
    if (resource_rva_ == 0) return false;
    image_end_ = PageEnd(Le32(header + 56));
    header_size_ = Le32(header + 60);

    std::vector<uint8_t> table(40u * section_count);
    uint64_t table_at = optional + Le16(file_header + 20);
    if (!table.empty() && !read_at_(table_at, table.data(), static_cast<uint32_t>(table.size())))
      return false;
    for (uint32_t i = 0; i < section_count; ++i) {
      const uint8_t* s = table.data() + 40u * i;
      uint64_t virtual_size = Le32(s + 8);
      uint64_t raw_size = Le32(s + 16);
      if (virtual_size != 0) raw_size = std::min(raw_size, PageEnd(virtual_size));
      sections_.push_back(
          {Le32(s + 12), raw_size, Le32(s + 20) & ~0x1FFu, (Le32(s + 36) & 0xE0000000u) != 0});
      // The headers end where the lowest section begins.
      header_size_ = std::min<uint64_t>(header_size_, Le32(s + 12));
    }
    return true;
  }

  uint64_t resource_rva() const { return resource_rva_; }
  bool Contains(uint64_t rva, uint64_t size) const { return rva + size <= image_end_; }

  // Reads size bytes at rva; false outside the image or where the file ends too early.
  bool Read(uint64_t rva, void* buffer, uint32_t size) const {
    if (!Contains(rva, size)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    std::fill_n(out, size, uint8_t{0});
    uint64_t end = rva + size;
    if (rva < header_size_ &&
        !CopyFromFile(rva, std::min<uint64_t>(end, header_size_), 0, rva, out))
      return false;
    for (const Section& s : sections_) {
      if (s.raw_size == 0) continue;
      uint64_t from = std::max(rva, s.virtual_address);
      uint64_t raw_end = std::min(end, s.virtual_address + s.raw_size);
      uint64_t page_end = std::min(end, PageEnd(s.virtual_address + s.raw_size));
      if (from >= page_end) continue;
      if (!s.readable) return false;
      std::fill(out + (from - rva), out + (page_end - rva), uint8_t{0});
      if (from < raw_end &&
          !CopyFromFile(from, raw_end, s.raw_pointer - s.virtual_address, rva, out))
        return false;
    }
    return true;
  }

 private:
  // Copies the image bytes [from, to), which lie at file offset (address + delta), into out
  // (which holds the image from address base on).
  bool CopyFromFile(uint64_t from, uint64_t to, uint64_t delta, uint64_t base, uint8_t* out) const {
    return read_at_(from + delta, out + (from - base), static_cast<uint32_t>(to - from));
  }

  const ReadAtFn& read_at_;
  uint64_t resource_rva_ = 0;
  uint64_t image_end_ = 0;
  uint64_t header_size_ = 0;
  std::vector<Section> sections_;
};

enum class Lookup { kFound, kMissing, kFault };

// One step of the loader's resource lookup: a binary search among a directory's ID entries
// (they follow the named ones) on the low 16 bits of their names. An entry of the wrong kind
// (subdirectory or data) ends the search. kFault: the directory lies outside the image, which
// the loader takes as a failed lookup. *offset is from the resource root.
Lookup FindEntryById(const ImageView& image, uint64_t root, uint64_t dir, uint16_t id,
                     bool want_subdirectory, uint64_t* offset) {
  uint8_t header[16];
  if (!image.Read(root + dir, header, sizeof(header))) return Lookup::kFault;
  int min = Le16(header + 12);
  int max = min + Le16(header + 14) - 1;
  while (min <= max) {
    int pos = (min + max) / 2;
    uint8_t entry[8];
    if (!image.Read(root + dir + 16 + 8ull * pos, entry, sizeof(entry))) return Lookup::kFault;
    uint16_t entry_id = Le16(entry);
    if (entry_id == id) {
      uint32_t data = Le32(entry + 4);
      if (((data & kSubdirectory) != 0) != want_subdirectory) return Lookup::kMissing;
      *offset = data & ~kSubdirectory;
      return Lookup::kFound;
    }
    if (entry_id > id) {
      max = pos - 1;
    } else {
      min = pos + 1;
    }
  }
  return Lookup::kMissing;
}

// The loader's last resort for a language: the first entry, named ones included, that holds
// data rather than a subdirectory.
Lookup FindFirstDataEntry(const ImageView& image, uint64_t root, uint64_t dir, uint64_t* offset) {
  uint8_t header[16];
  if (!image.Read(root + dir, header, sizeof(header))) return Lookup::kFault;
  uint32_t count = Le16(header + 12) + Le16(header + 14);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[8];
    if (!image.Read(root + dir + 16 + 8ull * i, entry, sizeof(entry))) return Lookup::kFault;
    uint32_t data = Le32(entry + 4);
    if ((data & kSubdirectory) == 0) {
      *offset = data;
      return Lookup::kFound;
    }
  }
  return Lookup::kMissing;
}

// The version resource's data entry: type 16, name 1, then the language.
bool FindVersionResource(const ImageView& image, uint16_t language, uint64_t* data_entry) {
  uint64_t root = image.resource_rva();
  uint64_t dir = 0;
  if (FindEntryById(image, root, 0, 16, true, &dir) != Lookup::kFound) return false;
  if (FindEntryById(image, root, dir, 1, true, &dir) != Lookup::kFound) return false;
  const uint16_t preferred[] = {0x0000, language, static_cast<uint16_t>(language & 0x3FF),
                                kEnglishUsLanguage};
  for (uint16_t id : preferred) {
    switch (FindEntryById(image, root, dir, id, false, data_entry)) {
      case Lookup::kFound:
        *data_entry += root;
        return true;
      case Lookup::kFault:
        return false;
      case Lookup::kMissing:
        break;
    }
  }
  if (FindFirstDataEntry(image, root, dir, data_entry) != Lookup::kFound) return false;
  *data_entry += root;
  return true;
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
  std::string text =
      std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16);
  if ((ls & 0xFFFF) != 0) text += "." + std::to_string(ls & 0xFFFF);
  return AsciiToWide(text);
}

bool ReadFixedFileVersion(const ReadAtFn& read_at, uint16_t language, uint32_t* ms, uint32_t* ls) {
  ImageView image(read_at);
  uint64_t data_entry_rva = 0;
  if (!image.Open() || !FindVersionResource(image, language, &data_entry_rva)) return false;
  uint8_t data_entry[16];
  if (!image.Read(data_entry_rva, data_entry, sizeof(data_entry))) return false;
  uint64_t rva = Le32(data_entry);
  uint32_t size = Le32(data_entry + 4);

  // The caller's block: GetFileVersionInfoSizeW asks for twice the resource plus 4 bytes (in
  // 32 bits), the program zeroes it, GetFileVersionInfoW copies the resource to its start.
  uint32_t block_size = size * 2 + 4;
  uint32_t copied = std::min(size, block_size);
  if (!image.Contains(rva, copied)) return false;  // the copy would fault
  std::vector<uint8_t> block(std::min(block_size, kMaxBlockRead));
  uint32_t in_reach = std::min<uint32_t>(copied, static_cast<uint32_t>(block.size()));
  if (!image.Read(rva, block.data(), in_reach)) return false;
  auto have = [&block](uint64_t offset, uint64_t count) { return offset + count <= block.size(); };
  if (!have(0, 2)) return false;
  // GetFileVersionInfoW marks the end of the block it copied, as the block's own wLength says.
  uint32_t length = Le16(block.data());
  if (static_cast<uint64_t>(length) + 4 <= block_size && have(length, 4))
    std::copy_n("FE2X", 4, block.begin() + length);

  // VerQueryValueW of "\": the value after the key, from the block's start aligned to 4; the
  // key's text is not looked at. A character at offset 4 (where a 32-bit block has wType) marks
  // a 16-bit block with a byte key there.
  if (!have(0, 6)) return false;
  size_t key_end = 0;
  if (block[4] >= 0x20 && block[4] < 0x80) {
    size_t i = 4;
    while (have(i, 1) && block[i] != 0) ++i;
    if (!have(i, 1)) return false;
    key_end = i + 1;
  } else {
    size_t i = 6;
    while (have(i, 2) && Le16(block.data() + i) != 0) i += 2;
    if (!have(i, 2)) return false;
    key_end = i + 2;
  }
  size_t value = (key_end + 3) & ~static_cast<size_t>(3);
  // The program takes the value only when wValueLength covers a whole VS_FIXEDFILEINFO.
  if (Le16(block.data() + 2) < 52 || !have(value, 16)) return false;
  *ms = Le32(block.data() + value + 8);
  *ls = Le32(block.data() + value + 12);
  return true;
}

std::u16string ReadFileVersionText(const std::u16string& path, uint16_t language) {
  ProbeFile file;
  if (!file.Open(path)) return std::u16string();
  ReadAtFn read_at = [&file](uint64_t offset, void* buffer, uint32_t size) {
    return file.ReadAt(offset, buffer, size);
  };
  uint32_t ms = 0, ls = 0;
  if (!ReadFixedFileVersion(read_at, language, &ms, &ls)) return std::u16string();
  return VersionText(ms, ls);
}

bool ProbeFile::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  if (offset > 0xFFFFFFFFull) return false;
  uint32_t got = 0;
  return Seek(static_cast<uint32_t>(offset)) && Read(buffer, size, &got) && got == size;
}

}  // namespace freshen

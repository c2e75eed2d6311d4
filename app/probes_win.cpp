/*
 * Gives the probes their file access through a Win32 handle and takes file versions from
 * version.dll. ProbeFile keeps the handle as an integer, -1 when none is open; Read and Seek need
 * a successful Open and share the handle's file position.
 */
#include <windows.h>

#include <vector>

#include "app/probes.h"
#include "base/text/wide_win.h"

namespace freshen {
namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

// Read sharing only: no writer can change the file while it is probed.
bool ProbeFile::Open(const std::u16string& path) {
  HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

ProbeFile::~ProbeFile() {
  if (handle_ != -1) CloseHandle(H(handle_));
}

bool ProbeFile::Read(void* buffer, uint32_t size, uint32_t* read_count) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with a short or zero count, so callers must compare
  // the count too.
  BOOL ok = ReadFile(H(handle_), buffer, size, &got, nullptr);
  *read_count = got;
  return ok != 0;
}

bool ProbeFile::Seek(uint32_t offset) {
  // The stored offset is taken as a 32-bit signed distance, as SetFilePointer does.
  DWORD result = SetFilePointer(H(handle_), static_cast<LONG>(offset), nullptr, FILE_BEGIN);
  // An offset of 0x80000000 or more becomes a negative distance, which fails here.
  return result != INVALID_SET_FILE_POINTER;
}

std::u16string GetFileVersionString(const std::u16string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(W(path), &ignored);
  if (size == 0) return std::u16string();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(W(path), 0, size, block.data())) return std::u16string();
  // Will point into block, so the version is turned into text before block goes away.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) ||
      info == nullptr || info_size < sizeof(VS_FIXEDFILEINFO))
    return std::u16string();
  return VersionText(info->dwFileVersionMS, info->dwFileVersionLS);
}

}  // namespace freshen

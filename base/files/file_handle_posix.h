// POSIX backend only: the record behind a FileHandle, shared by the files of the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/core/status.h"
#include "base/files/file_handle.h"
#include "base/files/file_io.h"

namespace freshen {

struct PosixFile {
  int fd = -1;
  // Hashing asks for 4096 bytes at a time. One read() per piece would cost a system call per
  // 4 KiB, about a third of the hashing time on Linux; so the hash's file is read 128 KiB at a
  // time and the pieces are served from here. Windows reads each piece with NtReadFile.
  std::unique_ptr<uint8_t[]> read_ahead;
  size_t begin = 0;
  size_t end = 0;
  // Files opened inside a folder handle: a duplicate of that folder's descriptor and the
  // entry's name, since POSIX cannot rename a file by its descriptor. -1 otherwise.
  int folder_fd = -1;
  std::string name;
};

inline PosixFile* PosixFileOf(const FileHandle& file) {
  return reinterpret_cast<PosixFile*>(file.value());
}

// Takes over the open descriptor fd (closed on failure too) for purpose: only a regular file
// is taken (a folder gives STATUS_FILE_IS_A_DIRECTORY, anything else
// STATUS_INVALID_DEVICE_REQUEST), O_NONBLOCK is cleared (unless nonblocking says the open did
// not set it: two fcntl calls saved), a kWriteWhole file is cut to zero.
NtStatus AdoptFileDescriptor(int fd, FileOpenPurpose purpose, FileHandle* file,
                             bool nonblocking = true);

// A name the program can hold: valid UTF-8 that comes back unchanged from UTF-16.
bool IsNameable(const char* name);

// Writes all size bytes to fd, again after a short write or EINTR. False on any other failure.
bool WriteAllToFd(int fd, const void* data, size_t size);

}  // namespace freshen

// The platform seam under the file and folder operations (base/files/files.h) and HashFile
// (base/crypto/hash.h): the few native calls whose form differs between Windows and POSIX. The
// algorithms above it (size limits, read loops, recursion, listing rules) are portable.
// Paths are the program's (UTF-16, backslashes); the POSIX backend converts at each call.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/core/status.h"
#include "base/files/file_handle.h"

namespace freshen {

// The longest path the whole-file operations and HashFile open: the native name "\??\" + path
// is built in a buffer of 260 code units, the terminator included.
inline constexpr size_t kMaxFilePathLength = 255;

// STATUS_NAME_TOO_LONG for a path longer than kMaxFilePathLength, STATUS_OBJECT_NAME_INVALID
// for an empty path or one holding a NUL (which would cut the name short), else success. Both
// backends call it first in OpenFileFor, so the limit holds alike on both.
NtStatus CheckFilePath(std::u16string_view path);

// How a file is opened, one value per operation. Windows (NtCreateFile, case-insensitive name,
// FILE_ATTRIBUTE_NORMAL, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE):
enum class FileOpenPurpose {
  kReadWhole,   // FILE_GENERIC_READ, share read only, FILE_OPEN
  kWriteWhole,  // a new file of the folder layer (NewFileIn, CreateFileIn); not by path
  kHash,        // SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA, share read and write
                // (not delete: the file cannot be deleted or renamed while open), FILE_OPEN
};
// POSIX has no share modes: sharing is not enforced and an open file can still be unlinked or
// renamed. Only regular files are opened there (a folder gives STATUS_FILE_IS_A_DIRECTORY as on
// Windows; a FIFO or device, which could block or never end, STATUS_INVALID_DEVICE_REQUEST).
// A kHash file is read 128 KiB at a time behind ReadFromFile, which serves the 4096-byte
// pieces from there (a system call per 4 KiB would cost a third of the hashing time).

// Opens path for kReadWhole or kHash. On success *file holds the open file; on failure the
// status of the failed step and *file is left invalid. kWriteWhole gives
// STATUS_INVALID_PARAMETER: files are written only through the folder layer (CreateFileIn,
// WriteFileBelow), which never writes through a link or over an entry it did not make.
NtStatus OpenFileFor(std::u16string_view path, FileOpenPurpose purpose, FileHandle* file);

// The size of an open file (GetFileSizeEx / fstat).
NtStatus GetOpenFileSize(const FileHandle& file, uint64_t* size);

// Reads up to length bytes at the current position into buffer (NtReadFile, no byte offset).
// *delivered gets the count. At the end of the file STATUS_END_OF_FILE with *delivered 0; a
// short count otherwise only when the end is reached within this read.
NtStatus ReadFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                      uint32_t* delivered);

// Writes length bytes at the current position (NtWriteFile, no byte offset). *written gets the
// count that the system reports.
NtStatus WriteToFile(const FileHandle& file, const uint8_t* data, uint32_t length,
                     uint32_t* written);

// CreateDirectoryW with no security attributes / mkdir with 0777 less the umask. An existing
// entry of that name (ERROR_ALREADY_EXISTS / EEXIST) is kAlreadyExists.
enum class CreateFolderResult { kCreated, kAlreadyExists, kFailed };
CreateFolderResult CreateFolder(std::u16string_view path);

// DeleteFileW / unlink. True when the file is gone.
bool DeleteOneFile(std::u16string_view path);

// RemoveDirectoryW / rmdir (the folder must be empty). True when the folder is gone.
bool RemoveFolder(std::u16string_view path);

// Windows file attribute bits as the listing uses them.
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

// What GetFileAttributesW of path says about its presence: kPresent when it succeeds,
// kFileNotFound when it fails with ERROR_FILE_NOT_FOUND, kUnknown for any other failure (a
// missing folder on the way is ERROR_PATH_NOT_FOUND there, not this). POSIX (lstat): ENOENT is
// kFileNotFound when the folder part exists as a folder, else kUnknown, as Windows tells the two
// apart.
enum class PathPresence { kPresent, kFileNotFound, kUnknown };
PathPresence GetPathPresence(std::u16string_view path);

// Calls each(name, attributes) for every entry of folder (which ends with a backslash), "." and
// ".." included, in the order in which the file system returns them (FindFirstFileW of folder
// + "*", FindNextFileW; POSIX: readdir). The attributes are those the listing itself reports.
// False when the folder cannot be opened for listing or the listing fails before its end
// (POSIX also: a name that is not valid UTF-8, which the program could not name again).
bool EnumerateFolder(
    std::u16string_view folder,
    const std::function<void(std::u16string_view name, uint32_t attributes)>& each);

}  // namespace freshen

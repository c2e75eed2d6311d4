// The fault seam of the apply, the journal, the run lock and recovery: every file call they make
// goes through
// one table of function pointers, which defaults to the folder layer (base/files/files_at.h and the
// algorithms on top of it) and which tests replace, to make any one call fail or to cut the run
// there. The table lives here, above base/: the private folder's own code
// (base/files/private_folder.h) knows nothing of it and is reached through its entries, so that
// base/ stays below update/. The table is read through an atomic pointer, so that it may be used
// from several threads; a table that is set must stay alive until it is set back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/buffer.h"
#include "base/files/files_at.h"
#include "base/files/private_folder.h"

namespace freshen {

struct ApplyDisk {
  // open
  NtStatus (*open_folder)(std::u16string_view path, FolderHandle* folder);
  NtStatus (*open_sub_folder)(const FolderHandle& parent, std::u16string_view name,
                              FolderHandle* folder);
  NtStatus (*open_folder_below)(const FolderHandle& root, std::u16string_view relative, bool create,
                                FolderHandle* folder);
  NtStatus (*open_parent_below)(const FolderHandle& root, std::u16string_view relative, bool create,
                                FolderHandle* holder, const FolderHandle** parent,
                                std::u16string* name);
  NtStatus (*open_file_to_move)(const FolderHandle& parent, std::u16string_view name,
                                FileHandle* file);
  // create folder (a private one: made and checked as the private folder is)
  NtStatus (*open_private_sub_folder)(const FolderHandle& parent, std::u16string_view name,
                                      FolderHandle* folder);
  // read
  NtStatus (*examine)(const FolderHandle& parent, std::u16string_view name, EntryKind* kind);
  NtStatus (*hash_file)(const FolderHandle& root, std::u16string_view relative, HeapBuffer* digest,
                        uint32_t* size);
  NtStatus (*hash_open_file)(const FileHandle& file, HeapBuffer* digest, uint32_t* size);
  NtStatus (*read_file)(const FolderHandle& folder, std::u16string_view name, uint32_t max_size,
                        HeapBuffer* data, uint32_t* size);
  // list
  NtStatus (*list)(const FolderHandle& folder, std::vector<FolderEntry>* entries);
  // create and write
  NtStatus (*copy_file)(const FolderHandle& from, std::u16string_view from_relative,
                        const FolderHandle& to, std::u16string_view to_relative);
  // copy_file, hashed in the same pass: *digest gets the hash of what the copy holds.
  NtStatus (*copy_file_hashed)(const FolderHandle& from, std::u16string_view from_relative,
                               const FolderHandle& to, std::u16string_view to_relative,
                               HeapBuffer* digest, uint32_t* size);
  NtStatus (*write_file_replacing)(const FolderHandle& folder, std::u16string_view name,
                                   const void* data, uint32_t size);
  // flush
  NtStatus (*flush_file)(const FolderHandle& parent, std::u16string_view name);
  NtStatus (*flush_folder)(const FolderHandle& folder);
  NtStatus (*flush_file_system)(const FolderHandle& folder);  // kStatusNotSupported: flush each
  // rename
  NtStatus (*rename)(const FolderHandle& from, std::u16string_view name, const FolderHandle& to,
                     std::u16string_view new_name, bool replace);
  NtStatus (*rename_open_file)(const FileHandle& file, const FolderHandle& to,
                               std::u16string_view new_name, bool replace);
  // delete
  NtStatus (*delete_entry)(const FolderHandle& parent, std::u16string_view name, bool allow_link);
  NtStatus (*remove_folder)(const FolderHandle& parent, std::u16string_view name);
  bool (*delete_tree)(const FolderHandle& parent, std::u16string_view name, bool delete_files);
  // set attributes, query identity
  NtStatus (*clear_read_only)(const FolderHandle& parent, std::u16string_view name);
  NtStatus (*query_identity)(const FolderHandle& folder, std::u16string* identity);
  void (*reset_permissions)(std::u16string_view path);  // ResetInheritedPermissions
  // the run's folders
  NtStatus (*open_folder_of_run)(const RunFolders& folders, std::u16string_view path,
                                 FolderHandle* holder, const FolderHandle** folder);
  NtStatus (*open_private_folder)(const std::u16string& path, FolderHandle* folder);
  NtStatus (*move_private_folder_aside)(const std::u16string& path);
  NtStatus (*move_entry_aside)(const FolderHandle& parent, std::u16string_view name,
                               std::u16string* aside);
  // the run lock (update/run_lock.h)
  NtStatus (*open_lock_file)(const FolderHandle& parent, std::u16string_view name,
                             FileHandle* file);
  NtStatus (*lock_file)(const FileHandle& file);
  NtStatus (*lock_file_at_its_name)(const FileHandle& file, bool* at_name);
  NtStatus (*delete_open_file)(const FileHandle& file);
};

// The folder layer itself.
const ApplyDisk& FolderLayerDisk();

// The table in use: FolderLayerDisk() unless a test set another.
const ApplyDisk& Disk();

// Sets the table in use (nullptr: FolderLayerDisk again). For tests.
void SetApplyDisk(const ApplyDisk* disk);

}  // namespace freshen

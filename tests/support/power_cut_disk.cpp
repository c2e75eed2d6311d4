/*
 * Wraps the calls of FolderLayerDisk() so that a run can be stopped at a chosen call and its
 * folders then put into a state that a power cut could leave. A wrapped call locks one global
 * model, counts itself and fails once the cut is reached; otherwise it runs the real call and
 * records changes and flushes. Start must come first, since it clears the model and scans the
 * roots as the durable state. Materialise comes last: it replays the changes that were flushed and
 * rewrites the disk to match.
 */
#include "tests/support/power_cut_disk.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// A file or folder apart from its name. The name maps hold indexes of nodes, so a rename moves the
// index and leaves content and flushed part alone. A folder keeps both strings empty.
struct Node {
  bool folder = false;
  std::string durable, current;  // a file's content at its last flush, and now
};

// A change of the folders' entries, which lasts only when each of its folders was flushed after
// it (a later seq).
struct Op {
  enum Kind { kCreate, kRemove, kRename } kind;
  std::u16string from, to;  // kCreate: to; kRemove: from
  int node = -1;            // kCreate
  int seq = 0;
};

using Names = std::map<std::u16string, int>;  // path -> node

std::u16string ParentOf(const std::u16string& path) {
  size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}

bool IsAtOrBelow(const std::u16string& path, const std::u16string& top) {
  // The separator is tested so that r\ab does not count as below r\a.
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == u'\\');
}

std::u16string Join(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  return joined.append(u"\\").append(name);
}

void EraseTree(Names* names, const std::u16string& top) {
  for (auto it = names->lower_bound(top); it != names->end() && IsAtOrBelow(it->first, top);)
    it = names->erase(it);
}

// Moves the entry at from (with what is below it) to to, replacing what is there.
void MoveTree(Names* names, const std::u16string& from, const std::u16string& to) {
  // The entries are taken out before the target is cleared and put in last, because insert keeps a
  // key that is present. With from r\a and to r\b, r\a\f becomes r\b\f.
  Names moved;
  for (auto it = names->lower_bound(from); it != names->end() && IsAtOrBelow(it->first, from);) {
    moved[to + it->first.substr(from.size())] = it->second;
    it = names->erase(it);
  }
  EraseTree(names, to);
  names->insert(moved.begin(), moved.end());
}

struct Model {
  std::mutex mutex;
  std::vector<std::u16string> roots;
  // Grows until the next Start, so an index stays valid after its name is gone: a removal that was
  // not flushed brings the old node back.
  std::vector<Node> nodes;
  Names start, now;
  std::vector<Op> ops;
  std::map<std::u16string, int> flushed;  // folder path -> seq of its last flush
  int whole_flush = 0;                    // seq of the last flush of the whole file system
  // Keyed by the address of the caller's handle object, which must therefore stay in place from
  // open_file_to_move to rename_open_file.
  std::map<const FileHandle*, std::u16string> open_files;
  std::map<intptr_t, std::u16string>
      lock_files;  // by value: a lock's handle is moved after its open
  // One counter serves changes and flushes, so the greater of two values came later. Changes start
  // at 1, so a whole_flush of 0 covers none.
  int seq = 0;
  int calls = 0;
  int cut_at = -1;
  int variant = 0;
  bool cut = false;

  bool IsRoot(const std::u16string& path) const {
    for (const std::u16string& root : roots)
      if (path == root) return true;
    return false;
  }
  // Strictly below a root: the entries that the model keeps.
  bool Modelled(const std::u16string& path) const {
    for (const std::u16string& root : roots)
      if (path != root && IsAtOrBelow(path, root)) return true;
    return false;
  }
  bool FolderThere(const Names& names, const std::u16string& path) const {
    if (IsRoot(path)) return true;
    auto it = names.find(path);
    return it != names.end() && nodes[it->second].folder;
  }

  // What is there before the run counts as flushed, so durable and current start equal. A folder
  // that cannot be read adds nothing.
  void Scan(const std::u16string& folder) {
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(FsPath(folder), e)) {
      std::u16string path = Join(folder, entry.path().filename().u16string());
      fs::file_status status = entry.symlink_status(e);
      Node node;
      if (fs::is_directory(status)) {
        node.folder = true;
      } else if (fs::is_regular_file(status)) {
        node.durable = node.current = ReadWholeFile(path);
      } else {
        continue;  // no links or special entries in the runs modelled
      }
      nodes.push_back(node);
      start[path] = static_cast<int>(nodes.size()) - 1;
      if (node.folder) Scan(path);
    }
  }

  // True when the call may go on; false once the power is cut.
  bool Powered() {
    // With cut_at 3, three calls go on and the fourth sets cut, which stays set, so later calls
    // fail too. The count continues after the cut.
    if (calls++ >= cut_at) cut = true;
    return !cut;
  }

  // Takes a new node even when the name is in use, so that Materialise can tell the new entry from
  // the old one by its index.
  void Create(const std::u16string& path, Node node) {
    nodes.push_back(std::move(node));
    int id = static_cast<int>(nodes.size()) - 1;
    ops.push_back({Op::kCreate, u"", path, id, ++seq});
    EraseTree(&now, path);
    now[path] = id;
  }
  void Remove(const std::u16string& path) {
    ops.push_back({Op::kRemove, path, u"", -1, ++seq});
    EraseTree(&now, path);
  }
  void Rename(const std::u16string& from, const std::u16string& to) {
    // An entry moved out of the roots is gone for the model: a removal, which needs a flush of its
    // old folder alone.
    if (!Modelled(to)) {
      Remove(from);
      return;
    }
    if (now.count(from) == 0) {  // from outside the model: taken as durable where it was
      Node node;
      std::error_code e;
      node.folder = fs::is_directory(fs::symlink_status(FsPath(to), e));
      if (!node.folder) node.durable = node.current = ReadWholeFile(to);
      Create(to, node);
      return;
    }
    ops.push_back({Op::kRename, from, to, -1, ++seq});
    MoveTree(&now, from, to);
  }
  void Flushed(const std::u16string& folder) { flushed[folder] = ++seq; }
  // The whole file system written out: every file's content and every change so far last.
  void FlushedAll() {
    whole_flush = ++seq;
    for (Node& node : nodes) node.durable = node.current;
  }

  // The folders on the way to base\relative (base's own levels included) that are there now
  // and that the model does not know: made by the call just done.
  void NoteFolders(const std::u16string& base, std::u16string_view relative) {
    std::u16string path = base;
    size_t start_at = 0;
    // For base r and relative a\b this looks at r\a, then r\a\b. The outer folder is recorded
    // first because replay creates an entry only in a folder that is there.
    while (start_at <= relative.size() && !relative.empty()) {
      size_t end = relative.find(u'\\', start_at);
      if (end == std::u16string_view::npos) end = relative.size();
      path = Join(path, relative.substr(start_at, end - start_at));
      std::error_code e;
      if (Modelled(path) && now.count(path) == 0 &&
          fs::is_directory(fs::symlink_status(FsPath(path), e))) {
        Node node;
        node.folder = true;
        Create(path, node);
      }
      start_at = end + 1;
    }
  }

  // A copy made to relative below to: its folders, and the new file written, not flushed.
  void NoteCopy(const FolderHandle& to, std::u16string_view relative) {
    size_t at = relative.rfind(u'\\');
    if (at != std::u16string_view::npos) NoteFolders(to.path(), relative.substr(0, at));
    std::u16string path = Join(to.path(), relative);
    std::error_code e;
    if (Modelled(path) && now.count(path) == 0 &&
        fs::is_regular_file(fs::symlink_status(FsPath(path), e))) {
      Node node;
      // durable stays empty, so until a flush the cut may leave this file empty, in part or whole,
      // as variant says.
      node.current = ReadWholeFile(path);
      Create(path, node);
    }
  }

  bool Lasts(const Op& op) const {
    // The flush must be strictly later: a change with seq 5 needs one with seq 6 or more, of its
    // folder or of the whole file system.
    auto after = [&](const std::u16string& path) {
      std::u16string folder = ParentOf(path);
      auto it = flushed.find(folder);
      return whole_flush > op.seq || (it != flushed.end() && it->second > op.seq);
    };
    switch (op.kind) {
      case Op::kCreate:
        return after(op.to);
      case Op::kRemove:
        return after(op.from);
      case Op::kRename:
        // With just one of two folders flushed, replay leaves the entry at its old name. Within a
        // single folder one flush is enough.
        return after(op.from) && after(op.to);
    }
    return false;
  }

  // The flushed part survives, and variant picks how much of an unflushed tail does. With abc
  // flushed and abcdefgh written, variant 0 gives abc, 1 gives abcde (half of 5, rounded down) and
  // another value the whole. Content that no longer begins with the flushed part falls back to
  // that part.
  std::string ContentAfterCut(int id) const {
    const Node& n = nodes[id];
    if (n.current.compare(0, n.durable.size(), n.durable) != 0) return n.durable;
    size_t tail = n.current.size() - n.durable.size();
    size_t keep = variant == 0 ? 0 : variant == 1 ? tail / 2 : tail;
    return n.current.substr(0, n.durable.size() + keep);
  }

  // First replays the lasting changes, in order, on the names of the start; then brings the disk
  // from the present names to that result.
  void Materialise() {
    Names durable = start;
    for (const Op& op : ops) {
      if (!Lasts(op)) continue;
      switch (op.kind) {
        case Op::kCreate:
          // A folder already at the name is kept with its content. Take a rename of p\a to q\a, a
          // new folder p\a and a flush of p alone: the rename is lost, the creation lasts, and the
          // old p\a must not be emptied.
          if (FolderThere(durable, ParentOf(op.to)) &&
              !(nodes[op.node].folder && durable.count(op.to) != 0)) {
            EraseTree(&durable, op.to);
            durable[op.to] = op.node;
          }
          break;
        case Op::kRemove:
          EraseTree(&durable, op.from);
          break;
        case Op::kRename:
          if (durable.count(op.from) != 0 && FolderThere(durable, ParentOf(op.to)))
            MoveTree(&durable, op.from, op.to);
          break;
      }
    }
    // Every entry whose node or content differs from what is there now is made anew, with all
    // that the durable state holds below it.
    std::set<std::u16string> rewrite;
    for (const auto& [path, id] : now) {
      auto it = durable.find(path);
      if (it == durable.end() || it->second != id ||
          (!nodes[id].folder && ContentAfterCut(id) != nodes[id].current))
        rewrite.insert(path);
    }
    // Path order puts a folder before what is in it, so a marked folder marks its durable content
    // in turn. That content must be rebuilt because remove_all takes it away with the folder.
    for (const auto& [path, id] : durable) {
      auto it = now.find(path);
      if (it == now.end() || it->second != id || rewrite.count(ParentOf(path)) != 0)
        rewrite.insert(path);
    }
    // Reverse order removes content before its folder; the loop after it goes forward, so that a
    // folder exists before its files are written.
    for (auto it = rewrite.rbegin(); it != rewrite.rend(); ++it) {
      std::error_code e;
      if (now.count(*it) != 0) fs::remove_all(FsPath(*it), e);
    }
    for (const std::u16string& path : rewrite) {
      auto it = durable.find(path);
      if (it == durable.end()) continue;
      std::error_code e;
      if (nodes[it->second].folder) {
        fs::create_directory(FsPath(path), e);
      } else {
        WriteWholeFile(path, ContentAfterCut(it->second));
      }
    }
  }
};

Model model;

const ApplyDisk& Layer() { return FolderLayerDisk(); }
constexpr NtStatus kCut = kStatusIoDeviceError;

// The lock lives to the end of the lambda, so the disk call and its record are one step, and the
// model's order is the order on the disk. The macro expands to several statements and returns a
// status, so it fits neither a lone if nor a function with another result type.
#define POWERED()                                \
  std::lock_guard<std::mutex> lock(model.mutex); \
  if (!model.Powered()) return kCut

ApplyDisk MakeDisk() {
  // Starting from a copy, a member not replaced below would reach the disk uncounted. Calls that
  // just read are wrapped too, since the cut can fall on them.
  ApplyDisk d = FolderLayerDisk();
  d.open_folder = [](std::u16string_view p, FolderHandle* f) {
    POWERED();
    return Layer().open_folder(p, f);
  };
  d.open_sub_folder = [](const FolderHandle& p, std::u16string_view n, FolderHandle* f) {
    POWERED();
    return Layer().open_sub_folder(p, n, f);
  };
  d.open_folder_below = [](const FolderHandle& r, std::u16string_view p, bool c, FolderHandle* f) {
    POWERED();
    NtStatus s = Layer().open_folder_below(r, p, c, f);
    // Done whatever the status, since a call that fails midway may have made some folders;
    // NoteFolders asks the disk which are there.
    if (c) model.NoteFolders(r.path(), p);
    return s;
  };
  d.open_parent_below = [](const FolderHandle& r, std::u16string_view p, bool c, FolderHandle* h,
                           const FolderHandle** par, std::u16string* n) {
    POWERED();
    NtStatus s = Layer().open_parent_below(r, p, c, h, par, n);
    size_t at = p.rfind(u'\\');
    if (c && at != std::u16string_view::npos) model.NoteFolders(r.path(), p.substr(0, at));
    return s;
  };
  d.open_file_to_move = [](const FolderHandle& p, std::u16string_view n, FileHandle* f) {
    POWERED();
    NtStatus s = Layer().open_file_to_move(p, n, f);
    if (NtSuccess(s)) model.open_files[f] = Join(p.path(), n);
    return s;
  };
  d.open_private_sub_folder = [](const FolderHandle& p, std::u16string_view n, FolderHandle* f) {
    POWERED();
    NtStatus s = Layer().open_private_sub_folder(p, n, f);
    model.NoteFolders(p.path(), n);
    return s;
  };
  d.examine = [](const FolderHandle& p, std::u16string_view n, EntryKind* k) {
    POWERED();
    return Layer().examine(p, n, k);
  };
  d.hash_file = [](const FolderHandle& r, std::u16string_view p, HeapBuffer* dg, uint32_t* s) {
    POWERED();
    return Layer().hash_file(r, p, dg, s);
  };
  d.hash_open_file = [](const FileHandle& f, HeapBuffer* dg, uint32_t* s) {
    POWERED();
    return Layer().hash_open_file(f, dg, s);
  };
  d.read_file = [](const FolderHandle& f, std::u16string_view n, uint32_t m, HeapBuffer* dt,
                   uint32_t* s) {
    POWERED();
    return Layer().read_file(f, n, m, dt, s);
  };
  d.list = [](const FolderHandle& f, std::vector<FolderEntry>* e) {
    POWERED();
    return Layer().list(f, e);
  };
  d.copy_file = [](const FolderHandle& f, std::u16string_view fr, const FolderHandle& t,
                   std::u16string_view tr) {
    POWERED();
    NtStatus s = Layer().copy_file(f, fr, t, tr);
    model.NoteCopy(t, tr);
    return s;
  };
  d.copy_file_hashed = [](const FolderHandle& f, std::u16string_view fr, const FolderHandle& t,
                          std::u16string_view tr, HeapBuffer* dg, uint32_t* size) {
    POWERED();
    NtStatus s = Layer().copy_file_hashed(f, fr, t, tr, dg, size);
    model.NoteCopy(t, tr);
    return s;
  };
  d.write_file_replacing = [](const FolderHandle& f, std::u16string_view n, const void* dt,
                              uint32_t size) {
    POWERED();
    NtStatus s = Layer().write_file_replacing(f, n, dt, size);
    std::u16string path = Join(f.path(), n);
    if (NtSuccess(s) && model.Modelled(path)) {
      // Written to a new name, flushed, renamed over and the folder flushed, all in the call.
      Node node;
      node.durable = node.current = std::string(static_cast<const char*>(dt), size);
      model.Create(path, node);
      // Must follow Create to get the later seq. It also makes earlier changes in the same folder
      // last.
      model.Flushed(f.path());
    }
    return s;
  };
  d.flush_file = [](const FolderHandle& p, std::u16string_view n) {
    POWERED();
    NtStatus s = Layer().flush_file(p, n);
    auto it = model.now.find(Join(p.path(), n));
    // Settles the content alone: the name of a new file still needs a flush of its folder or of
    // the file system.
    if (NtSuccess(s) && it != model.now.end())
      model.nodes[it->second].durable = model.nodes[it->second].current;
    return s;
  };
  d.flush_folder = [](const FolderHandle& f) {
    POWERED();
    NtStatus s = Layer().flush_folder(f);
    if (NtSuccess(s)) model.Flushed(f.path());
    return s;
  };
  // The modelled entries lie on one file system (the test's scratch folder).
  d.flush_file_system = [](const FolderHandle& f) {
    POWERED();
    NtStatus s = Layer().flush_file_system(f);
    if (NtSuccess(s)) model.FlushedAll();
    return s;
  };
  d.rename = [](const FolderHandle& f, std::u16string_view n, const FolderHandle& t,
                std::u16string_view nn, bool r) {
    POWERED();
    NtStatus s = Layer().rename(f, n, t, nn, r);
    if (NtSuccess(s)) model.Rename(Join(f.path(), n), Join(t.path(), nn));
    return s;
  };
  d.rename_open_file = [](const FileHandle& f, const FolderHandle& t, std::u16string_view n,
                          bool r) {
    POWERED();
    NtStatus s = Layer().rename_open_file(f, t, n, r);
    if (NtSuccess(s)) {
      std::u16string to = Join(t.path(), n);
      model.Rename(model.open_files[&f], to);
      model.open_files[&f] = to;
    }
    return s;
  };
  d.delete_entry = [](const FolderHandle& p, std::u16string_view n, bool l) {
    POWERED();
    NtStatus s = Layer().delete_entry(p, n, l);
    if (NtSuccess(s)) model.Remove(Join(p.path(), n));
    return s;
  };
  d.remove_folder = [](const FolderHandle& p, std::u16string_view n) {
    POWERED();
    NtStatus s = Layer().remove_folder(p, n);
    if (NtSuccess(s)) model.Remove(Join(p.path(), n));
    return s;
  };
  d.delete_tree = [](const FolderHandle& p, std::u16string_view n, bool f) {
    // Written out because POWERED would return a status where a bool is due.
    std::lock_guard<std::mutex> lock(model.mutex);
    if (!model.Powered()) return false;
    bool whole = Layer().delete_tree(p, n, f);
    // What went, deepest first, each a delete in its own folder.
    std::u16string top = Join(p.path(), n);
    // Paths are collected first because Remove changes the map being walked. Entries that a
    // partial delete left on the disk stay in the model.
    std::vector<std::u16string> below;
    for (auto it = model.now.lower_bound(top); it != model.now.end() && IsAtOrBelow(it->first, top);
         ++it)
      below.push_back(it->first);
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      std::error_code e;
      if (!fs::exists(fs::symlink_status(FsPath(*it), e))) model.Remove(*it);
    }
    return whole;
  };
  d.clear_read_only = [](const FolderHandle& p, std::u16string_view n) {
    POWERED();
    return Layer().clear_read_only(p, n);
  };
  d.query_identity = [](const FolderHandle& f, std::u16string* i) {
    POWERED();
    return Layer().query_identity(f, i);
  };
  d.reset_permissions = [](std::u16string_view p) {
    std::lock_guard<std::mutex> lock(model.mutex);
    if (model.Powered()) Layer().reset_permissions(p);
  };
  d.open_folder_of_run = [](const RunFolders& r, std::u16string_view p, FolderHandle* h,
                            const FolderHandle** f) {
    POWERED();
    NtStatus s = Layer().open_folder_of_run(r, p, h, f);
    const std::u16string& own = r.private_folder.path();
    // With own r\p, the path r\p\a\b hands on a\b. The separator test keeps r\pq out.
    if (r.private_folder.valid() && p.size() > own.size() + 1 && p.substr(0, own.size()) == own &&
        p[own.size()] == u'\\')
      model.NoteFolders(own, p.substr(own.size() + 1));
    return s;
  };
  d.open_private_folder = [](const std::u16string& p, FolderHandle* f) {
    POWERED();
    return Layer().open_private_folder(p, f);
  };
  d.move_private_folder_aside = [](const std::u16string& p) {
    POWERED();
    return Layer().move_private_folder_aside(p);
  };
  d.move_entry_aside = [](const FolderHandle& p, std::u16string_view n, std::u16string* a) {
    POWERED();
    NtStatus s = Layer().move_entry_aside(p, n, a);
    if (NtSuccess(s)) model.Rename(Join(p.path(), n), Join(p.path(), *a));
    return s;
  };
  d.open_lock_file = [](const FolderHandle& p, std::u16string_view n, FileHandle* f) {
    POWERED();
    std::u16string path = Join(p.path(), n);
    NtStatus s = Layer().open_lock_file(p, n, f);
    if (NtSuccess(s)) {
      model.lock_files[f->value()] = path;
      if (model.Modelled(path) && model.now.count(path) == 0) model.Create(path, Node());
    }
    return s;
  };
  d.lock_file = [](const FileHandle& f) {
    POWERED();
    return Layer().lock_file(f);
  };
  d.lock_file_at_its_name = [](const FileHandle& f, bool* a) {
    POWERED();
    return Layer().lock_file_at_its_name(f, a);
  };
  d.delete_open_file = [](const FileHandle& f) {
    POWERED();
    NtStatus s = Layer().delete_open_file(f);
    auto it = model.lock_files.find(f.value());
    // The path noted at the open tells which name went; a handle value that is not in lock_files
    // changes nothing in the model.
    if (NtSuccess(s) && it != model.lock_files.end()) model.Remove(it->second);
    return s;
  };
  return d;
}

#undef POWERED

const ApplyDisk kPowerCutDisk = MakeDisk();

}  // namespace

void PowerCut::Start(const std::vector<std::u16string>& roots, int cut_at, int variant) {
  std::lock_guard<std::mutex> lock(model.mutex);
  model.roots = roots;
  model.nodes.clear();
  model.start.clear();
  model.ops.clear();
  model.flushed.clear();
  model.whole_flush = 0;
  model.open_files.clear();
  model.lock_files.clear();
  model.seq = 0;
  model.calls = 0;
  model.cut_at = cut_at;
  model.variant = variant;
  model.cut = false;
  for (const std::u16string& root : roots) model.Scan(root);
  model.now = model.start;
}

const ApplyDisk* PowerCut::Disk() { return &kPowerCutDisk; }

// After a run without a cut, values of cut_at from 0 to Calls() - 1 stop the same run at each of
// its calls in turn.
int PowerCut::Calls() {
  std::lock_guard<std::mutex> lock(model.mutex);
  return model.calls;
}

bool PowerCut::WasCut() {
  std::lock_guard<std::mutex> lock(model.mutex);
  return model.cut;
}

// Changes the disk but not the model's names, so the next run needs a new Start.
void PowerCut::Materialise() {
  std::lock_guard<std::mutex> lock(model.mutex);
  model.Materialise();
}

}  // namespace freshen::test

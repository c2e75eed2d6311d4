// verify: checks a signature file, a release description or an add-on catalogue with the
// program's own rules, and names what fails.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "json/json.h"
#include "tools/freshen_publish/publish_check.h"
#include "tools/freshen_publish/publish_commands.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"
#include "tools/freshen_publish/publish_root.h"
#include "update/release.h"
#include "update/release_patches.h"
#include "update/trust.h"

namespace freshen::publish {
namespace {

// What the program reads of a signature file.
constexpr size_t kMaxSignatureFileSize = 0x20000;

// Ends in a colon and a space, so a caller appends the fault directly. CheckRelease and
// OnlineCheck both build on it, which makes their messages about one file start alike.
std::string EntryName(std::u16string_view path) { return "entry \"" + Shown(path) + "\": "; }

// verify --online: fetches each file of files by its url, and each patch a release's file
// lists, as the updater would, and compares what arrives with the listed hash (and a patch's
// size), so that a wrong base address or a file missing on the server is found before the
// document goes live. Each url is fetched once per run.
class OnlineCheck {
 public:
  // With enabled false, Check returns at once and count() stays 0, so callers call it
  // unconditionally and leave out the "fetched" line by testing the count.
  explicit OnlineCheck(bool enabled) : enabled_(enabled) {}

  // label goes in front of each entry name. The catalogue passes the add-on and list name there,
  // since one document holds many file lists. Entries without a file object are skipped.
  void Check(const FileMap& files, const std::string& label, Problems& problems) {
    if (!enabled_) return;
    for (const auto& [path, file] : files) {
      if (!file) continue;
      // A file's own url is checked by hash alone, hence kSizeAbsent; only patches hand over a
      // size to compare.
      Fetch(label + EntryName(path), "the url ", file->url, file->hash, kSizeAbsent, problems);
      for (const SPatch& patch : file->patches)
        Fetch(label + EntryName(path), "the patch url ", patch.url, patch.hash, patch.size,
              problems);
    }
  }
  // Counts fetches begun, failed ones included. The callers print it only once no problem was
  // found, and each failure in Fetch adds a problem, so by then it is the number of fetches that
  // matched.
  size_t count() const { return count_; }

 private:
  // size: the listed size, or kSizeAbsent when none is listed.
  void Fetch(const std::string& where, const std::string& what, const std::u16string& url,
             const std::u16string& listed_hash, int64_t listed_size, Problems& problems) {
    // The key is url and hash together. Two releases listing the same file cost one fetch, while
    // one url listed with two different hashes is fetched for each of them, because each claim
    // needs its own comparison.
    if (!fetched_.insert(url + u" " + listed_hash).second) return;
    ++count_;
    // Streamed to see the status of the answer that the body belongs to.
    std::string body;
    // Each head overwrites the last one, so after the transfer this holds the status of the final
    // answer. The head callback accepts any status, which leaves the judgement to the test after
    // the transfer.
    int status = 0;
    // Set by the write callback when it stops the transfer itself. Without it, that stop would be
    // reported like a network failure.
    bool too_large = false;
    WebSink sink;
    sink.head = [&](const WebResponseHead& head) {
      status = head.status;
      return true;
    };
    sink.write = [&](const uint8_t* data, size_t count) {
      // body never grows past the limit, so the subtraction cannot wrap. Were the limit 100 with
      // 90 bytes held, a chunk of 10 would be taken and one of 11 refused. The assignment yields
      // true and the negation returns false, which refuses the chunk and records the reason in one
      // step.
      if (count > kMaxUpdateFileLength - body.size()) return !(too_large = true);
      body.append(reinterpret_cast<const char*>(data), count);
      return true;
    };
    // Drops what an abandoned attempt delivered. Otherwise its bytes would stay in front of the
    // new ones and the hash would cover both.
    sink.restart = [&] {
      body.clear();
      return true;
    };
    if (!WebGetTo(url, sink)) {
      // The reason is picked in order: the size limit first, as this sink caused that stop, then
      // the web layer's own reason, and a general text when that is empty.
      problems.Add(where + what + Shown(url) + " could not be fetched: " +
                   (too_large                    ? std::string("larger than the updater downloads")
                    : WebFailureReason().empty() ? std::string("the answer was cut")
                                                 : WebFailureReason()));
      return;
    }
    // Tested before hashing, so that an error page is reported by its status and not as a file
    // with the wrong hash. Any status but 200 fails, other successful ones included.
    if (status != 200) {
      problems.Add(where + what + Shown(url) + " answers HTTP " + HttpStatusText(status) +
                   ", not the file");
      return;
    }
    const uint32_t size = static_cast<uint32_t>(body.size());
    HeapBuffer digest;
    uint32_t digest_size = 0;
    if (!NtSuccess(HashBuffer(reinterpret_cast<const uint8_t*>(body.data()), size, &digest,
                              &digest_size))) {
      problems.Add(where + "cannot hash what the url gave");
      return;
    }
    std::u16string hash = HashToHex(digest.data(), digest_size);
    // The two hashes are compared as text. The size is looked at only when they agree, so a fetch
    // adds at most one problem. For example, 5000 matching bytes listed as 4999 are reported for
    // their size alone.
    if (hash != listed_hash) {
      problems.Add(where + what + Shown(url) + " gives " + std::to_string(size) +
                   " bytes with the hash " + Shown(hash) +
                   ", not the listed one (a wrong base address, an error page or another "
                   "file)");
    } else if (listed_size != kSizeAbsent && static_cast<int64_t>(size) != listed_size) {
      problems.Add(where + what + Shown(url) + " gives " + std::to_string(size) +
                   " bytes, not the listed " + std::to_string(listed_size));
    }
  }

  bool enabled_;
  // The url and hash pairs already tried. They last as long as the object, so one OnlineCheck must
  // serve all lists of a document for the repeats to be left out.
  std::set<std::u16string> fetched_;
  size_t count_ = 0;
};

// The checks of one release object; problems go to problems.
void CheckRelease(const JsonObject& object, const EccPublicBlob& key, const std::string* folder,
                  OnlineCheck& online, Problems& problems, size_t* file_count) {
  // A null result ends the check here, because everything below reads the release. Later faults
  // are gathered instead, so one run shows as many of them as it can.
  std::shared_ptr<SRelease> release = ReleaseFromJson(object);
  if (!release) {
    problems.Add("has no \"files\"");
    return;
  }
  *file_count = release->files.size();
  // An empty list is a problem in itself, yet the signature checks still run on it.
  if (release->files.empty()) problems.Add("lists no files; the updater installs nothing");
  // The result is handed to the second and third signature checks, so this call must come before
  // them.
  bool files_ok = CheckSignedFileList(
      release, key, "", folder ? "" : " (--dir FOLDER names the files that differ)", problems);
  CheckReleaseSecondSignature(release, key, files_ok, problems);
  CheckReleaseThirdSignature(release, key, files_ok, problems);
  // Filled by whichever of the two checks fails first. The second is not run after a failure of
  // the first, so at most one reason is reported.
  std::u16string why;
  if (!CheckFilePatches(release->files, &why) || !CheckRemovals(*release, &why))
    problems.Add(Shown(why) + "; the updater refuses the release");
  // The label is empty because the caller already built problems with the document's label.
  online.Check(release->files, "", problems);

  // Without --dir there is nothing local to compare, and the check ends with the signatures and
  // any fetches.
  if (folder == nullptr) return;
  std::vector<FolderFile> files;
  std::string error;
  if (!HashFolder(*folder, &files, &error)) {
    problems.Add(error);
    return;
  }
  // Indexes the folder by path for the lookups below. The values point into files, which must not
  // be changed while found is in use.
  std::map<std::u16string, const FolderFile*> found;
  for (const FolderFile& f : files) found.emplace(f.path, &f);
  // The comparison runs both ways. This loop finds listed files that are missing from the folder
  // or differ; the next finds files in the folder that the release does not list. Either loop
  // alone would miss a file present on one side only.
  for (const auto& [path, file] : release->files) {
    auto it = found.find(path);
    if (it == found.end()) {
      problems.Add(EntryName(path) + "no such file in " + Shown(*folder));
    } else if (it->second->hash != file->hash) {
      problems.Add(EntryName(path) + "the hash differs from that of " + it->second->shown_path);
    }
  }
  for (const FolderFile& f : files) {
    if (release->files.find(f.path) == release->files.end())
      problems.Add(Shown(f.shown_path) + ": not in the release");
  }
}

// Writes each problem as a line of its own; returns how many there were.
size_t Report(ToolStreams& io, const Problems& problems) {
  // Writes nothing and returns 0 when there are no problems, so callers can add or test the result
  // directly.
  for (const std::string& line : problems.lines()) Fail(io, line);
  return problems.count();
}

// The answer's "roots" chain, as the updater advances through it from the root installations
// trust (--previous FILE, else this build's root of version 1), and key among the signing keys
// of the newest root. Returns the number of problems written; *summary gets the good line.
size_t CheckAnswerRoots(const CommandArgs& args, const EccPublicBlob& key,
                        const std::string& document, const JsonObject& answer, ToolStreams& io,
                        std::string* summary) {
  const std::string label = Shown(document) + " \"roots\": ";
  std::string error;
  // The starting point of the chain. A root read from --previous replaces it, which shows how an
  // installation holding that root would take the answer.
  RootDocument trusted = BuiltInRoot();
  const std::string* previous = args.Find("previous");
  if (previous != nullptr && !ReadRootFile(*previous, &trusted, &error)) {
    Fail(io, error);
    return 1;
  }
  std::vector<RootDocument> chain;
  // An answer without "roots" is accepted and leaves the chain empty; a member of another kind is
  // an error.
  if (const JsonValue* roots = answer.Find(u"roots")) {
    if (Kind(*roots) != JsonKind::Array) {
      Fail(io, label + "is no list; the updater refuses the answer");
      return 1;
    }
    for (const JsonValue& element : AsArray(*roots)) {
      RootDocument root;
      // This text stands when the entry is no object, since RootFromJson is then not called.
      std::u16string why = u"not a JSON object";
      if (Kind(element) != JsonKind::Object || !RootFromJson(AsObject(element), &root, &why)) {
        Fail(io, label + "an entry is no root document (" + WideToUtf8Lenient(why) +
                     "); the updater refuses the answer");
        return 1;
      }
      // Document order is kept, as AdvanceRoot is given the chain as it was served.
      chain.push_back(std::move(root));
    }
  }
  RootDocument newest;
  TrustVerdict verdict = AdvanceRoot(trusted, chain, &newest);
  if (!verdict.ok()) {
    Fail(io, label + WideToUtf8Lenient(verdict.what) + " (from root version " +
                 std::to_string(trusted.version) + "); the updater refuses the answer");
    return 1;
  }
  // The key must be judged against the root reached at the end of the chain, not the starting one,
  // because a later root may list other signing keys.
  if (std::find(newest.signing.begin(), newest.signing.end(), key) == newest.signing.end()) {
    const std::string what = Shown(document) + ": the key is no signing key of root version " +
                             std::to_string(newest.version) +
                             "; installations that trust it refuse the release";
    // Fatal only when the user named a root or the answer carries a chain. With neither, just the
    // built-in root was consulted, and installations may hold a later one, so it is a warning and
    // the function still returns 0.
    if (previous != nullptr || !chain.empty()) {
      Fail(io, what);
      return 1;
    }
    Warn(io, what + " unless they hold a later root (put the chain in with release --roots)");
  }
  if (!chain.empty())
    *summary += label + "good: from root version " + std::to_string(trusted.version) + " to " +
                std::to_string(newest.version) + "\n";
  return 0;
}

// Collects the releases to check, then runs the root chain and each release, adding up the
// problems. Faults in reading the document end it at once; later ones are counted, so that all
// parts are reported before the final failure.
int VerifyReleaseDocument(const CommandArgs& args, const EccPublicBlob& key,
                          const std::string& document, ToolStreams& io) {
  // Read as the program reads a server answer: at most its limit, parsed byte by byte.
  std::string bytes;
  std::string error;
  if (!ReadSmallFile(document, kMaxServerAnswerLength, &bytes, &error)) return Fail(io, error);
  JsonValuePtr root = JsonParse(bytes.c_str());
  if (!root || Kind(*root) != JsonKind::Object)
    return Fail(io, Shown(document) + ": not a JSON object");
  // object and the pointers in releases refer into the tree that root owns, so root must outlive
  // them.
  const JsonObject& object = AsObject(*root);

  // A release itself, or a server answer that carries one under "release" or "update".
  std::vector<std::pair<std::string, const JsonObject*>> releases;
  // Also counts members of the wrong kind. With "release" holding a number and no "update", it
  // becomes 1, the "neither" message is passed over, and the document still fails at the end.
  size_t problem_count = 0;
  if (object.Find(u"files") != nullptr) {
    releases.emplace_back(Shown(document) + ": ", &object);
    // Served as it is, the updater finds no release in it.
    Warn(io, Shown(document) +
                 ": a bare release; the updater reads the member \"release\" (asked for a "
                 "channel) or \"update\" (asked for a version) of the server's answer, so serve "
                 "it inside one (release --answer release or --answer update writes that)");
  } else {
    // Both members are checked when both are present; "files" at the top level takes precedence
    // over either.
    for (const char16_t* member : {u"release", u"update"}) {
      const JsonValue* value = object.Find(member);
      std::string label = Shown(document) + " \"" + WideToAscii(member) + "\": ";
      if (value == nullptr) continue;
      if (Kind(*value) == JsonKind::Object) {
        releases.emplace_back(label, &AsObject(*value));
      } else {
        Fail(io, label + "is not an object");
        ++problem_count;
      }
    }
    if (releases.empty() && problem_count == 0)
      return Fail(io, Shown(document) +
                          ": neither a release (no \"files\") nor a server answer with \"release\" "
                          "or \"update\"");
  }
  // Good lines are held back until everything has passed. A release with problems adds its line
  // too, but the text is then never printed.
  std::string summary;
  problem_count += CheckAnswerRoots(args, key, document, object, io, &summary);
  // Shared by all releases of the document, so files common to "release" and "update" are fetched
  // once.
  OnlineCheck online(args.Find("online") != nullptr);
  for (const auto& [label, release] : releases) {
    Problems problems(label);
    size_t file_count = 0;
    CheckRelease(*release, key, args.Find("dir"), online, problems, &file_count);
    problem_count += Report(io, problems);
    summary += label + "good: " + Counted(file_count, "file", "files") + ", signed with this key\n";
  }
  if (problem_count > 0)
    return Fail(io,
                Shown(document) + ": verification failed (" + ProblemCount(problem_count) + ")");
  if (online.count() > 0)
    summary += Shown(document) + ": " + Counted(online.count(), "url", "urls") +
               " fetched, each with its listed hash\n";
  io.out << summary << std::flush;
  return kExitOk;
}

// Rule checks and online checks write into the same Problems, so a single report covers both and
// either kind makes the command fail.
int VerifyCatalogueDocument(const CommandArgs& args, const EccPublicBlob& key,
                            const std::string& document, ToolStreams& io) {
  JsonValuePtr root;
  const JsonValue* catalogue = nullptr;
  std::string label;
  std::string error;
  if (!ReadCatalogue(document, &root, &catalogue, &label, &error)) return Fail(io, error);
  Problems problems(label);
  CatalogueCounts counts;
  CheckCatalogue(AsObject(*catalogue), key, problems, &counts);
  // Every file list of every entry, whichever platform would choose it.
  OnlineCheck online(args.Find("online") != nullptr);
  // This walk only feeds the online check and does nothing lasting without --online. Elements that
  // are not objects are stepped over, as they hold no file lists to fetch.
  for (const JsonValue& element : JsonGetArray(AsObject(*catalogue), u"list")) {
    if (Kind(element) != JsonKind::Object) continue;
    const JsonObject& entry = AsObject(element);
    for (const auto& [name, value] : entry) {
      if (!IsFileListKey(name) || Kind(value) != JsonKind::Array) continue;
      // A fresh list for each member keeps the files of one list from mixing with those of
      // another.
      auto list = std::make_shared<SFileList>();
      FilesFromJson(AsArray(value), list);
      online.Check(
          list->files,
          "add-on \"" + Shown(JsonGetString(entry, u"id")) + "\" \"" + Shown(name) + "\": ",
          problems);
    }
  }
  if (Report(io, problems) > 0)
    return Fail(io,
                Shown(document) + ": verification failed (" + ProblemCount(problems.count()) + ")");
  io.out << label << "good: " << Counted(counts.addons, "add-on", "add-ons") << ", "
         << Counted(counts.file_lists, "file list", "file lists") << ", signed with this key\n";
  if (online.count() > 0)
    io.out << Shown(document) << ": " << Counted(online.count(), "url", "urls")
           << " fetched, each with its listed hash\n";
  io.out << std::flush;
  return kExitOk;
}

// Expects the signature beside the file, under the same name with ".sig" added. It is read and
// measured before the file is hashed, so a bad signature file is reported without reading a large
// input.
int VerifySignatureFile(const EccPublicBlob& key, const std::string& file, ToolStreams& io) {
  std::string sig_path = file + ".sig";
  std::string signature;
  std::string error;
  if (!ReadSmallFile(sig_path, kMaxSignatureFileSize, &signature, &error)) return Fail(io, error);
  // The exact size is required, not merely checked for a clearer message: the verification below
  // is told to read kRawSignatureSize bytes from this buffer.
  if (signature.size() != kRawSignatureSize)
    return Fail(io, Shown(sig_path) + ": holds " + std::to_string(signature.size()) +
                        " bytes; a signature file holds exactly " +
                        std::to_string(kRawSignatureSize));
  Digest digest;
  if (!HashRegularFile(file, &digest, &error)) return Fail(io, error);
  if (!NtSuccess(VerifyHashSignatureWithKey(
          key, digest.data(), static_cast<uint32_t>(digest.size()),
          reinterpret_cast<const uint8_t*>(signature.data()), kRawSignatureSize)))
    return Fail(io, Shown(file) + ": the signature in " + Shown(sig_path) +
                        " does not match (another key, or the file changed after signing)");
  io.out << Shown(file) << ": good signature in " << Shown(sig_path) << "\n" << std::flush;
  return kExitOk;
}

}  // namespace

// The table drives RunVerify: option name, extra options and the function to run. It is a function
// static, so the reference, and pointers to its rows, stay valid until the program ends.
const std::vector<VerifyTarget>& VerifyTargets() {
  static const std::vector<VerifyTarget> targets = {
      {"release",
       "DOC",
       {{"dir", "FOLDER", false}, {"online", "", false}, {"previous", "FILE", false}},
       VerifyReleaseDocument},
      {"catalogue", "DOC", {{"online", "", false}}, VerifyCatalogueDocument},
      {"root", "DOC", {{"previous", "FILE", false}}, VerifyRootDocument},
  };
  return targets;
}

// Settles what to check before doing any work: exactly one target, then only options that fit it,
// then the key. The key is parsed here once, so each target function receives it ready.
int RunVerify(const CommandArgs& args, ToolStreams& io) {
  const CommandSpec* verify = nullptr;
  for (const CommandSpec& command : Commands()) {
    if (command.name == "verify") verify = &command;
  }
  const VerifyTarget* chosen = nullptr;
  // Starts at 1 for a plain file operand, and each target option adds one. A file together with
  // --release gives 2 and no target gives 0; both are usage errors.
  int given = args.operands.empty() ? 0 : 1;
  for (const VerifyTarget& target : VerifyTargets()) {
    if (args.Find(target.option) != nullptr) {
      chosen = &target;
      ++given;
    }
  }
  if (given != 1) return UsageError(io, *verify, "give exactly one thing to check");
  // A target's further options go with that target only.
  auto chosen_takes = [&](const std::string& name) {
    // A plain file has no target row, so it takes none of the extra options.
    if (chosen == nullptr) return false;
    for (const OptionSpec& extra : chosen->extra_options) {
      if (extra.name == name) return true;
    }
    return false;
  };
  for (const VerifyTarget& target : VerifyTargets()) {
    for (const OptionSpec& extra : target.extra_options) {
      // An option may belong to several targets, so the chosen one is asked before refusing.
      // --previous with --root passes although the release row lists it as well. --online with
      // --root is refused, and the message names --release, the first row that has it.
      if (args.Find(extra.name) != nullptr && !chosen_takes(extra.name))
        return UsageError(io, *verify, "--" + extra.name + " goes with --" + target.option);
    }
  }
  EccPublicBlob key;
  std::string error;
  if (!ParsePublicKeyHex(*args.Find("public-key"), &key, &error)) return BadValue(io, error);
  if (chosen == nullptr) return VerifySignatureFile(key, args.operands[0], io);
  // Find cannot return null here, because chosen was set only after the same lookup succeeded.
  return chosen->run(args, key, *args.Find(chosen->option), io);
}

}  // namespace freshen::publish

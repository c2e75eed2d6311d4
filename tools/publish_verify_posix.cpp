// verify: checks a signature file or a release description with the program's own rules, and
// names what fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/safe_path.h"
#include "base/text.h"
#include "base/web.h"
#include "json/json.h"
#include "tools/publish_commands_posix.h"
#include "tools/publish_keys_posix.h"
#include "tools/publish_output_posix.h"
#include "tools/publish_release_posix.h"
#include "update/release.h"

namespace freshen::publish {
namespace {

// What the program reads of a signature file.
constexpr size_t kMaxSignatureFileSize = 0x20000;

// Collects the problems of one document, each as one line.
class Problems {
 public:
  Problems(ToolStreams& io, std::string prefix) : io_(io), prefix_(std::move(prefix)) {}
  // Prints the line at once and drops the exit code of Fail; the count is what later decides the
  // result.
  void Add(const std::string& message) {
    Fail(io_, prefix_ + message);
    ++count_;
  }
  int count() const { return count_; }

 private:
  // Not owned: the streams must outlive this object, which is made afresh for each release of a
  // document.
  ToolStreams& io_;
  std::string prefix_;
  int count_ = 0;
};

std::string EntryName(std::u16string_view path) { return "entry \"" + Shown(path) + "\": "; }

// Why IsSafeRelativePath refuses path.
std::string WhyPathIsRefused(std::u16string_view path) {
  if (path.empty()) return "the path is empty";
  size_t start = 0;
  for (;;) {
    // Takes the names between backslashes one by one: for a\b, end is 1, the name is "a", and the
    // next round starts at 2 with "b".
    size_t end = path.find(u'\\', start);
    // After a trailing backslash, start equals the size of the path. substr accepts that and gives
    // the empty name reported below.
    std::u16string_view name = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (!IsSafePathComponent(name)) {
      if (name.empty()) return "the path has an empty name (a leading, trailing or doubled \\)";
      return "the name \"" + Shown(name) + "\" " + WhyNameIsRefused(name);
    }
    // Every name passed on its own, so the refusal comes from a rule about the whole path. This
    // answer only makes sense for a path that IsSafeRelativePath has refused.
    if (end == std::u16string_view::npos) return "the path is refused";
    start = end + 1;
  }
}

// Upper-case digits fail because hashes are compared as text, where "AB" and "ab" differ.
bool IsHashText(std::u16string_view hash) {
  if (hash.size() != 64) return false;
  for (char16_t c : hash) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// The checks of one release object; problems go to problems.
void CheckRelease(const JsonObject& object, const EccPublicBlob& key, const std::string* folder,
                  Problems& problems, size_t* file_count) {
  std::shared_ptr<SRelease> release = ReleaseFromJson(object);
  if (!release) {
    // Without a file list there is nothing more to check. Most later faults are collected instead
    // of ending the check, so that one run shows them together.
    problems.Add("has no \"files\"");
    return;
  }
  *file_count = release->files.size();
  if (release->files.empty()) problems.Add("lists no files; the updater installs nothing");

  // Each entry on its own, so that the failing one is named. The path rule is the one that
  // makes the updater refuse the whole list; hash and url faults fail that file's download.
  bool paths_safe = true;
  for (const auto& [path, file] : release->files) {
    if (!IsSafeRelativePath(path)) {
      // Leaves out the signature comparison below; the problem added here already makes the
      // document fail.
      paths_safe = false;
      problems.Add(EntryName(path) + WhyPathIsRefused(path) + "; the updater refuses the list");
    }
    if (!IsHashText(file->hash))
      problems.Add(EntryName(path) + "the hash \"" + Shown(file->hash) +
                   "\" is not 64 lower-case hexadecimal digits");
    // Only the verdict of SplitWebUrl matters here; the two parts it fills in are not used.
    std::u16string host;
    std::u16string url_path;
    if (!SplitWebUrl(file->url, &host, &url_path))
      problems.Add(EntryName(path) + "the url \"" + Shown(file->url) +
                   "\" is not an https address the updater can fetch");
  }

  // Each test relies on the one before it: text that is present, decodes and has the right length
  // is compared with the list. At most one signature problem is reported for a release.
  std::vector<uint8_t> signature;
  if (release->signature.empty()) {
    problems.Add("has no signature");
  } else if (!Base64Decode(release->signature, &signature)) {
    problems.Add("the signature is not valid base64 (standard alphabet, \"=\" padding)");
  } else if (signature.size() != kRawSignatureSize) {
    problems.Add("the signature is " + std::to_string(signature.size()) + " bytes, not " +
                 std::to_string(kRawSignatureSize));
  } else if (paths_safe && !VerifyReleaseWithKey(release, key)) {
    problems.Add(std::string("the signature does not match the file list under this key") +
                 (folder ? "" : " (--dir FOLDER names the files that differ)"));
  }

  // The rest compares the release with files on the disk, which needs --dir.
  if (folder == nullptr) return;
  std::vector<FolderFile> files;
  std::string error;
  if (!HashFolder(*folder, &files, &error)) {
    problems.Add(error);
    return;
  }
  // The map points into files, which must not change while it is in use.
  std::map<std::u16string, const FolderFile*> found;
  for (const FolderFile& f : files) found.emplace(f.path, &f);
  // This pass finds listed files that are missing or differ; the next finds files that the release
  // does not list. With a and b listed and b and c in the folder, a is reported here and c there,
  // and either one fails the check.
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

// Checks each release the document carries and adds up their problems. The "good" lines are held
// back until the total is known to be 0, so a document that fails in one part prints none of them.
int VerifyReleaseDocument(const CommandArgs& args, const EccPublicBlob& key,
                          const std::string& document, ToolStreams& io) {
  // Read as the program reads a server answer: at most its limit, parsed byte by byte.
  std::string bytes;
  std::string error;
  if (!ReadSmallFile(document, kMaxServerAnswerLength, &bytes, &error)) return Fail(io, error);
  JsonValuePtr root = JsonParse(bytes.c_str());
  if (!root || Kind(*root) != JsonKind::Object)
    return Fail(io, Shown(document) + ": not a JSON object");
  // The release pointers gathered below point into root, which must live until the last one is
  // checked.
  const JsonObject& object = AsObject(*root);

  // A release itself, or a server answer that carries one under "release" or "update".
  std::vector<std::pair<std::string, const JsonObject*>> releases;
  int problem_count = 0;
  // A top-level "files" decides: the object itself is the release, and members named "release" or
  // "update" are then not looked at.
  if (object.Find(u"files") != nullptr) {
    releases.emplace_back(Shown(document) + ": ", &object);
  } else {
    for (const char16_t* member : {u"release", u"update"}) {
      const JsonValue* value = object.Find(member);
      std::string label = Shown(document) + " \"" + WideToAscii(member) + "\": ";
      // One absent member is no fault, as an answer may carry just the other; only the absence of
      // both is refused below.
      if (value == nullptr) continue;
      if (Kind(*value) == JsonKind::Object) {
        releases.emplace_back(label, &AsObject(*value));
      } else {
        Fail(io, label + "is not an object");
        // Counted directly because no Problems object exists yet. It also keeps the "neither a
        // release" message from following this one.
        ++problem_count;
      }
    }
    if (releases.empty() && problem_count == 0)
      return Fail(io, Shown(document) +
                          ": neither a release (no \"files\") nor a server answer with \"release\" "
                          "or \"update\"");
  }
  std::string summary;
  for (const auto& [label, release] : releases) {
    Problems problems(io, label);
    size_t file_count = 0;
    // Find gives null without --dir, which skips the folder comparison. When the answer carries
    // two releases, both are compared with the same folder.
    CheckRelease(*release, key, args.Find("dir"), problems, &file_count);
    problem_count += problems.count();
    // Added even when this release has problems, since the summary is printed only if the total
    // stays 0.
    summary += label + "good: " + std::to_string(file_count) + " files, signed with this key\n";
  }
  // Two faults in "release" and an "update" that is no object make 3 problems in one closing line.
  if (problem_count > 0)
    return Fail(io, Shown(document) + ": verification failed (" + std::to_string(problem_count) +
                        (problem_count == 1 ? " problem)" : " problems)"));
  io.out << summary << std::flush;
  return kExitOk;
}

// Checks the raw signature bytes in the file's name plus ".sig", so a.zip needs a.zip.sig. The
// signature's size is checked before the file is opened, so a bad one costs no hashing.
int VerifySignatureFile(const EccPublicBlob& key, const std::string& file, ToolStreams& io) {
  std::string sig_path = file + ".sig";
  std::string signature;
  std::string error;
  if (!ReadSmallFile(sig_path, kMaxSignatureFileSize, &signature, &error)) return Fail(io, error);
  if (signature.size() != kRawSignatureSize)
    return Fail(io, Shown(sig_path) + ": holds " + std::to_string(signature.size()) +
                        " bytes; a signature file holds exactly " +
                        std::to_string(kRawSignatureSize));
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the fstat check
  // then refuses everything but a regular file.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(io, Shown(file) + ": cannot open: " + ErrnoText(errno));
  struct stat st;
  Digest digest;
  // Stays false on both refusals below, so that all outcomes share the one close and their error
  // text is reported after it.
  bool hashed = false;
  if (fstat(fd, &st) != 0) {
    error = Shown(file) + ": " + ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = Shown(file) + ": not a regular file";
  } else {
    hashed = HashOpenFile(fd, file, &digest, &error);
  }
  close(fd);
  if (!hashed) return Fail(io, error);
  // The signature was checked to hold exactly kRawSignatureSize bytes, so the length passed
  // matches the buffer.
  if (!NtSuccess(VerifyHashSignatureWithKey(
          key, digest.data(), static_cast<uint32_t>(digest.size()),
          reinterpret_cast<const uint8_t*>(signature.data()), kRawSignatureSize)))
    return Fail(io, Shown(file) + ": the signature in " + Shown(sig_path) +
                        " does not match (another key, or the file changed after signing)");
  io.out << Shown(file) << ": good signature in " << Shown(sig_path) << "\n" << std::flush;
  return kExitOk;
}

}  // namespace

// A row added here is offered by VerifyCommand and dispatched by RunVerify without changes to
// either.
const std::vector<VerifyTarget>& VerifyTargets() {
  // The add-on catalogue ("catalogue") belongs here too, as a row of its own.
  static const std::vector<VerifyTarget> targets = {
      {"release", "DOC", {{"dir", "FOLDER", false}}, VerifyReleaseDocument},
  };
  return targets;
}

// The parser accepts any mix of target options and up to one operand, so the rules between them
// are enforced here, before the key is read.
int RunVerify(const CommandArgs& args, ToolStreams& io) {
  // Needed for the usage line in error messages; Commands() holds a row of this name, so the loop
  // sets it.
  const CommandSpec* verify = nullptr;
  for (const CommandSpec& command : Commands()) {
    if (command.name == "verify") verify = &command;
  }
  const VerifyTarget* chosen = nullptr;
  // FILE together with --release DOC counts 2, and neither counts 0; both are refused.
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
    // A plain FILE has no target and takes no further options, so --dir beside it is refused.
    if (chosen == nullptr) return false;
    for (const OptionSpec& extra : chosen->extra_options) {
      if (extra.name == name) return true;
    }
    return false;
  };
  for (const VerifyTarget& target : VerifyTargets()) {
    for (const OptionSpec& extra : target.extra_options) {
      // An option that several targets share passes when the chosen one lists it, even where this
      // loop meets it under another target.
      if (args.Find(extra.name) != nullptr && !chosen_takes(extra.name))
        return UsageError(io, *verify, "--" + extra.name + " goes with --" + target.option);
    }
  }
  EccPublicBlob key;
  std::string error;
  // Find cannot be null here: public-key is a required option, and ParseCommandLine refuses a
  // command line without it.
  if (!ParsePublicKeyHex(*args.Find("public-key"), &key, &error)) return Fail(io, error);
  // With exactly one thing given and no target chosen, that thing is the operand, so operands[0]
  // exists.
  if (chosen == nullptr) return VerifySignatureFile(key, args.operands[0], io);
  return chosen->run(args, key, *args.Find(chosen->option), io);
}

}  // namespace freshen::publish

/*
 * Carries out four commands: making a key pair, printing a key's public half, building and signing
 * a release from a folder, and signing one file. A release passes through stages:
 * ReadReleaseRequest turns the options into a ReleaseRequest, LoadKeyAndRoots and
 * ReadAcceptedCatalogue load what must agree with the key, then the folder is hashed, patches and
 * removals are added, and three signatures close the document before it is written. The helpers
 * return kExitOk or the exit code to hand straight back, BadValue's for a wrong option and Fail's
 * for work that failed. Required options such as --key are dereferenced without a null test, so
 * the parser of CommandArgs must have insisted on them before a command runs.
 */
#include "tools/freshen_publish/publish_commands.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

#include "base/text/text.h"
#include "base/web/web.h"
#include "json/json.h"
#include "tools/freshen_publish/publish_check.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_patches.h"
#include "tools/freshen_publish/publish_release.h"
#include "tools/freshen_publish/publish_root.h"
#include "update/release.h"
#include "update/trust.h"

namespace freshen::publish {
namespace {

// Takes the whole text or nothing: from_chars stops at the first character that is no digit, so
// "12a" ends at the "a", stop differs from end and the result is false. "-5" passes, while "+5"
// and " 5" fail, since from_chars accepts neither a plus sign nor leading blanks. A value outside
// int32_t comes back as an error. After a false result *number may still have changed, as with
// "12a", which leaves 12.
bool ParseUpdateNumber(const std::string& text, int32_t* number) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [stop, error] = std::from_chars(begin, end, *number);
  return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

// The upper limit is taken from kMaxExpiryDays, so the message follows the constant when it
// changes.
std::string ExpiresError(const std::string& days) {
  return "--expires \"" + Shown(days) + "\" is not a whole number of days from 1 to " +
         std::to_string(kMaxExpiryDays);
}

// An absent option counts as success and leaves *out as it was, so a caller's default survives.
// After a failure *out already holds the converted text and must not be used.
bool WideOption(const CommandArgs& args, const std::string& name, std::u16string* out,
                std::string* error) {
  const std::string* value = args.Find(name);
  if (value == nullptr) return true;
  *out = Utf8ToWide(*value);
  // Converting back and comparing exposes malformed input: bytes that do not survive the trip to
  // UTF-16 and back give a different string.
  bool round_trip = WideToUtf8(*out) == *value;
  if (!round_trip) *error = "--" + name + " is not valid UTF-8 text";
  return round_trip;
}

// The order matters: the path is tested before a key is made, and the public key is printed after
// the private one is stored, so a printed key has its private half on disk.
int RunKeygen(const CommandArgs& args, ToolStreams& io) {
  const std::string& out = *args.Find("out");
  if (EntryExists(out)) return Fail(io, Shown(out) + ": already exists; it is not overwritten");
  SigningKey key;
  std::string error;
  if (!GenerateSigningKey(&key, &error)) return Fail(io, error);
  std::string pem = PrivateKeyPem(key);
  if (pem.empty())
    return Fail(io,
                std::string("cannot write the private key as PEM (") + kCryptoLibrary + " failed)");
  bool written = CreatePrivateFile(out, pem, &error);
  // Runs before the result is tested, so the PEM text is wiped from memory when the write failed
  // as well.
  EraseSecret(&pem);
  if (!written) return Fail(io, error);
  io.out << PublicKeyHex(key.public_blob) << "\n" << std::flush;
  return kExitOk;
}

// Prints the public half in the same form as RunKeygen, so the two outputs can be compared as
// text.
int RunPublicKey(const CommandArgs& args, ToolStreams& io) {
  SigningKey key;
  std::string error;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  io.out << PublicKeyHex(key.public_blob) << "\n" << std::flush;
  return kExitOk;
}

namespace {

// The release command's inputs, once checked.
struct ReleaseRequest {
  std::string base;  // --base-url, checked
  ReleaseFields fields;
  std::string member;  // --answer: "release", "update", or "" for the bare release
  // This pointer and the others below are what CommandArgs::Find returned, not copies, so the
  // request must not outlive the args. Null means that the option was not given.
  const std::string* addons_file = nullptr;
  const std::string* folder = nullptr;
  const std::string* out = nullptr;  // null: standard output
  PatchPlan plan;
  bool remove_missing = false;
  const std::string* roots_files = nullptr;
};

// The fields that the signatures cover, from their options. kExitOk, or BadValue's code.
int ReadReleaseFields(const CommandArgs& args, ToolStreams& io, ReleaseFields* fields) {
  std::string error;
  // Without --update the field keeps the default of ReleaseFields.
  if (const std::string* update = args.Find("update")) {
    if (!ParseUpdateNumber(*update, &fields->update))
      return BadValue(io, "--update \"" + Shown(*update) +
                              "\" is not a whole number from -2147483648 to 2147483647");
  }
  if (const std::string* arch = args.Find("agent-arch")) {
    // The comparison is exact, so "X64" is refused.
    if (*arch != "x86" && *arch != "x64" && *arch != "a64")
      return BadValue(io, "--agent-arch \"" + Shown(*arch) + "\" is none of x86, x64 and a64");
    fields->agent_arch = AsciiToWide(*arch);
  }
  if (!WideOption(args, "version", &fields->version, &error) ||
      !WideOption(args, "ci", &fields->ci, &error) ||
      !WideOption(args, "framework", &fields->framework, &error))
    return BadValue(io, error);
  // Stands outside any test for the option, so a version left at its default has to pass too.
  if (!IsDottedVersion(fields->version))
    return BadValue(io, "--version \"" + Shown(fields->version) +
                            "\" is not dotted numbers: the second signature covers a version "
                            "such as 1.2.3, which the updater compares with the installed one");
  // The days are counted from the moment of the run, so repeating a command later gives a later
  // expiry.
  if (const std::string* days = args.Find("expires")) {
    if (!ParseExpiryDays(*days, SecondsNowUtc(), &fields->expires))
      return BadValue(io, ExpiresError(*days));
  }
  // One pass for each of the three list options, which share the same form; the name serves both
  // for the lookup and for the message.
  for (auto [name, list] :
       {std::pair{"channels", &fields->channels}, std::pair{"software", &fields->software},
        std::pair{"arch", &fields->arch}}) {
    std::u16string given;
    if (args.Find(name) == nullptr) continue;
    if (!WideOption(args, name, &given, &error)) return BadValue(io, error);
    *list = SplitString(given, u",");
    // Words are taken as they stand, without trimming: "x86, x64" yields " x64" as its second
    // word, and its blank refuses the whole option.
    for (const std::u16string& word : *list) {
      if (word.empty() || word.find_first_of(u" \t\n") != std::u16string::npos)
        return BadValue(io, std::string("--") + name + " \"" + Shown(*args.Find(name)) +
                                "\" holds an empty word or a blank: give WORD,WORD,...");
    }
  }
  return kExitOk;
}

// --previous with --patch-dir and --patch-url, and --remove-missing. kExitOk, or BadValue's code.
int ReadPatchPlan(const CommandArgs& args, const std::string& folder, ToolStreams& io,
                  PatchPlan* plan, bool* remove_missing) {
  std::string error;
  // The three options stand or fall together: --previous without both of the others is refused
  // here, and either of the others without --previous in the branch below, so a forgotten option
  // is reported instead of ignored.
  if (const std::string* previous = args.Find("previous")) {
    const std::string* patch_dir = args.Find("patch-dir");
    const std::string* patch_url = args.Find("patch-url");
    if (patch_dir == nullptr || patch_url == nullptr)
      return BadValue(io, "--previous needs --patch-dir and --patch-url: where the patches go");
    if (LiesInside(*patch_dir, folder))
      return BadValue(io, "--patch-dir " + Shown(*patch_dir) + " lies inside --dir " +
                              Shown(folder) + "; the release would list its patches");
    if (!CheckBaseUrl(*patch_url, &plan->base, &error)) return BadValue(io, error);
    // One value can name several folders, separated by line breaks. Their order is kept because
    // RunRelease takes the last one as the release to compare for removals.
    for (const std::u16string& word : SplitString(Utf8ToWide(*previous), u"\n"))
      plan->previous.push_back(WideToUtf8Lenient(word));
    plan->out_dir = *patch_dir;
  } else if (args.Find("patch-dir") != nullptr || args.Find("patch-url") != nullptr) {
    return BadValue(io, "--patch-dir and --patch-url go with --previous");
  }
  *remove_missing = args.Find("remove-missing") != nullptr;
  // RunRelease relies on this test when it calls previous.back(), which needs at least one folder.
  if (*remove_missing && plan->previous.empty())
    return BadValue(io, "--remove-missing needs --previous: the release whose files may go");
  return kExitOk;
}

// Every option of the command, the cheap checks first. kExitOk, or BadValue's code.
int ReadReleaseRequest(const CommandArgs& args, ToolStreams& io, ReleaseRequest* request) {
  // Fills *request step by step, so after a code other than kExitOk it is partly filled and must
  // be dropped. The folder is read before ReadPatchPlan, which compares --patch-dir with it.
  std::string error;
  if (!CheckBaseUrl(*args.Find("base-url"), &request->base, &error)) return BadValue(io, error);
  if (int code = ReadReleaseFields(args, io, &request->fields); code != kExitOk) return code;
  if (const std::string* answer = args.Find("answer")) {
    // The word later becomes a JSON key without escaping, which holds because just these two plain
    // words get through.
    if (*answer != "release" && *answer != "update")
      return BadValue(io, "--answer \"" + Shown(*answer) + "\" is neither release nor update");
    request->member = *answer;
  }
  request->addons_file = args.Find("addons");
  // An empty member means that --answer was not given, and a bare release has no place for a
  // catalogue.
  if (request->addons_file != nullptr && request->member.empty())
    return BadValue(io,
                    "--addons needs --answer: the catalogue travels beside the release, in the "
                    "server's answer");
  request->folder = args.Find("dir");
  request->out = args.Find("out");
  if (request->out != nullptr && LiesInside(*request->out, *request->folder))
    return BadValue(io, "--out " + Shown(*request->out) + " lies inside --dir " +
                            Shown(*request->folder) +
                            "; the next release of that folder would list it");
  if (int code =
          ReadPatchPlan(args, *request->folder, io, &request->plan, &request->remove_missing);
      code != kExitOk)
    return code;
  request->roots_files = args.Find("roots");
  if (request->roots_files != nullptr && request->member.empty())
    return BadValue(io, "--roots needs --answer: the chain travels in the server's answer");
  return kExitOk;
}

// The signing key, and the root chain's text when --roots names one: the key must be one of its
// newest root's signing keys. kExitOk, or Fail's code.
int LoadKeyAndRoots(const CommandArgs& args, const ReleaseRequest& request, ToolStreams& io,
                    SigningKey* key, std::string* roots_text) {
  std::string error;
  if (!LoadSigningKey(*args.Find("key"), key, &error)) return Fail(io, error);
  // roots_text stays empty here, which ReleaseOutputText takes as no "roots" member.
  if (request.roots_files == nullptr) return kExitOk;
  RootDocument newest;
  if (!ReadRootChain(*request.roots_files, roots_text, &newest, &error)) return Fail(io, error);
  // The test looks at the newest root alone; a key that just an older root of the chain lists is
  // refused.
  if (std::find(newest.signing.begin(), newest.signing.end(), key->public_blob) ==
      newest.signing.end())
    return Fail(io, "--key is none of the signing keys of root version " +
                        std::to_string(newest.version) + "; the updater would refuse the release");
  return kExitOk;
}

// The catalogue's text, only as the updater would accept it under key. kExitOk, or Fail's code.
int ReadAcceptedCatalogue(const std::string& addons_file, const EccPublicBlob& key, ToolStreams& io,
                          std::string* text, CatalogueCounts* counts) {
  // Owns the tree that catalogue points into, so it has to live until the text has been made from
  // it at the end.
  JsonValuePtr root;
  const JsonValue* catalogue = nullptr;
  std::string label;
  std::string error;
  if (!ReadCatalogue(addons_file, &root, &catalogue, &label, &error)) return Fail(io, error);
  Problems problems(label);
  CheckCatalogue(AsObject(*catalogue), key, problems, counts);
  // Shows the first problem and the total: with three found, the first line is followed by "(3
  // problems in all; ...". The full list is left to verify, and *text stays untouched.
  if (problems.count() > 0)
    return Fail(io, problems.lines()[0] + " (" + ProblemCount(problems.count()) +
                        " in all; verify --catalogue " + Shown(addons_file) + " lists them)");
  *text = WideToAscii(JsonStringify(*catalogue));
  return kExitOk;
}

// The newest earlier release is the last --previous: what it had and this one lacks goes,
// but never a path the updater would refuse to remove (it keeps it, or it meets a new file);
// those are listed in *kept_back. False with *error when the folder cannot be hashed.
bool AddRemovals(const std::string& previous_folder, SRelease* release,
                 std::vector<std::string>* kept_back, std::string* error) {
  // Hashing yields the list of the old folder's files; the removals need just their paths.
  std::vector<FolderFile> old_files;
  if (!HashFolder(previous_folder, &old_files, error)) return false;
  for (const FolderFile& old : old_files) {
    // A path that the new release still has is an update or unchanged, not a removal. With a.dll
    // and b.dll in the old folder and a.dll in the new release, b.dll alone goes on to the check.
    if (release->files.count(old.path) != 0) continue;
    // The copy carries the new release's files but a single removal, so CheckRemovals judges this
    // path by itself and one refused path does not spoil the others.
    SRelease probe = *release;
    probe.remove = {old.path};
    std::u16string why;
    if (CheckRemovals(probe, &why)) {
      release->remove.push_back(old.path);
    } else {
      // A refused path does not fail the command; it is passed back for the report, and the reason
      // in why is dropped.
      kept_back->push_back(Shown(old.path));
    }
  }
  return true;
}

// What goes out: the release's text, or the server answer around it.
std::string ReleaseOutputText(const std::shared_ptr<SRelease>& release, const std::string& member,
                              const std::string& catalogue_text, const std::string& roots_text) {
  // With an empty member this text is returned as it is.
  std::string text = ReleaseToJson(release);
  // The same text that JsonStringify gives for the answer object: its keys in order, "addons"
  // before "release" and "update".
  if (!member.empty()) {
    // The parts are finished JSON and are joined without escaping or parsing. With member
    // "update", the catalogue {"list":[]} and no roots, the result is
    // {"addons":{"list":[]},"update":...}.
    text = "{" + (catalogue_text.empty() ? "" : "\"addons\":" + catalogue_text + ",") + "\"" +
           member + "\":" + text + (roots_text.empty() ? "" : ",\"roots\":" + roots_text) + "}";
  }
  return text;
}

// The line that says what was written to *request.out.
void ReportWrittenRelease(const ReleaseRequest& request, const SRelease& release, size_t files,
                          const CatalogueCounts& counts, size_t patches,
                          const std::vector<std::string>& kept_back, ToolStreams& io) {
  // Needs request.out to be set, so RunRelease calls it after the branch for standard output has
  // returned.
  io.out << Shown(*request.out) << ": " << (request.member.empty() ? "release" : "server answer")
         << " of " << Counted(files, "file", "files") << ", signed three times";
  if (!release.expires.empty()) io.out << ", expires " << Shown(release.expires);
  if (request.addons_file != nullptr)
    io.out << ", with the catalogue of " << Counted(counts.addons, "add-on", "add-ons");
  // Depends on the option and not on the count, so a run with --previous that made no patch still
  // says so.
  if (!request.plan.previous.empty()) io.out << ", " << Counted(patches, "patch", "patches");
  if (request.remove_missing)
    io.out << ", " << Counted(release.remove.size(), "removal", "removals");
  io.out << "\n";
  for (const std::string& path : kept_back)
    io.out << "not removed: " << path << " (the updater keeps it or installs a file there)\n";
  io.out << std::flush;
}

}  // namespace

int RunRelease(const CommandArgs& args, ToolStreams& io) {
  // Every input is checked, the cheap ones first, before anything is hashed or written.
  ReleaseRequest request;
  if (int code = ReadReleaseRequest(args, io, &request); code != kExitOk) return code;
  SigningKey key;
  std::string roots_text;
  if (int code = LoadKeyAndRoots(args, request, io, &key, &roots_text); code != kExitOk)
    return code;
  // The catalogue goes out only as the updater would accept it, under this key.
  std::string catalogue_text;
  // Stays at zero without --addons; the report then leaves the catalogue out.
  CatalogueCounts counts;
  if (request.addons_file != nullptr) {
    if (int code = ReadAcceptedCatalogue(*request.addons_file, key.public_blob, io, &catalogue_text,
                                         &counts);
        code != kExitOk)
      return code;
  }

  std::string error;
  std::vector<FolderFile> files;
  // The same list serves the release's entries, the patches and the final count, so they describe
  // one state of the folder.
  if (!HashFolder(*request.folder, &files, &error)) return Fail(io, error);
  auto release = MakeRelease(files, request.base, request.fields);
  size_t patches = 0;
  // Patches and removals enter the release before it is signed, since a signature made earlier
  // could not cover them.
  if (!request.plan.previous.empty() &&
      !AddPatches(files, request.plan, release.get(), &patches, &error))
    return Fail(io, error);
  std::vector<std::string> kept_back;
  if (request.remove_missing &&
      !AddRemovals(request.plan.previous.back(), release.get(), &kept_back, &error))
    return Fail(io, error);
  // The second signature for programs that know no third; the third binds the rest.
  if (!SignRelease(key, release.get(), &error) || !SignReleaseSecond(key, release.get(), &error) ||
      !SignReleaseThird(key, release.get(), &error))
    return Fail(io, error);

  std::string text = ReleaseOutputText(release, request.member, catalogue_text, roots_text);
  // A bare release is measured as if a server had wrapped it. The longer of the two keys is
  // assumed: {"release":} adds 12 bytes, sizeof counting 13 with the closing zero, so a text of
  // 1000 bytes counts as 1012.
  size_t answer_size =
      request.member.empty() ? text.size() + sizeof("{\"release\":}") - 1 : text.size();
  // Tested before the text goes out, so an oversized release does not replace an existing --out
  // file.
  if (answer_size > kMaxServerAnswerLength)
    return Fail(io, "the release of " + Counted(files.size(), "file", "files") + " takes " +
                        std::to_string(answer_size) +
                        " bytes as a server answer; the updater reads " +
                        std::to_string(kMaxServerAnswerLength) + " at most");
  // The JSON goes out alone, without a report line or line break, so that it can be piped.
  // Flushing first brings a write error to light before the stream's state is tested.
  if (request.out == nullptr) {
    io.out << text << std::flush;
    return io.out ? kExitOk : Fail(io, "cannot write to standard output");
  }
  if (!ReplaceWholeFile(*request.out, text, &error)) return Fail(io, error);
  ReportWrittenRelease(request, *release, files.size(), counts, patches, kept_back, io);
  return kExitOk;
}

// Needs one operand, the file to sign. The key is loaded first, so a bad key fails before a large
// file is hashed.
int RunSign(const CommandArgs& args, ToolStreams& io) {
  const std::string& file = args.operands[0];
  std::string error;
  SigningKey key;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  Digest digest;
  // The digest is what gets signed, not the file's bytes.
  if (!HashRegularFile(file, &digest, &error)) return Fail(io, error);
  RawSignature signature;
  if (!SignDigest(key, digest.data(), static_cast<uint32_t>(digest.size()), &signature))
    return Fail(io, Shown(file) + ": signing failed (" + kCryptoLibrary + ")");
  std::string sig_path = file + ".sig";
  // Writes the raw signature bytes, neither hex nor PEM. The view is given its length, so zero
  // bytes inside the signature do not cut it short. For "setup.exe" the result is "setup.exe.sig".
  if (!ReplaceWholeFile(
          sig_path,
          std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
          &error))
    return Fail(io, error);
  io.out << Shown(sig_path) << ": signature of " << Shown(file) << "\n" << std::flush;
  return kExitOk;
}

}  // namespace freshen::publish

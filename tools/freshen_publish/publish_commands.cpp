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

bool ParseUpdateNumber(const std::string& text, int32_t* number) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [stop, error] = std::from_chars(begin, end, *number);
  return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

std::string ExpiresError(const std::string& days) {
  return "--expires \"" + Shown(days) + "\" is not a whole number of days from 1 to " +
         std::to_string(kMaxExpiryDays);
}

bool WideOption(const CommandArgs& args, const std::string& name, std::u16string* out,
                std::string* error) {
  const std::string* value = args.Find(name);
  if (value == nullptr) return true;
  *out = Utf8ToWide(*value);
  bool round_trip = WideToUtf8(*out) == *value;
  if (!round_trip) *error = "--" + name + " is not valid UTF-8 text";
  return round_trip;
}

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
  EraseSecret(&pem);
  if (!written) return Fail(io, error);
  io.out << PublicKeyHex(key.public_blob) << "\n" << std::flush;
  return kExitOk;
}

int RunPublicKey(const CommandArgs& args, ToolStreams& io) {
  SigningKey key;
  std::string error;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  io.out << PublicKeyHex(key.public_blob) << "\n" << std::flush;
  return kExitOk;
}

int RunRelease(const CommandArgs& args, ToolStreams& io) {
  // Every input is checked, the cheap ones first, before anything is hashed or written.
  std::string error;
  std::string base;
  if (!CheckBaseUrl(*args.Find("base-url"), &base, &error)) return BadValue(io, error);
  ReleaseFields fields;
  if (const std::string* update = args.Find("update")) {
    if (!ParseUpdateNumber(*update, &fields.update))
      return BadValue(io, "--update \"" + Shown(*update) +
                              "\" is not a whole number from -2147483648 to 2147483647");
  }
  if (const std::string* arch = args.Find("agent-arch")) {
    if (*arch != "x86" && *arch != "x64" && *arch != "a64")
      return BadValue(io, "--agent-arch \"" + Shown(*arch) + "\" is none of x86, x64 and a64");
    fields.agent_arch = AsciiToWide(*arch);
  }
  if (!WideOption(args, "version", &fields.version, &error) ||
      !WideOption(args, "ci", &fields.ci, &error) ||
      !WideOption(args, "framework", &fields.framework, &error))
    return BadValue(io, error);
  if (!IsDottedVersion(fields.version))
    return BadValue(io, "--version \"" + Shown(fields.version) +
                            "\" is not dotted numbers: the second signature covers a version "
                            "such as 1.2.3, which the updater compares with the installed one");
  if (const std::string* days = args.Find("expires")) {
    if (!ParseExpiryDays(*days, SecondsNowUtc(), &fields.expires))
      return BadValue(io, ExpiresError(*days));
  }
  for (auto [name, list] :
       {std::pair{"channels", &fields.channels}, std::pair{"software", &fields.software},
        std::pair{"arch", &fields.arch}}) {
    std::u16string given;
    if (args.Find(name) == nullptr) continue;
    if (!WideOption(args, name, &given, &error)) return BadValue(io, error);
    *list = SplitString(given, u",");
    for (const std::u16string& word : *list) {
      if (word.empty() || word.find_first_of(u" \t\n") != std::u16string::npos)
        return BadValue(io, std::string("--") + name + " \"" + Shown(*args.Find(name)) +
                                "\" holds an empty word or a blank: give WORD,WORD,...");
    }
  }
  std::string member;
  if (const std::string* answer = args.Find("answer")) {
    if (*answer != "release" && *answer != "update")
      return BadValue(io, "--answer \"" + Shown(*answer) + "\" is neither release nor update");
    member = *answer;
  }
  const std::string* addons_file = args.Find("addons");
  if (addons_file != nullptr && member.empty())
    return BadValue(io,
                    "--addons needs --answer: the catalogue travels beside the release, in the "
                    "server's answer");
  const std::string& folder = *args.Find("dir");
  const std::string* out = args.Find("out");
  if (out != nullptr && LiesInside(*out, folder))
    return BadValue(io, "--out " + Shown(*out) + " lies inside --dir " + Shown(folder) +
                            "; the next release of that folder would list it");

  PatchPlan plan;
  if (const std::string* previous = args.Find("previous")) {
    const std::string* patch_dir = args.Find("patch-dir");
    const std::string* patch_url = args.Find("patch-url");
    if (patch_dir == nullptr || patch_url == nullptr)
      return BadValue(io, "--previous needs --patch-dir and --patch-url: where the patches go");
    if (LiesInside(*patch_dir, folder))
      return BadValue(io, "--patch-dir " + Shown(*patch_dir) + " lies inside --dir " +
                              Shown(folder) + "; the release would list its patches");
    if (!CheckBaseUrl(*patch_url, &plan.base, &error)) return BadValue(io, error);
    for (const std::u16string& word : SplitString(Utf8ToWide(*previous), u"\n"))
      plan.previous.push_back(WideToUtf8Lenient(word));
    plan.out_dir = *patch_dir;
  } else if (args.Find("patch-dir") != nullptr || args.Find("patch-url") != nullptr) {
    return BadValue(io, "--patch-dir and --patch-url go with --previous");
  }
  const bool remove_missing = args.Find("remove-missing") != nullptr;
  if (remove_missing && plan.previous.empty())
    return BadValue(io, "--remove-missing needs --previous: the release whose files may go");

  const std::string* roots_files = args.Find("roots");
  if (roots_files != nullptr && member.empty())
    return BadValue(io, "--roots needs --answer: the chain travels in the server's answer");
  SigningKey key;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  std::string roots_text;
  if (roots_files != nullptr) {
    RootDocument newest;
    if (!ReadRootChain(*roots_files, &roots_text, &newest, &error)) return Fail(io, error);
    if (std::find(newest.signing.begin(), newest.signing.end(), key.public_blob) ==
        newest.signing.end())
      return Fail(io, "--key is none of the signing keys of root version " +
                          std::to_string(newest.version) +
                          "; the updater would refuse the release");
  }
  // The catalogue goes out only as the updater would accept it, under this key.
  std::string catalogue_text;
  CatalogueCounts counts;
  if (addons_file != nullptr) {
    JsonValuePtr root;
    const JsonValue* catalogue = nullptr;
    std::string label;
    if (!ReadCatalogue(*addons_file, &root, &catalogue, &label, &error)) return Fail(io, error);
    Problems problems(label);
    CheckCatalogue(AsObject(*catalogue), key.public_blob, problems, &counts);
    if (problems.count() > 0)
      return Fail(io, problems.lines()[0] + " (" + ProblemCount(problems.count()) +
                          " in all; verify --catalogue " + Shown(*addons_file) + " lists them)");
    catalogue_text = WideToAscii(JsonStringify(*catalogue));
  }
  std::vector<FolderFile> files;
  if (!HashFolder(folder, &files, &error)) return Fail(io, error);
  auto release = MakeRelease(files, base, fields);
  size_t patches = 0;
  if (!plan.previous.empty() && !AddPatches(files, plan, release.get(), &patches, &error))
    return Fail(io, error);
  // The newest earlier release is the last --previous: what it had and this one lacks goes,
  // but never a path the updater would refuse to remove (it keeps it, or it meets a new file).
  std::vector<std::string> kept_back;
  if (remove_missing) {
    std::vector<FolderFile> old_files;
    if (!HashFolder(plan.previous.back(), &old_files, &error)) return Fail(io, error);
    for (const FolderFile& old : old_files) {
      if (release->files.count(old.path) != 0) continue;
      SRelease probe = *release;
      probe.remove = {old.path};
      std::u16string why;
      if (CheckRemovals(probe, &why)) {
        release->remove.push_back(old.path);
      } else {
        kept_back.push_back(Shown(old.path));
      }
    }
  }
  // The second signature for programs that know no third; the third binds the rest.
  if (!SignRelease(key, release.get(), &error) || !SignReleaseSecond(key, release.get(), &error) ||
      !SignReleaseThird(key, release.get(), &error))
    return Fail(io, error);

  std::string text = ReleaseToJson(release);
  // The same text that JsonStringify gives for the answer object: its keys in order, "addons"
  // before "release" and "update".
  if (!member.empty()) {
    text = "{" + (catalogue_text.empty() ? "" : "\"addons\":" + catalogue_text + ",") + "\"" +
           member + "\":" + text + (roots_text.empty() ? "" : ",\"roots\":" + roots_text) + "}";
  }
  size_t answer_size = member.empty() ? text.size() + sizeof("{\"release\":}") - 1 : text.size();
  if (answer_size > kMaxServerAnswerLength)
    return Fail(io, "the release of " + Counted(files.size(), "file", "files") + " takes " +
                        std::to_string(answer_size) +
                        " bytes as a server answer; the updater reads " +
                        std::to_string(kMaxServerAnswerLength) + " at most");
  if (out == nullptr) {
    io.out << text << std::flush;
    return io.out ? kExitOk : Fail(io, "cannot write to standard output");
  }
  if (!ReplaceWholeFile(*out, text, &error)) return Fail(io, error);
  io.out << Shown(*out) << ": " << (member.empty() ? "release" : "server answer") << " of "
         << Counted(files.size(), "file", "files") << ", signed three times";
  if (!release->expires.empty()) io.out << ", expires " << Shown(release->expires);
  if (addons_file != nullptr)
    io.out << ", with the catalogue of " << Counted(counts.addons, "add-on", "add-ons");
  if (!plan.previous.empty()) io.out << ", " << Counted(patches, "patch", "patches");
  if (remove_missing) io.out << ", " << Counted(release->remove.size(), "removal", "removals");
  io.out << "\n";
  for (const std::string& path : kept_back)
    io.out << "not removed: " << path << " (the updater keeps it or installs a file there)\n";
  io.out << std::flush;
  return kExitOk;
}

int RunSign(const CommandArgs& args, ToolStreams& io) {
  const std::string& file = args.operands[0];
  std::string error;
  SigningKey key;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  Digest digest;
  if (!HashRegularFile(file, &digest, &error)) return Fail(io, error);
  RawSignature signature;
  if (!SignDigest(key, digest.data(), static_cast<uint32_t>(digest.size()), &signature))
    return Fail(io, Shown(file) + ": signing failed (" + kCryptoLibrary + ")");
  std::string sig_path = file + ".sig";
  if (!ReplaceWholeFile(
          sig_path,
          std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
          &error))
    return Fail(io, error);
  io.out << Shown(sig_path) << ": signature of " << Shown(file) << "\n" << std::flush;
  return kExitOk;
}

}  // namespace freshen::publish

/*
 * Makes, signs and checks root documents, which name the keys that may sign a following root and
 * those that may sign releases. RunRoot writes a document without signatures; RunRootSign then
 * rewrites that same file once per key, adding a signature over the canonical text. Signers counts
 * valid signatures, and both ReadRootChain and VerifyRootDocument compare that count with the
 * document's own threshold before AdvanceRoot judges the step from an earlier root. The commands
 * share no state except these files, so making, signing and chaining must happen in that order.
 */
#include "tools/freshen_publish/publish_root.h"

#include <algorithm>
#include <sstream>

#include "base/text/text.h"
#include "base/web/web.h"
#include "tools/freshen_publish/publish_keys.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"

namespace freshen::publish {
namespace {

constexpr size_t kMaxRootFile = 65536;

// Empty text gives no parts and a separator at the end adds none, but "a,,b" gives an empty middle
// part, which the callers then try to read as a key or file.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// PUB: 128 hex digits, else a private key file whose public half is taken.
bool ReadPublicKey(const std::string& text, EccPublicBlob* key, std::string* error) {
  std::string hex_error;
  // A text of 128 characters that does not parse as a key is still tried as a file name, so its
  // hex error is dropped and the file error is the one reported.
  if (text.size() == 128 && ParsePublicKeyHex(text, key, &hex_error)) return true;
  SigningKey signing;
  if (!LoadSigningKey(text, &signing, error)) {
    *error = Shown(text) + " is neither 128 hexadecimal digits nor a key file: " + *error;
    return false;
  }
  *key = signing.public_blob;
  return true;
}

bool ReadKeys(const CommandArgs& args, const std::string& name, std::vector<EccPublicBlob>* keys,
              std::string* error) {
  // A repeated option arrives as one string with a newline between its values. An absent option
  // adds no key and counts as success.
  const std::string* given = args.Find(name);
  if (given == nullptr) return true;
  for (const std::string& word : Split(*given, '\n')) {
    EccPublicBlob key;
    if (!ReadPublicKey(word, &key, error)) return false;
    // Parsed keys are compared, not words, so one key given both as hex and as a file is caught. A
    // duplicate would raise the limit for --threshold although Signers counts a key once: one key
    // listed twice with threshold 2 could never be satisfied.
    if (std::find(keys->begin(), keys->end(), key) != keys->end()) {
      *error = "--" + name + " " + Shown(word) + " is given twice";
      return false;
    }
    keys->push_back(key);
  }
  return true;
}

}  // namespace

bool ReadRootFile(const std::string& path, RootDocument* root, std::string* error) {
  std::string bytes;
  if (!ReadSmallFile(path, kMaxRootFile, &bytes, error)) return false;
  // The starting text of why stands when parsing fails or gives another kind of value, because the
  // tests stop before RootFromJson. The null test must come first, since Kind dereferences the
  // value.
  JsonValuePtr value = JsonParse(bytes.c_str());
  std::u16string why = u"not a JSON object";
  if (!value || Kind(*value) != JsonKind::Object || !RootFromJson(AsObject(*value), root, &why)) {
    *error = Shown(path) + ": not a root document (" + WideToUtf8Lenient(why) + ")";
    return false;
  }
  return true;
}

namespace {

// How many distinct keys of keys sign root validly.
size_t Signers(const RootDocument& root, const std::vector<EccPublicBlob>& keys) {
  // One text serves all the signatures, so it must not depend on which of them are present;
  // otherwise adding a second one would spoil the first.
  const std::string text = RootCanonicalText(root);
  std::vector<EccPublicBlob> counted;
  for (const auto& [key, signature] : root.signatures) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end() ||
        std::find(counted.begin(), counted.end(), key) != counted.end())
      continue;
    // A key is counted only after a signature of its verifies, so a bad entry does not hide a good
    // one for the same key further on, and two good ones count once.
    if (VerifyTextWithKeys(text, signature, {key})) counted.push_back(key);
  }
  return counted.size();
}

std::string Version(int64_t version) { return "root version " + std::to_string(version); }

}  // namespace

int RunRoot(const CommandArgs& args, ToolStreams& io) {
  std::string error;
  const std::string* previous_file = args.Find("previous");
  const std::string* previous_key = args.Find("previous-key");
  // The two null tests are equal when both options are given and when neither is, so one
  // comparison refuses both cases.
  if ((previous_file == nullptr) == (previous_key == nullptr))
    return BadValue(io, "give exactly one of --previous FILE and --previous-key PUB");
  // A bare previous key stands for version 1, so the new root must then be version 2. The key
  // itself is only checked for being readable here; it is not stored in the document.
  int64_t previous_version = 1;
  if (previous_file != nullptr) {
    RootDocument previous;
    if (!ReadRootFile(*previous_file, &previous, &error)) return Fail(io, error);
    previous_version = previous.version;
  } else {
    EccPublicBlob key;
    if (!ReadPublicKey(*previous_key, &key, &error)) return BadValue(io, error);
  }
  RootDocument root;
  const std::string& version = *args.Find("version");
  // Comparing text avoids parsing the number and also refuses other spellings: after version 1,
  // "2" passes while "02" and "+2" do not.
  if (version != std::to_string(previous_version + 1))
    return BadValue(io, "--version " + Shown(version) + " must be " +
                            std::to_string(previous_version + 1) +
                            ": each root follows the previous one by one");
  root.version = previous_version + 1;
  if (!ReadKeys(args, "root-key", &root.keys, &error) ||
      !ReadKeys(args, "signing-key", &root.signing, &error))
    return BadValue(io, error);
  const std::string& threshold = *args.Find("threshold");
  // The order matters: the digit and length tests run before std::stoul, which could otherwise
  // throw. "0003" passes as 3 when there are three root keys, "00003" is too long, and with no
  // root key no threshold passes.
  if (threshold.empty() || threshold.find_first_not_of("0123456789") != std::string::npos ||
      threshold.size() > 4 || std::stoul(threshold) < 1 || std::stoul(threshold) > root.keys.size())
    return BadValue(io, "--threshold " + Shown(threshold) + " is not between 1 and the " +
                            std::to_string(root.keys.size()) + " root keys");
  root.threshold = static_cast<uint32_t>(std::stoul(threshold));
  const std::string& out = *args.Find("out");
  if (!ReplaceWholeFile(out, RootToJson(root), &error)) return Fail(io, error);
  io.out << Shown(out) << ": " << Version(root.version) << " with "
         << Counted(root.keys.size(), "root key", "root keys") << " (threshold " << root.threshold
         << ") and " << Counted(root.signing.size(), "signing key", "signing keys")
         << ", not signed yet: root-sign it with " << root.threshold
         << " of the previous root's keys and " << root.threshold << " of its own\n"
         << std::flush;
  return kExitOk;
}

int RunRootSign(const CommandArgs& args, ToolStreams& io) {
  std::string error;
  const std::string& in = *args.Find("in");
  RootDocument root;
  if (!ReadRootFile(in, &root, &error)) return Fail(io, error);
  SigningKey key;
  if (!LoadSigningKey(*args.Find("key"), &key, &error)) return Fail(io, error);
  std::u16string signature;
  if (!SignText(key, RootCanonicalText(root), &signature))
    return Fail(io, Shown(in) + ": signing failed");
  // Signing again with the same key replaces its signature instead of adding a second entry.
  // Signatures by other keys stay, which lets several key holders sign the file in turn.
  root.signatures.erase(std::remove_if(root.signatures.begin(), root.signatures.end(),
                                       [&](const auto& s) { return s.first == key.public_blob; }),
                        root.signatures.end());
  root.signatures.emplace_back(key.public_blob, signature);
  if (!ReplaceWholeFile(in, RootToJson(root), &error)) return Fail(io, error);
  io.out << Shown(in) << ": " << Version(root.version) << " signed by "
         << WideToAscii(KeyHex(key.public_blob)) << " ("
         << Counted(root.signatures.size(), "signature", "signatures") << ")\n"
         << std::flush;
  return kExitOk;
}

bool ReadRootChain(const std::string& files, std::string* chain, RootDocument* newest,
                   std::string* error) {
  std::vector<RootDocument> roots;
  for (const std::string& file : Split(files, ',')) {
    RootDocument root;
    if (!ReadRootFile(file, &root, error)) return false;
    // This holds for the first file too, which has no predecessor in the list to be checked
    // against.
    if (Signers(root, root.keys) < root.threshold) {
      *error = Shown(file) + ": " + Version(root.version) +
               " lacks the signatures of its own root keys (root-sign it)";
      return false;
    }
    if (!roots.empty()) {
      RootDocument advanced;
      // Advancing by a single document at a time ties an error to the file that caused it. An ok
      // verdict is not enough: the resulting version must also be this document's.
      TrustVerdict verdict = AdvanceRoot(roots.back(), {root}, &advanced);
      if (!verdict.ok() || advanced.version != root.version) {
        *error = Shown(file) + ": " +
                 (verdict.ok() ? Version(root.version) + " does not follow the previous"
                               : WideToUtf8Lenient(verdict.what));
        return false;
      }
    }
    roots.push_back(std::move(root));
  }
  // Reached with an empty list, for which Split gives no parts. The outputs are written only below
  // this point, so a failure leaves *chain and *newest as they were.
  if (roots.empty()) {
    *error = "--roots names no file";
    return false;
  }
  *chain = "[";
  for (size_t i = 0; i < roots.size(); ++i) *chain += (i ? "," : "") + RootToJson(roots[i]);
  *chain += "]";
  *newest = roots.back();
  return true;
}

int VerifyRootDocument(const CommandArgs& args, const EccPublicBlob& key,
                       const std::string& document, ToolStreams& io) {
  std::string error;
  RootDocument root;
  if (!ReadRootFile(document, &root, &error)) return Fail(io, error);
  if (std::find(root.keys.begin(), root.keys.end(), key) == root.keys.end() &&
      std::find(root.signing.begin(), root.signing.end(), key) == root.signing.end())
    return Fail(io, Shown(document) + ": the key is none of " + Version(root.version) + "'s keys");
  if (Signers(root, root.keys) < root.threshold)
    return Fail(io, Shown(document) + ": " + Version(root.version) +
                        " lacks the signatures of its own root keys");
  // Without --previous, a root of version 3 or later gets only the checks above, as there is no
  // document to step from.
  if (const std::string* previous_file = args.Find("previous")) {
    RootDocument previous, advanced;
    if (!ReadRootFile(*previous_file, &previous, &error)) return Fail(io, error);
    TrustVerdict verdict = AdvanceRoot(previous, {root}, &advanced);
    if (!verdict.ok()) return Fail(io, Shown(document) + ": " + WideToUtf8Lenient(verdict.what));
  } else if (root.version == 2) {
    // After the built-in root: key must then be a root key of version 1 that signed it.
    RootDocument first = BuiltInRoot();
    // The given key replaces those compiled in, so a root 2 can be checked against whichever key
    // served as root 1.
    first.keys = {key};
    first.signing = {key};
    RootDocument advanced;
    if (!AdvanceRoot(first, {root}, &advanced).ok())
      return Fail(io, Shown(document) + ": " + Version(2) +
                          " is not signed by the key given, the root of version 1");
  }
  io.out << Shown(document) << ": " << Version(root.version) << ", signatures valid\n"
         << std::flush;
  return kExitOk;
}

}  // namespace freshen::publish

/*
 * Builds the keys, signed roots and contexts that tests hand to the trust rules. The key numbers 1
 * to 3 tie them together: KeyFile picks the private half that Sign uses, and the table in Root
 * picks the public half stored beside that signature. Context joins one of two roots with a chosen
 * installation record at a fixed time.
 */
#include "tests/support/trust_context.h"

#include <gtest/gtest.h>

#include "base/text/base64.h"
#include "tests/support/signing.h"

namespace freshen::test {
namespace {

// 129 is 128 hex digits plus the terminating zero, so a literal of another length does not
// compile.
EccPublicBlob Key(const char (&hex)[129]) { return EccPublicBlobFromHex(hex); }

std::u16string KeyFile(int n) { return n == 1 ? DevelopmentKeyPath() : RotationKeyPath(n); }

}  // namespace

const EccPublicBlob kKey1 = kBuiltInPublicKey;
const EccPublicBlob kKey2 = Key(kRotationPublicKeyHex2);
const EccPublicBlob kKey3 = Key(kRotationPublicKeyHex3);

std::u16string Sign(int key, const std::string& text) {
  std::string raw = SignWithKeyFile(KeyFile(key), text);
  // A failed signing marks the test as failed but does not stop it: the encoded result is still
  // returned.
  EXPECT_EQ(raw.size(), 64u) << "signing with key " << key << " failed";
  return Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

RootDocument Root(int64_t version, std::vector<EccPublicBlob> keys, uint32_t threshold,
                  std::vector<EccPublicBlob> signing, std::vector<int> signers) {
  RootDocument root;
  root.version = version;
  root.keys = std::move(keys);
  root.threshold = threshold;
  root.signing = std::move(signing);
  // Index 0 only fills the gap, so that a signer's number is its index; signers may hold 1, 2 or
  // 3.
  const EccPublicBlob* blobs[] = {nullptr, &kKey1, &kKey2, &kKey3};
  for (int signer : signers)
    root.signatures.emplace_back(*blobs[signer], Sign(signer, RootCanonicalText(root)));
  return root;
}

TrustContext Context(RecordKind record, int root_version) {
  TrustContext context;
  context.now = 1700000000;  // 2023
  // Any root_version but 1 gives root 2, whose empty signers list leaves it without signatures.
  context.root = root_version == 1 ? BuiltInRoot() : Root(2, {kKey1, kKey2}, 1, {kKey2}, {});
  switch (record) {
    case kNoRecord:
      break;
    case kPoisonedRecord:  // written by an older program from an unsigned release
      context.record_found = ReleaseStateFound::kRead;
      context.record = {u"999999", 2147483647, false, false};
      break;
    case kSecondAt2:
      context.record_found = ReleaseStateFound::kRead;
      context.record = {u"2", 0, true, false};
      break;
    case kThirdAt2:
      context.record_found = ReleaseStateFound::kRead;
      context.record = {u"2", 0, true, true};
      break;
    case kDamaged:
      context.record_found = ReleaseStateFound::kDamaged;
      context.record.second_signed = true;
      break;
    case kAddonThird:  // a third-signed add-on installed, the release second-signed
      context.record_found = ReleaseStateFound::kRead;
      context.record = {u"2", 0, true, false, true};
      break;
  }
  return context;
}

}  // namespace freshen::test

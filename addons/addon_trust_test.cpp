// The trust rules of add-ons in memory: a catalogue's entries against records, roots and the
// clock.
#include "addons/addon_trust.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/signing.h"
#include "tests/support/trust_context.h"

namespace freshen {
namespace {

using namespace test;  // the trust fixtures

TEST(AddonTrustTest, Catalogues) {
  ASSERT_TRUE(test::BuiltWithDevelopmentKey());
  // An add-on of an entry offering "files" and "files-x64", x64 chosen, signed in these forms.
  auto addon = [](int key, std::u16string install_path, std::u16string path, Forms forms,
                  std::u16string expires = u"") {
    auto a = std::make_shared<SAddon>();
    a->id = u"a";
    a->filesKey = u"files-x64";
    a->fileVariants = {u"files", u"files-x64"};
    a->installPath = std::move(install_path);
    a->expires = std::move(expires);
    auto file = std::make_shared<SFile>();
    file->path = path;
    // The trust check reads no file, so any 64-character digest serves.
    file->hash = std::u16string(64, u'b');
    a->files[path] = file;
    // The signed texts are built from the fields set above, so a field changed after this point no
    // longer matches a signature that covers it; some cases below rely on that.
    a->signature = Sign(key, SignedFileListText(a->files).value());
    // Forms are cumulative: kThird also passes this test and so carries all three signatures.
    if (forms >= kSecond)
      a->signatureV2 =
          Sign(key, SecondSignedText(kAddonKindLine, AddonSignedFields(*a), a->files).value());
    if (forms >= kThird) a->signatureV3 = Sign(key, AddonThirdSignedText(*a).value());
    return a;
  };
  const auto third = addon(1, u"\\addons\\a\\", u"a.dll", kThird);
  // A server that drops a variant makes another one chosen: the offered list then differs.
  auto dropped = addon(1, u"\\addons\\a\\", u"a.dll", kThird);
  dropped->fileVariants = {u"files-x64"};
  auto third_only = addon(1, u"\\addons\\a\\", u"a.dll", kThird);
  // The third signature does not cover the second, so it stays valid here and the entry still
  // reaches form 3.
  third_only->signatureV2.clear();
  auto bad_third = addon(1, u"\\addons\\a\\", u"a.dll", kThird);
  // A genuine signature by the same key, but over the file list instead of the third text. The
  // entry then grades as 0, not as 2, although its second signature is untouched.
  bad_third->signatureV3 = third->signature;
  auto expired = addon(1, u"\\addons\\a\\", u"a.dll", kThird, u"2001-02-03T04:05:06Z");
  // Leaves the third signature alone to vouch for the date, so the refusal shows that expiry also
  // counts without a second one.
  expired->signatureV2.clear();
  struct Case {
    const char* what;
    std::shared_ptr<SAddon> addon;
    RecordKind record;
    // Root 1 accepts key 1; root 2 has dropped it and accepts key 2.
    int root_version;
    TrustRule rule;
  };
  // The record sets the form asked for: 1 for kNoRecord, 2 for kSecondAt2 and kDamaged, 3 for
  // kAddonThird. A first-only entry under kSecondAt2 has form 1, and 1 < 2 gives kBadSignature,
  // the same rule as a signature that fails outright with form 0.
  const Case cases[] = {
      {"first signature, never second-signed", addon(1, u"\\addons\\a\\", u"a.dll", kFirstOnly),
       kNoRecord, 1, TrustRule::kAccepted},
      {"first signature once second-signed", addon(1, u"\\addons\\a\\", u"a.dll", kFirstOnly),
       kSecondAt2, 1, TrustRule::kBadSignature},
      {"first signature, damaged record", addon(1, u"\\addons\\a\\", u"a.dll", kFirstOnly),
       kDamaged, 1, TrustRule::kBadSignature},
      {"second signature", addon(1, u"\\addons\\a\\", u"a.dll", kSecond), kSecondAt2, 1,
       TrustRule::kAccepted},
      {"dropped key", addon(1, u"\\addons\\a\\", u"a.dll", kSecond), kSecondAt2, 2,
       TrustRule::kBadSignature},
      {"new key", addon(2, u"\\addons\\a\\", u"a.dll", kSecond), kSecondAt2, 2,
       TrustRule::kAccepted},
      {"installed over the state record", addon(1, u"\\", u"addons\\~RELEASE.json", kSecond),
       kNoRecord, 1, TrustRule::kForbiddenPath},
      {"third signature, never third-signed", third, kNoRecord, 1, TrustRule::kAccepted},
      {"third signature once required", third, kAddonThird, 1, TrustRule::kAccepted},
      {"third signature alone once required", third_only, kAddonThird, 1, TrustRule::kAccepted},
      {"second signature once the third is required", addon(1, u"\\addons\\a\\", u"a.dll", kSecond),
       kAddonThird, 1, TrustRule::kBadSignature},
      {"third signature, a variant dropped", dropped, kNoRecord, 1, TrustRule::kBadSignature},
      {"third signature that fails, not required", bad_third, kNoRecord, 1,
       TrustRule::kBadSignature},
      {"third signature, expired", expired, kNoRecord, 1, TrustRule::kExpired},
      {"third signature under a dropped key", third, kAddonThird, 2, TrustRule::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddonMap map{{u"a", c.addon}};
    std::shared_ptr<SAddon> failed;
    TrustVerdict verdict = CheckCatalogueTrust(map, Context(c.record, c.root_version), &failed);
    EXPECT_EQ(verdict.rule, c.rule);
    // Compares pointers: a refusal must hand back the very entry of the map, and acceptance must
    // leave null.
    EXPECT_EQ(failed, c.rule == TrustRule::kAccepted ? nullptr : c.addon);
  }
  // Apart from the damage this context would accept the entry, whose form 3 exceeds the 2 that
  // kSecondAt2 asks for, so the refusal can come only from root_damaged.
  TrustContext damaged_root = Context(kSecondAt2, 1);
  damaged_root.root_damaged = true;
  AddonMap map{{u"a", third}};
  std::shared_ptr<SAddon> failed;
  EXPECT_EQ(CheckCatalogueTrust(map, damaged_root, &failed).rule, TrustRule::kDamagedRecord)
      << "a damaged stored root refuses every add-on";
}

}  // namespace
}  // namespace freshen

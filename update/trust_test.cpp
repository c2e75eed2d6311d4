// The trust core in memory: releases, catalogues and root chains against records, roots, the
// clock and the query.
#include "update/trust.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text/base64.h"
#include "base/text/text.h"
#include "tests/support/signing.h"
#include "tests/support/trust_context.h"

namespace freshen {
namespace {

using namespace test;  // the trust fixtures

// Builds a one-file release signed by the numbered test key. Forms are cumulative: kSecond adds a
// second signature to the first, and kThird adds the limiting lists and a third signature on top
// of both. Each signature covers the fields as they stand when it is made, so a caller that
// changes a covered field afterwards breaks that signature.
std::shared_ptr<SRelease> MakeRelease(int key, Forms forms, std::u16string version, int32_t update,
                                      std::u16string expires = u"",
                                      std::u16string path = u"KdraSvc.exe") {
  auto release = std::make_shared<SRelease>();
  auto file = std::make_shared<SFile>();
  file->path = path;
  // Only the shape of a hash matters here, 64 hexadecimal digits; the trust core does no I/O, so
  // no file has to match it.
  file->hash = std::u16string(64, u'a');
  release->files[path] = file;
  release->version = std::move(version);
  release->update = update;
  release->expires = std::move(expires);
  // The first signature is given the file list alone. Version, update and expiry stay outside it,
  // which is why a release with only this form may neither compare nor set a floor.
  release->signature = Sign(key, SignedFileListText(release->files).value());
  if (forms >= kSecond)
    release->signatureV2 = Sign(
        key,
        SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
  // The lists must be filled before signing, because ReleaseSignedFieldsV3 reads them from the
  // release. Two channels are listed so that a query for "beta" gets past the channel check and
  // can fail on architecture alone.
  if (forms >= kThird) {
    release->agent_arch = u"a64";
    release->channels = {u"stable", u"beta"};
    release->software = {u"K"};
    release->arch = {u"x64"};
    release->signatureV3 = Sign(
        key, SecondSignedText(kReleaseKindLineV3, ReleaseSignedFieldsV3(*release), release->files)
                 .value());
  }
  return release;
}

// A release with a size and one patch on its file, signed by key 1 in the given forms; when
// v3_without_patch_lines its third signature covers the text as it was before patches.
std::shared_ptr<SRelease> MakePatchedRelease(Forms forms, bool v3_without_patch_lines = false) {
  // Starts from the first signature only, then adds the size and patch, then signs again, so that
  // the later signatures are made over the finished release. The first one still verifies, since
  // its text does not cover sizes or patches. The channel, software and architecture lists stay
  // unset, and the accepted cases show that unset lists exclude nothing.
  auto release = MakeRelease(1, kFirstOnly, u"4", 0);
  SFile& file = *release->files.begin()->second;
  // Patches need a file size beside them: the malformed case in PatchesUnderTheThirdSignature
  // takes this one away and is refused with kBadPatches.
  file.size = 1000;
  file.patches.push_back({std::u16string(64, u'b'), u"https://h/p", 40, std::u16string(64, u'c')});
  if (forms >= kSecond)
    release->signatureV2 = Sign(
        1,
        SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
  // ReleaseThirdSignedText includes the patch lines, the plain V3 text does not. A release that
  // carries patches is checked against the former, so a signature over the latter fails even
  // though the key is right.
  if (forms >= kThird)
    release->signatureV3 = Sign(
        1,
        v3_without_patch_lines
            ? SecondSignedText(kReleaseKindLineV3, ReleaseSignedFieldsV3(*release), release->files)
                  .value()
            : ReleaseThirdSignedText(*release).value());
  return release;
}

// Documents signed once for the whole suite (under Wine each signature starts a process).
struct Documents {
  // In names such as v2_1 the first number is the signature form and the second the version. The
  // tests share these objects through pointers, so a test that needs a variant must copy first.
  std::shared_ptr<SRelease> poisoned, v2_2, v2_1, v2_expired, v2_tampered, v3_3, v2_key2,
      v2_names_root;
  RootDocument root2;  // root keys 1 and 2, signing key 2 only: key 1 dropped for signing
};

// Holds the signed documents for the whole suite. The tests only read them, which keeps the
// outcome independent of the order in which tests run.
class TrustTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The key check comes first because releases
  // signed by key 1 verify under BuiltInRoot only in a build that carries the development key.
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::BuiltWithDevelopmentKey());
    docs_ = new Documents;
    // The largest int32_t as update and a huge version, under a signature that covers neither:
    // such values must never become a floor.
    docs_->poisoned = MakeRelease(1, kFirstOnly, u"999999", 2147483647);
    docs_->v2_2 = MakeRelease(1, kSecond, u"2", 0);
    docs_->v2_1 = MakeRelease(1, kSecond, u"1", 0);
    docs_->v2_expired = MakeRelease(1, kSecond, u"3", 0, u"2001-02-03T04:05:06Z");
    // The copy keeps the signatures made for update 0. With update now 7 the second signature no
    // longer matches, and since every second signature carried must verify, the release is refused
    // instead of falling back to its first.
    docs_->v2_tampered = std::make_shared<SRelease>(*docs_->v2_2);
    docs_->v2_tampered->update = 7;
    docs_->v3_3 = MakeRelease(1, kThird, u"3", 0);
    docs_->v2_key2 = MakeRelease(2, kSecond, u"3", 0);
    // Mixed case on purpose: the comparison with the stored root's name must ignore letter case.
    docs_->v2_names_root = MakeRelease(1, kSecond, u"3", 0, u"", u"Addons\\~Root.JSON");
    // Signed by keys 1 and 2. Key 1's signature counts for the step from the built-in root, whose
    // only root key it is, and both signers are among root 2's own keys, where one is enough.
    docs_->root2 = Root(2, {kKey1, kKey2}, 1, {kKey2}, {1, 2});
  }
  static void TearDownTestSuite() { delete docs_; }
  static Documents* docs_;
};
Documents* TrustTest::docs_ = nullptr;

// Runs each release through CheckReleaseTrust and compares both the rule and the form. The form is
// reported on refusals too: 1 or 2 with kBadSignature means the signatures verified but the record
// requires a stronger form, while 0 means that a carried signature failed or that the check ended
// before signatures.
TEST_F(TrustTest, ReleaseAgainstRecordRootClockAndQuery) {
  const Documents& d = *docs_;
  ReleaseQuery stable{u"stable", u"K", u"x64", u"", u""};
  // Names a version as /version: would. Against a floor of 2, asking for "1" lets version 1
  // through, while asking for "1.5" does not name that release and leaves it kOlder.
  auto asked = [&](std::u16string version) {
    ReleaseQuery q = stable;
    q.asked_version = std::move(version);
    return q;
  };
  // Leaves the asked version and update empty, so that only the third signature's lists decide the
  // outcome.
  auto query_with = [&](std::u16string channel, std::u16string software, std::u16string arch) {
    return ReleaseQuery{std::move(channel), std::move(software), std::move(arch), u"", u""};
  };
  struct Case {
    const char* what;
    std::shared_ptr<SRelease> release;
    RecordKind record;
    // Selects the current root: 1 accepts key 1 for signing, 2 accepts key 2 only, so the same
    // release can pass under one and fail under the other.
    int root_version;
    ReleaseQuery query;
    TrustRule rule;
    int form;
  };
  // Rows that look alike differ in one input. A poisoned record holds no second-signed floor, so
  // version 2 passes it. A damaged record requires form 2, so naming version 999999 does not help
  // a release with a first signature only. A query for "beta", "K" and "a64" passes two lists and
  // fails on the third.
  const Case cases[] = {
      {"first signature, fresh installation", d.poisoned, kNoRecord, 1, stable,
       TrustRule::kAccepted, 1},
      {"genuine release over a poisoned floor", d.v2_2, kPoisonedRecord, 1, stable,
       TrustRule::kAccepted, 2},
      {"first signature once second-signed", d.poisoned, kSecondAt2, 1, stable,
       TrustRule::kBadSignature, 1},
      {"same release again", d.v2_2, kSecondAt2, 1, stable, TrustRule::kAccepted, 2},
      {"older release", d.v2_1, kSecondAt2, 1, stable, TrustRule::kOlder, 2},
      {"older release asked for", d.v2_1, kSecondAt2, 1, asked(u"1"), TrustRule::kAccepted, 2},
      {"older release, another asked for", d.v2_1, kSecondAt2, 1, asked(u"1.5"), TrustRule::kOlder,
       2},
      {"damaged record", d.v2_2, kDamaged, 1, stable, TrustRule::kDamagedRecord, 2},
      {"damaged record, older asked for", d.v2_1, kDamaged, 1, asked(u"1"), TrustRule::kAccepted,
       2},
      {"damaged record, first signature asked for", d.poisoned, kDamaged, 1, asked(u"999999"),
       TrustRule::kBadSignature, 1},
      {"expired", d.v2_expired, kNoRecord, 1, stable, TrustRule::kExpired, 2},
      {"covered value changed", d.v2_tampered, kNoRecord, 1, stable, TrustRule::kBadSignature, 0},
      {"third signature for this query", d.v3_3, kThirdAt2, 1, stable, TrustRule::kAccepted, 3},
      {"third signature, asked by version only", d.v3_3, kNoRecord, 1,
       query_with(u"", u"K", u"x64"), TrustRule::kAccepted, 3},
      {"third signature, another channel", d.v3_3, kNoRecord, 1,
       query_with(u"preview", u"K", u"x64"), TrustRule::kNotForThisQuery, 3},
      {"third signature, another software", d.v3_3, kNoRecord, 1,
       query_with(u"stable", u"L", u"x64"), TrustRule::kNotForThisQuery, 3},
      {"third signature, another architecture", d.v3_3, kNoRecord, 1,
       query_with(u"beta", u"K", u"a64"), TrustRule::kNotForThisQuery, 3},
      {"second signature once third-signed", d.v2_2, kThirdAt2, 1, stable, TrustRule::kBadSignature,
       2},
      {"new signing key under the built-in root", d.v2_key2, kSecondAt2, 1, stable,
       TrustRule::kBadSignature, 0},
      {"new signing key under root 2", d.v2_key2, kSecondAt2, 2, stable, TrustRule::kAccepted, 2},
      {"dropped signing key under root 2", d.v2_2, kSecondAt2, 2, stable, TrustRule::kBadSignature,
       0},
      {"file list names the stored root", d.v2_names_root, kNoRecord, 1, stable,
       TrustRule::kForbiddenPath, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustVerdict verdict =
        CheckReleaseTrust(*c.release, c.query, Context(c.record, c.root_version));
    EXPECT_EQ(verdict.rule, c.rule);
    EXPECT_EQ(verdict.form, c.form);
  }
  // A refusal must also carry what the message needs: the list that failed and the query's own
  // value, or the forbidden path spelled as the release spells it.
  TrustVerdict channel =
      CheckReleaseTrust(*d.v3_3, query_with(u"preview", u"K", u"x64"), Context(kNoRecord, 1));
  EXPECT_EQ(channel.what, u"channel");
  EXPECT_EQ(channel.value, u"preview");
  TrustVerdict named = CheckReleaseTrust(*d.v2_names_root, stable, Context(kNoRecord, 1));
  EXPECT_EQ(named.what, u"Addons\\~Root.JSON");
}

// The floor moves only with signed values, and the record asks for the form installed.
TEST_F(TrustTest, RecordAfterInstall) {
  const Documents& d = *docs_;
  ReleaseQuery stable{u"stable", u"K", u"x64", u"", u""};
  struct Case {
    const char* what;
    std::shared_ptr<SRelease> release;
    ReleaseState expected;
  };
  // Expected values are version, update, second_signed and third_signed. The poisoned release
  // leaves "" and 0, although it claims 999999 and 2147483647.
  const Case cases[] = {
      {"first signature only", d.poisoned, {u"", 0, false, false}},
      {"second signature", d.v2_2, {u"2", 0, true, false}},
      {"third signature", d.v3_3, {u"3", 0, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustContext context = Context(kNoRecord, 1);
    TrustVerdict verdict = CheckReleaseTrust(*c.release, stable, context);
    // RecordAfterInstall describes a release that was installed, so it is called only with an
    // accepted verdict.
    ASSERT_TRUE(verdict.ok());
    ReleaseState state = RecordAfterInstall(*c.release, verdict, context);
    EXPECT_EQ(state.version, c.expected.version);
    EXPECT_EQ(state.update, c.expected.update);
    EXPECT_EQ(state.second_signed, c.expected.second_signed);
    EXPECT_EQ(state.third_signed, c.expected.third_signed);
    EXPECT_FALSE(state.addon_third_signed);
    // Turns the new record into the one the next check reads. The form it requires must equal the
    // form just verified, 1, 2 or 3, so a later release cannot come with less.
    context.record_found = ReleaseStateFound::kRead;
    context.record = state;
    EXPECT_EQ(RequiredForm(context), verdict.form);
  }
  // The add-ons' requirement outlives a release installed after it; a damaged record's is not
  // known and the releases' rule decides.
  for (RecordKind record : {kAddonThird, kDamaged}) {
    TrustContext context = Context(record, 1);
    ReleaseQuery asked = stable;
    // A damaged record refuses any release that is not asked for by version, so version 3 is named
    // to get v3_3 accepted in both rounds.
    asked.asked_version = u"3";
    TrustVerdict verdict = CheckReleaseTrust(*d.v3_3, asked, context);
    ASSERT_TRUE(verdict.ok());
    // The add-ons' flag comes from the record that was read, not from the release: kAddonThird
    // carries it over, while a damaged record has none to carry and gives false.
    EXPECT_EQ(RecordAfterInstall(*d.v3_3, verdict, context).addon_third_signed,
              record == kAddonThird);
  }
}

// Checks which chains move the root forward. Each step needs enough signatures from the previous
// root's keys and from its own, and a chain with one bad step is refused as a whole.
TEST_F(TrustTest, RootChains) {
  const RootDocument root1 = BuiltInRoot();
  const RootDocument& root2 = docs_->root2;
  // Root 3: keys 2 and 3, both needed; signing key 3.
  const RootDocument root3 = Root(3, {kKey2, kKey3}, 2, {kKey3}, {2, 3});
  struct Case {
    const char* what;
    RootDocument current;
    std::vector<RootDocument> chain;
    bool accepted;
    int64_t newest;
  };
  // History is skipped only until the chain moves: from root 1, the list root 2 then root 1 is
  // refused, as version 1 comes after version 2. In the threshold rows key 2 satisfies root 2 but
  // is one of the two signers root 3 needs, and repeating its signature still counts as one. In
  // the last row root 3 is valid, yet root 4, signed by key 1 alone, makes the whole chain fail.
  const Case cases[] = {
      {"no chain", root1, {}, true, 1},
      {"one step", root1, {root2}, true, 2},
      {"two steps", root1, {root2, root3}, true, 3},
      {"history first", root2, {root1, root2, root3}, true, 3},
      {"nothing new", root3, {root2, root3}, true, 3},
      {"not signed by the previous root", root1, {Root(2, {kKey2}, 1, {kKey2}, {2})}, false, 0},
      {"not signed by its own keys", root1, {Root(2, {kKey2}, 1, {kKey2}, {1})}, false, 0},
      {"below its own threshold", root2, {Root(3, {kKey2, kKey3}, 2, {kKey3}, {2})}, false, 0},
      {"a signature twice is one", root2, {Root(3, {kKey2, kKey3}, 2, {kKey3}, {2, 2})}, false, 0},
      {"skipped version", root1, {root3}, false, 0},
      {"lower version after a step", root1, {root2, root1}, false, 0},
      {"dropped root key signs the next",
       root2,
       {root3, Root(4, {kKey1}, 1, {kKey1}, {1})},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RootDocument newest;
    // No valid root has version -1, since versions start at 1, so a value still at -1 after a
    // refusal proves that AdvanceRoot left the output alone.
    newest.version = -1;
    TrustVerdict verdict = AdvanceRoot(c.current, c.chain, &newest);
    EXPECT_EQ(verdict.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(newest.version, c.newest);
    } else {
      EXPECT_EQ(verdict.rule, TrustRule::kBadRoot);
      EXPECT_FALSE(verdict.what.empty());
      EXPECT_EQ(newest.version, -1) << "nothing is taken from a refused chain";
    }
  }
}

TEST_F(TrustTest, RootDocumentForms) {
  const RootDocument& root2 = docs_->root2;
  // Spells the signed text out byte by byte, as signatures depend on its order and line ends: a
  // change here would invalidate roots already signed.
  EXPECT_EQ(RootCanonicalText(root2), std::string("freshen root 1\nversion:2\nthreshold:1\n") +
                                          "root-key:" + test::kDevelopmentPublicKeyHex +
                                          "\nroot-key:" + test::kRotationPublicKeyHex2 +
                                          "\nsigning-key:" + test::kRotationPublicKeyHex2 + "\n");
  JsonValuePtr parsed = JsonParse(RootToJson(root2).c_str());
  ASSERT_TRUE(parsed);
  RootDocument back;
  std::u16string why;
  ASSERT_TRUE(RootFromJson(AsObject(*parsed), &back, &why)) << WideToUtf8Lenient(why);
  // The canonical text leaves signatures out, so equal texts show only that version, threshold and
  // keys survived the round trip. The AdvanceRoot call below shows that the signatures did too.
  EXPECT_EQ(RootCanonicalText(back), RootCanonicalText(root2));
  RootDocument advanced;
  EXPECT_TRUE(AdvanceRoot(BuiltInRoot(), {back}, &advanced).ok());
  const std::string k = std::string("\"") + test::kRotationPublicKeyHex2 + "\"";
  // One fault per document, in order: version 0, a fractional version, a threshold of 2 with one
  // key, the same key twice, a key of 2 digits instead of 128, no signing key, and a signature
  // entry without its key.
  for (const std::string& bad : {
           "{\"version\":0,\"threshold\":1,\"keys\":[" + k + "],\"signing\":[" + k + "]}",
           "{\"version\":1.5,\"threshold\":1,\"keys\":[" + k + "],\"signing\":[" + k + "]}",
           "{\"version\":2,\"threshold\":2,\"keys\":[" + k + "],\"signing\":[" + k + "]}",
           "{\"version\":2,\"threshold\":1,\"keys\":[" + k + "," + k + "],\"signing\":[" + k + "]}",
           "{\"version\":2,\"threshold\":1,\"keys\":[\"AB\"],\"signing\":[" + k + "]}",
           "{\"version\":2,\"threshold\":1,\"keys\":[" + k + "],\"signing\":[]}",
           "{\"version\":2,\"threshold\":1,\"keys\":[" + k + "],\"signing\":[" + k +
               "],\"signatures\":[{\"signature\":\"AA==\"}]}",
       }) {
    SCOPED_TRACE(bad);
    JsonValuePtr value = JsonParse(bad.c_str());
    // The text must be valid JSON, so that the refusal below comes from RootFromJson and not from
    // the parser.
    ASSERT_TRUE(value);
    EXPECT_FALSE(RootFromJson(AsObject(*value), &back, &why));
    EXPECT_FALSE(why.empty());
  }
}

// Patches: covered by the third signature only, used only under it, and a malformed list is
// refused whatever signs it.
TEST_F(TrustTest, PatchesUnderTheThirdSignature) {
  ReleaseQuery query{u"stable", u"K", u"x64", u"", u""};
  auto v3 = MakePatchedRelease(kThird);
  auto v2 = MakePatchedRelease(kSecond);
  auto old_text = MakePatchedRelease(kThird, /*v3_without_patch_lines=*/true);
  auto changed = std::make_shared<SRelease>(*v3);
  // Copying a release copies only the pointers to its files. The file gets its own copy before it
  // is changed, or v3 would change with it.
  auto changed_file = std::make_shared<SFile>(*changed->files.begin()->second);
  changed_file->patches[0].hash = std::u16string(64, u'd');
  changed->files.begin()->second = changed_file;
  auto malformed = MakePatchedRelease(kThird);
  // Changed in place, as this release is shared with no other case. Its signatures do not matter:
  // malformed patches are refused before any signature is checked, hence form 0.
  malformed->files.begin()->second->size = kSizeAbsent;
  auto url_changed = std::make_shared<SRelease>(*v3);
  auto url_file = std::make_shared<SFile>(*url_changed->files.begin()->second);
  // The url is not part of the signed text while the patch's hash is, so a patch may be served
  // from elsewhere and the third signature still holds.
  url_file->patches[0].url = u"https://elsewhere/p";
  url_changed->files.begin()->second = url_file;
  struct Case {
    const char* what;
    std::shared_ptr<SRelease> release;
    TrustRule rule;
    int form;
    bool keeps_patches;
  };
  const Case cases[] = {
      {"third signature over the patch lines", v3, TrustRule::kAccepted, 3, true},
      {"second signature only", v2, TrustRule::kAccepted, 2, false},
      {"third signature without the patch lines", old_text, TrustRule::kBadSignature, 0, false},
      {"a patch's hash changed", changed, TrustRule::kBadSignature, 0, false},
      {"a patch's url changed (not signed)", url_changed, TrustRule::kAccepted, 3, true},
      {"patches on a file without a size", malformed, TrustRule::kBadPatches, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustVerdict verdict = CheckReleaseTrust(*c.release, query, Context(kNoRecord, 1));
    EXPECT_EQ(verdict.rule, c.rule);
    EXPECT_EQ(verdict.form, c.form);
    SRelease used = *c.release;
    // The release used gets its own file, so dropping patches does not empty the case's release.
    // The local pointer refers to that same file and shows what DropUnsignedPatches left in it.
    auto file = std::make_shared<SFile>(*used.files.begin()->second);
    used.files.begin()->second = file;
    DropUnsignedPatches(verdict, &used);
    EXPECT_EQ(!file->patches.empty(), c.keeps_patches);
  }
}

// A release whose file is KdraSvc.exe, removing remove, signed by key 1 in the given forms (the
// third signature over its text with or without the removal lines).
std::shared_ptr<SRelease> MakeRemovingRelease(Forms forms, std::vector<std::u16string> remove,
                                              bool v3_without_removal_lines = false) {
  // The first two signatures are made before the removals are set and still verify, as neither
  // covers them. For kFirstOnly the second signature is cleared again, which leaves the first
  // alone.
  auto release = MakeRelease(1, kSecond, u"4", 0);
  if (forms < kSecond) release->signatureV2.clear();
  release->remove = std::move(remove);
  if (forms >= kThird) {
    // Signs a copy, so that the removal lines can be left out of the signed text while the
    // returned release still carries the removals.
    SRelease signed_part = *release;
    if (v3_without_removal_lines) signed_part.remove.clear();
    release->signatureV3 = Sign(1, ReleaseThirdSignedText(signed_part).value());
  }
  return release;
}

TEST_F(TrustTest, RemovalsUnderTheThirdSignature) {
  ReleaseQuery query{u"stable", u"K", u"x64", u"", u""};
  auto v3 = MakeRemovingRelease(kThird, {u"old\\Gone.dll", u"obsolete.exe"});
  auto changed = std::make_shared<SRelease>(*v3);
  // The list belongs to the copied release itself, so adding a path here leaves v3 as it was
  // signed.
  changed->remove.push_back(u"KdraDrv.sys");
  struct Case {
    const char* what;
    std::shared_ptr<SRelease> release;
    TrustRule rule;
    bool keeps_removals;
  };
  const Case cases[] = {
      {"third signature over the removal lines", v3, TrustRule::kAccepted, true},
      {"second signature only: ignored", MakeRemovingRelease(kSecond, {u"obsolete.exe"}),
       TrustRule::kAccepted, false},
      {"first signature only: ignored", MakeRemovingRelease(kFirstOnly, {u"obsolete.exe"}),
       TrustRule::kAccepted, false},
      {"third signature without the removal lines",
       MakeRemovingRelease(kThird, {u"obsolete.exe"}, true), TrustRule::kBadSignature, false},
      {"a removal added after signing", changed, TrustRule::kBadSignature, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustVerdict verdict = CheckReleaseTrust(*c.release, query, Context(kNoRecord, 1));
    EXPECT_EQ(verdict.rule, c.rule);
    SRelease used = *c.release;
    DropUnsignedRemovals(verdict, &used);
    // Removals count as kept only if the list is unchanged and not empty. Every verdict other than
    // an accepted third signature must leave nothing to delete, refusals included.
    EXPECT_EQ(used.remove == c.release->remove && !used.remove.empty(), c.keeps_removals);
  }
}

// Paths that a removal must never name are refused whatever signs the release; others pass.
TEST(CheckRemovalsTest, RefusesWhatMustStay) {
  struct Case {
    std::u16string path;
    bool ok;
  };
  // The protected names are tied to their place: "Freshen.exe" only in the installation folder and
  // ".json" only directly in "addons", so "x\Freshen.exe" and "addons\x\data.json" pass. "nul.txt"
  // fails because Windows reserves the device name NUL even with an extension.
  const Case cases[] = {
      {u"obsolete.exe", true},
      {u"addons\\readme.txt", true},
      {u"addons\\x\\data.json", true},  // an add-on's own file, not its record
      {u"x\\Freshen.exe", true},
      {u"..\\outside.dll", false},
      {u"C:\\Windows\\x.dll", false},
      {u"\\abs.dll", false},
      {u"a/b.dll", false},
      {u"", false},
      {u"nul.txt", false},
      {u"freshen.EXE", false},
      {u"Freshen.exe", false},
      {u"addons\\Tools.json", false},     // an add-on record
      {u"ADDONS\\~release.json", false},  // the state record
      {u"addons\\~ROOT.json", false},     // the root of trust
      {u"kdrasvc.EXE", false},            // a file of the release
      {u"KdraSvc.exe\\x", false},         // below a file of the release
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.path));
    SRelease release;
    auto file = std::make_shared<SFile>();
    file->path = u"KdraSvc.exe";
    release.files[file->path] = file;
    release.remove = {c.path};
    std::u16string why;
    EXPECT_EQ(CheckRemovals(release, &why), c.ok) << WideToUtf8Lenient(why);
    EXPECT_EQ(why.empty(), c.ok);
    // This release carries no signature at all, so getting kBadRemovals instead of kBadSignature
    // proves that the paths are checked first.
    if (!c.ok) {
      TrustVerdict verdict =
          CheckReleaseTrust(release, ReleaseQuery{}, TrustContext{});  // before any signature
      EXPECT_EQ(verdict.rule, TrustRule::kBadRemovals);
    }
  }
  SRelease twice;
  // The two paths differ in letter case only and so name one file on Windows.
  twice.remove = {u"a\\b.dll", u"A\\B.DLL"};
  std::u16string why;
  EXPECT_FALSE(CheckRemovals(twice, &why)) << "two removals of one file";
}

}  // namespace
}  // namespace freshen

// The release description: reading, writing, the signed text and the signature check.
#include "update/release.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text/base64.h"
#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/releases.h"
#include "tests/support/signing.h"

namespace freshen {
namespace {

// A hash text of 64 copies of one digit.
std::u16string Hash(char16_t digit) { return std::u16string(64, digit); }

// Null when the text has no top-level "files". Some tests below use the result without checking
// it, so their texts must have that member.
constexpr auto Read = test::ReleaseFromText;

std::shared_ptr<SFile> File(std::u16string path, std::u16string hash, std::u16string url = {}) {
  auto file = std::make_shared<SFile>();
  file->path = std::move(path);
  file->hash = std::move(hash);
  file->url = std::move(url);
  return file;
}

// Keeps the map's key equal to the file's path. A path already in the record is replaced; one that
// differs only in letter case becomes a second entry, which the collision cases below depend on.
void Add(SFileList* record, std::shared_ptr<SFile> file) {
  std::u16string key = file->path;
  record->files[key] = std::move(file);
}

// The paths come in the map's own order, so comparing two results checks the order as well as the
// set.
std::vector<std::u16string> Keys(const FileMap& files) {
  std::vector<std::u16string> keys;
  for (const auto& [key, file] : files) keys.push_back(key);
  return keys;
}

// --- Reading and writing --------------------------------------------------------------------

TEST(ReleaseJsonTest, EveryMemberSurvivesWritingAndReadingBack) {
  auto release = std::make_shared<SRelease>();
  Add(release.get(), File(u"32\\KdraDll.dll", Hash(u'1'), u"https://h.example/32/KdraDll.dll"));
  Add(release.get(),
      File(u"caf\u00e9\\\u4e2d.txt", Hash(u'2'), u"https://h.example/x?a=1&b=\"2\""));
  Add(release.get(), File(u"Templates.ini", Hash(u'3'), u""));
  // The first entry is 32\KdraDll.dll, as "3" sorts before "T" and "c". Its state must read back
  // as Unchanged like that of the others.
  release->files.begin()->second->state = FileState::Pending;  // never written
  release->signature = u"c2lnbmF0dXJl+/==";
  release->version = u"5.70.3";
  release->update = 42;
  release->ci = u"ci \u00fc\t\"x\"\\";
  release->agent_arch = u"x64";
  release->framework = u"qt6";

  std::string text = ReleaseToJson(release);
  std::shared_ptr<SRelease> back = Read(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->signature, release->signature);
  EXPECT_EQ(back->version, release->version);
  EXPECT_EQ(back->update, 42);
  EXPECT_EQ(back->ci, release->ci);
  EXPECT_EQ(back->agent_arch, u"x64");
  EXPECT_EQ(back->framework, u"qt6");
  ASSERT_EQ(Keys(back->files), Keys(release->files));
  for (const auto& [key, file] : back->files) {
    const SFile& original = *release->files.at(key);
    EXPECT_EQ(file->path, key);
    EXPECT_EQ(file->hash, original.hash);
    EXPECT_EQ(file->url, original.url);
    EXPECT_EQ(file->state, FileState::Unchanged);
  }
  EXPECT_EQ(ReleaseToJson(back), text);  // a second round changes nothing
  // The signature is made over this text, so it has to be the same after a round through JSON or a
  // stored release would no longer verify.
  EXPECT_EQ(SignedFileListText(back->files), SignedFileListText(release->files));
}

TEST(ReleaseJsonTest, WrittenTextByteForByte) {
  auto release =
      Read(R"({"files":[{"path":"32\\KdraDll.dll","hash":"ab01","url":"https://h.example/d"}]})");
  ASSERT_NE(release, nullptr);
  // Members are written in alphabetical order without blanks, and these seven appear even at their
  // defaults, such as update -1. Members like "remove" or a file's "size" are left out when unset.
  EXPECT_EQ(ReleaseToJson(release),
            R"({"agent_arch":"","ci":"","files":[{"hash":"ab01","path":"32\\KdraDll.dll",)"
            R"("url":"https://h.example/d"}],"framework":"","signature":"","update":-1,)"
            R"("version":""})");
  EXPECT_EQ(ReleaseToJson(nullptr), "");
}

TEST(ReleaseJsonTest, MembersOfTheWrongTypeReadAsTheirDefaults) {
  EXPECT_EQ(Read(R"({"release":{"files":[]}})"), nullptr);  // no "files": no release

  // A "files" of the wrong type still makes a release, with an empty list; only a missing "files"
  // gives null.
  auto release = Read(R"({"files":"32\\KdraDll.dll","signature":7,"version":["1"],"ci":null,
                          "agent_arch":true,"framework":{},"update":"7"})");
  ASSERT_NE(release, nullptr);
  EXPECT_TRUE(release->files.empty());
  EXPECT_EQ(release->signature, u"");
  EXPECT_EQ(release->version, u"");
  EXPECT_EQ(release->ci, u"");
  EXPECT_EQ(release->agent_arch, u"");
  EXPECT_EQ(release->framework, u"");
  EXPECT_EQ(release->update, -1);

  struct UpdateCase {
    const char* member;
    int32_t update;
  };
  // Fractions are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. The text "7" is not
  // converted and reads as the default -1, which keeps it apart from a real 0. Each member brings
  // its own trailing comma, so the empty one still leaves valid JSON.
  const UpdateCase updates[] = {
      {R"("update":7.9,)", 7}, {R"("update":-7.9,)", -7}, {R"("update":"7",)", -1}, {"", -1},
      {R"("update":0,)", 0},
  };
  for (const UpdateCase& c : updates) {
    SCOPED_TRACE(c.member);
    auto r = Read(std::string("{") + c.member + R"("files":[]})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->update, c.update);
  }
  // An absent number is written back as -1.
  EXPECT_NE(ReleaseToJson(Read(R"({"files":[]})")).find(R"("update":-1,)"), std::string::npos);
}

TEST(ReleaseJsonTest, FileListElements) {
  auto release = Read(R"({"files":[
      {"path":"a.dll","hash":"11","url":"https://h/a1"},
      "b.dll", 3, null, ["c.dll"],
      {"hash":"22","url":"https://h/nameless"},
      {"path":"d.dll","hash":33,"url":false,"size":4,"state":2},
      {"path":"a.dll","hash":"44","url":"https://h/a2"}]})");
  ASSERT_NE(release, nullptr);
  // The four elements that are not objects are skipped, whereas the object without a path is kept
  // under the empty key. That entry is not dropped quietly: VerifyRelease refuses an empty path,
  // as a test below shows.
  ASSERT_EQ(Keys(release->files), (std::vector<std::u16string>{u"", u"a.dll", u"d.dll"}));
  const SFile& a = *release->files.at(u"a.dll");
  EXPECT_EQ(a.hash, u"44");  // the last one wins
  EXPECT_EQ(a.url, u"https://h/a2");
  EXPECT_EQ(release->files.at(u"")->hash, u"22");
  const SFile& d = *release->files.at(u"d.dll");
  EXPECT_EQ(d.hash, u"");
  EXPECT_EQ(d.url, u"");
  EXPECT_EQ(d.state, FileState::Unchanged);
  // One line per path in the signed text.
  EXPECT_EQ(SignedFileListText(release->files), ":22\na.dll:44\nd.dll:\n");

  // Added to what the record holds already; nothing for a null record.
  JsonValuePtr more = JsonParse(R"([{"path":"e.dll"}])");
  FilesFromJson(AsArray(*more), release);
  EXPECT_EQ(release->files.size(), 4u);
  // Passes when the call simply returns.
  FilesFromJson(AsArray(*more), nullptr);
}

// Reading the release out of a parsed answer gives the release that reading it in place gives,
// the last object of a path winning for its patches too, and leaves only "files" emptied.
TEST(ReleaseJsonTest, TakenOutOfTheTreeReadsAsInPlace) {
  // In the first document this goes to the earlier objects of a.dll and d.dll, whose later objects
  // then replace them. The size 9 and the patch must vanish with the earlier object: a.dll ends
  // with no patch, and d.dll only with what its "patches":5 reads as.
  const std::string patch = R"("size":9,"patches":[{"from":")" + std::string(64, '1') +
                            R"(","url":"https://h/p",)" + R"("size":3,"hash":")" +
                            std::string(64, '2') + R"("}])";
  const std::string documents[] = {
      R"({"signature":"c2ln","version":"1.2","update":7,"ci":"x","agent_arch":"x64",
          "framework":"f","signature-v2":"djI=","expires":"2030-01-01T00:00:00Z",
          "signature-v3":"djM=","channels":["s"],"software":["a"],"arch":["x64"],
          "remove":["old.dll"],"files":[
          {"path":"a.dll","hash":"11","url":"https://h/a1",)" +
          patch + R"(},
          "b.dll", 3, null, ["c.dll"], {"hash":"22"},
          {"path":"d.dll","hash":"33","url":"https://h/d",)" +
          patch + R"(},
          {"path":"d.dll","hash":"34","url":"https://h/d2","patches":5},
          {"path":"a.dll","hash":"44","url":"https://h/a2"}]})",
      R"({"files":[],"remove":7})",
      R"({"files":"a.dll","signature":"c2ln"})",
      R"({"signature":"c2ln"})",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    // Parsed twice because TakeReleaseFromJson changes the tree it reads, so the two ways of
    // reading cannot share one.
    JsonValuePtr in_place = JsonParse(document.c_str());
    JsonValuePtr taken = JsonParse(document.c_str());
    ASSERT_NE(in_place, nullptr);
    ASSERT_NE(taken, nullptr);
    std::shared_ptr<SRelease> expected = ReleaseFromJson(AsObject(*in_place));
    std::shared_ptr<SRelease> got = TakeReleaseFromJson(&AsObject(*taken));
    ASSERT_EQ(got == nullptr, expected == nullptr);
    // The last document has no "files": both ways must give null, and there is nothing more to
    // compare.
    if (!expected) continue;
    EXPECT_EQ(ReleaseToJson(got), ReleaseToJson(expected));
    EXPECT_EQ(Keys(got->files), Keys(expected->files));
    for (const auto& [path, file] : expected->files) {
      EXPECT_EQ(got->files.at(path)->patches.size(), file->patches.size());
      EXPECT_EQ(got->files.at(path)->size, file->size);
    }
    EXPECT_EQ(got->remove, expected->remove);
    // The rest of the answer stays for its other readers.
    const JsonValue* files = AsObject(*taken).Find(u"files");
    ASSERT_NE(files, nullptr);
    if (Kind(*files) == JsonKind::Array) {
      EXPECT_TRUE(AsArray(*files).empty());
    }
    EXPECT_EQ(AsObject(*taken).size(), AsObject(*in_place).size());
    // The signature must still be in the tree, so taking a release may move out the file list but
    // has to copy the texts.
    EXPECT_EQ(JsonGetString(AsObject(*taken), u"signature"), expected->signature);
  }
}

TEST(ReleaseJsonTest, SignedTextOrderAndFileMapOrder) {
  // The two orders differ: the map puts a.dll before a.dll.sig, the signed text the other way
  // round. The text therefore has to sort whole lines and cannot just follow the map; changing
  // either order would invalidate existing signatures.
  SRelease release;
  Add(&release, File(u"a.dll", Hash(u'a')));
  Add(&release, File(u"a.dll.sig", Hash(u'b')));
  Add(&release, File(u"B.dll", Hash(u'c')));
  Add(&release, File(u"\u00e9.dll", Hash(u'd')));
  // Code units, so upper case before lower case and a prefix before its extensions.
  EXPECT_EQ(Keys(release.files),
            (std::vector<std::u16string>{u"B.dll", u"a.dll", u"a.dll.sig", u"\u00e9.dll"}));
  std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  // "." sorts before ":", so the line of a.dll.sig comes first; lines are UTF-8.
  EXPECT_EQ(SignedFileListText(release.files),
            "B.dll:" + c + "\na.dll.sig:" + b + "\na.dll:" + a + "\n\xC3\xA9.dll:" + d + "\n");
  // An empty list gives an empty text, not a missing value, so it can be signed like any other.
  EXPECT_EQ(SignedFileListText(FileMap()), "");
}

// --- Signature ------------------------------------------------------------------------------

class VerifyReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signatures made here verify only in a program built with the matching public key. With
    // another key the positive checks would fail and the negative ones would pass without showing
    // anything, so the whole fixture is skipped.
    if (!test::BuiltWithDevelopmentKey()) GTEST_SKIP() << "built with another public key";
  }

  // The base64 signature of a file list, made now with the development key.
  static std::u16string Sign(const FileMap& files) {
    // value() throws for a list that cannot be turned into UTF-8, so such a list cannot be signed
    // here.
    std::string raw = test::SignWithDevelopmentKey(SignedFileListText(files).value());
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_EQ(raw.size(), 64u) << "signing failed";
    return Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }

  // Builds new file objects on each call, so a test may change its release without touching
  // another's. The list has a folder 32, a file and the same name with .sig added, which later
  // tests use for collisions and sorting.
  static std::shared_ptr<SRelease> Release() {
    auto release = std::make_shared<SRelease>();
    Add(release.get(), File(u"32\\KdraDll.dll", Hash(u'1'), u"https://h/1"));
    Add(release.get(), File(u"KdraDll.dll", Hash(u'2'), u"https://h/2"));
    Add(release.get(), File(u"KdraDll.dll.sig", Hash(u'3'), u"https://h/3"));
    Add(release.get(), File(u"translations.7z", Hash(u'4'), u"https://h/4"));
    return release;
  }
};

TEST_F(VerifyReleaseTest, SignedReleaseVerifiesAndEveryChangeOfTheSignedPartFails) {
  const std::u16string signature = Sign(Release()->files);
  // 64 bytes are 21 groups of three and one byte over, so 22 groups of four characters, the last
  // ending in "==". Index 40, which cases below change, is therefore well inside the data.
  ASSERT_EQ(signature.size(), 88u);
  ASSERT_EQ(signature.substr(86), u"==");

  // The signature is made once and put on a new release each time, so a case's change cannot leak
  // into the next one.
  auto signed_release = [&] {
    auto r = Release();
    r->signature = signature;
    return r;
  };
  EXPECT_TRUE(VerifyRelease(signed_release()));

  // What the signature does not cover may change; what it covers may not.
  struct Case {
    const char* what;
    bool verifies;
    std::function<void(SRelease*)> change;
  };
  // Each change is applied to a validly signed release. The byte case picks B when the character
  // is already A, so that it changes something whatever the signature is. The null entry must be
  // refused without being followed.
  const Case cases[] = {
      {"urls, version, update, ci, agent_arch, framework, state", true,
       [](SRelease* r) {
         for (auto& [key, file] : r->files) {
           file->url = u"https://elsewhere/x";
           file->state = FileState::Ready;
         }
         r->version = u"9";
         r->update = 9;
         r->ci = u"9";
         r->agent_arch = u"a64";
         r->framework = u"x";
       }},
      {"the same file listed twice", true,
       [](SRelease* r) {
         // A map cannot hold a path twice, so the repeat is an entry with the same path and hash
         // but another url: its signed line stays the same.
         r->files[u"KdraDll.dll"] = File(u"KdraDll.dll", Hash(u'2'), u"https://h/again");
       }},
      {"one changed hash", false,
       [](SRelease* r) { r->files.at(u"KdraDll.dll")->hash = Hash(u'f'); }},
      {"a hash in capitals", false,
       [](SRelease* r) { r->files.at(u"KdraDll.dll")->hash = Hash(u'A'); }},
      {"one changed path", false,
       [](SRelease* r) {
         // A key cannot be changed inside a map, so the node is taken out, renamed and put back.
         // Key and path change together, which leaves the spelling as the only difference.
         auto file = r->files.extract(u"KdraDll.dll");
         file.mapped()->path = u"KdraDLL.dll";
         file.key() = u"KdraDLL.dll";
         r->files.insert(std::move(file));
       }},
      {"an added file", false, [](SRelease* r) { Add(r, File(u"evil.dll", Hash(u'5'))); }},
      {"a removed file", false, [](SRelease* r) { r->files.erase(u"translations.7z"); }},
      {"no files", false, [](SRelease* r) { r->files.clear(); }},
      {"empty signature", false, [](SRelease* r) { r->signature.clear(); }},
      {"signature one character short", false, [](SRelease* r) { r->signature.pop_back(); }},
      {"signature with one more group", false, [](SRelease* r) { r->signature += u"AAAA"; }},
      {"signature of another text", false,
       [](SRelease* r) { r->signature = r->signature.substr(4) + r->signature.substr(0, 4); }},
      {"a \"-\" in the middle", false, [](SRelease* r) { r->signature[40] = u'-'; }},
      {"a \"=\" in the middle", false, [](SRelease* r) { r->signature[40] = u'='; }},
      {"a byte changed (one character)", false,
       [](SRelease* r) { r->signature[40] = r->signature[40] == u'A' ? u'B' : u'A'; }},
      {"a null entry", false, [](SRelease* r) { r->files[u"x.dll"] = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = signed_release();
    c.change(r.get());
    EXPECT_EQ(VerifyRelease(r), c.verifies);
  }
  EXPECT_FALSE(VerifyRelease(nullptr));

  // The written and read-back release verifies as well.
  std::shared_ptr<SRelease> back;
  JsonValuePtr root = JsonParse(ReleaseToJson(signed_release()).c_str());
  ASSERT_NE(root, nullptr);
  back = ReleaseFromJson(AsObject(*root));
  EXPECT_TRUE(VerifyRelease(back));
}

TEST_F(VerifyReleaseTest, NoFilesVerifyOnlyAgainstASignatureOfEmptyInput) {
  // An empty list is not refused as such. The "no files" case above fails because its signature
  // was made over four files; here the signature really is over the empty text, until a file is
  // added.
  auto empty = std::make_shared<SRelease>();
  empty->signature = Sign(FileMap());
  EXPECT_TRUE(VerifyRelease(empty));
  Add(empty.get(), File(u"a.dll", Hash(u'1')));
  EXPECT_FALSE(VerifyRelease(empty));
}

// Each kind of path that could lead a file out of the installation folder, onto a device or to
// another name is refused even when the signature over it is valid.
// Besides paths that leave the folder or reach a device, paths that Windows would take for one
// of the list's other entries: the release could never be installed there.
TEST_F(VerifyReleaseTest, UnsafeOrCollidingPathsFailDespiteAValidSignature) {
  // Windows drops a trailing dot or blank, reads a colon as a stream, keeps names like CON and
  // COM1 for devices even with an extension, and may find a file by its short form such as
  // KDRASV~1.EXE. The last four clash with entries of Release(): they differ from them as map
  // keys, so both stay in the list, but Windows would not tell them apart or would need one name
  // as both file and folder.
  const std::u16string unsafe[] = {
      u"",
      u"..\\KdraSvc.exe",
      u"32\\..\\..\\KdraSvc.exe",
      u".\\KdraSvc.exe",
      u"\\Windows\\KdraSvc.exe",
      u"32\\\\KdraSvc.exe",
      u"32\\",
      u"C:\\Windows\\KdraSvc.exe",
      u"../KdraSvc.exe",
      u"KdraSvc.exe:stream",
      u"KdraSvc.exe.",
      u"KdraSvc.exe ",
      u"32\\CON",
      u"nul.dll",
      u"COM1.txt",
      u"Kdra\tSvc.exe",
      u"Kdra*.exe",
      u"Kdra<Svc>.exe",
      u"Kdra|Svc.exe",
      u"Kdra\"Svc\".exe",
      u"COM0",
      u"32\\lpt0.txt",
      u"KDRASV~1.EXE",
      u"32\\kdradl~12.dll",
      u"kdradll.DLL",      // beside KdraDll.dll
      u"TRANSLATIONS.7Z",  // beside translations.7z
      u"32",               // a file beside the folder 32
      u"KDRADLL.DLL\\x",   // a folder beside the file KdraDll.dll
  };
  for (const std::u16string& path : unsafe) {
    SCOPED_TRACE(WideToUtf8Lenient(path));
    auto release = Release();
    Add(release.get(), File(path, Hash(u'9')));
    // Signed again with the path in the list, so a refusal cannot come from a signature that does
    // not match.
    release->signature = Sign(release->files);
    EXPECT_FALSE(VerifyRelease(release));
  }
  // The same list with a safe path in its place, signed the same way, verifies: the path alone
  // decided.
  auto release = Release();
  Add(release.get(), File(u"32\\KdraSvc.exe", Hash(u'9')));
  release->signature = Sign(release->files);
  EXPECT_TRUE(VerifyRelease(release));
}

TEST_F(VerifyReleaseTest, TextThatCannotBeConvertedFails) {
  auto release = Release();
  // A high surrogate must be followed by a low one; before an "x" it has no UTF-8 form, so there
  // is no signed text to check against.
  release->files.at(u"KdraDll.dll")->hash = std::u16string(1, char16_t{0xD800}) + u"x";
  // A fixed text, because Sign would throw on this list.
  release->signature = u"AAAA";
  EXPECT_FALSE(VerifyRelease(release));  // and throws nothing
}

// The second signature's text, byte for byte as the README gives it to other servers.
TEST(SecondSignatureTest, TextOfARelease) {
  SRelease release;
  Add(&release, File(u"a.dll", Hash(u'1'), u"https://h/1"));
  Add(&release, File(u"a.dll.sig", Hash(u'2'), u"https://h/2"));
  release.version = u"1.10.3";
  release.update = 7;
  release.expires = u"2030-01-02T03:04:05Z";
  EXPECT_EQ(SecondSignedText(kReleaseKindLine, ReleaseSignedFields(release), release.files),
            "freshen release 2\nversion:1.10.3\nupdate:7\nexpires:2030-01-02T03:04:05Z\n\n"
            "a.dll.sig:" +
                WideToUtf8Lenient(Hash(u'2')) + "\na.dll:" + WideToUtf8Lenient(Hash(u'1')) + "\n");
  release.expires.clear();
  release.files.clear();
  // With no expiry and no files, the "expires:" line and the empty line after the fields remain,
  // so the text keeps its layout.
  EXPECT_EQ(SecondSignedText(kReleaseKindLine, ReleaseSignedFields(release), release.files),
            "freshen release 2\nversion:1.10.3\nupdate:7\nexpires:\n\n");
}

// The removal list: read and written back, and its lines at the end of the third signature's
// text (sorted, once each), after the patch lines when there are any.
TEST(ReleaseJsonTest, RemovalListAndItsSignedLines) {
  auto release = Read(R"({"files":[{"path":"a.dll","hash":"1","url":"u"}],)"
                      R"("remove":["z.dll","old\\b.dll","z.dll"]})");
  ASSERT_NE(release, nullptr);
  // The repeated z.dll is kept in reading and writing; only the signed lines drop repeats.
  EXPECT_EQ(release->remove, (std::vector<std::u16string>{u"z.dll", u"old\\b.dll", u"z.dll"}));
  std::string written = ReleaseToJson(release);
  EXPECT_NE(written.find(R"("remove":["z.dll","old\\b.dll","z.dll"])"), std::string::npos);
  EXPECT_EQ(ReleaseToJson(Read(written)), written);
  // A malformed list reads as one empty path and not as an empty list, so it stays distinct from a
  // release that removes nothing.
  EXPECT_EQ(Read(R"({"files":[],"remove":"x.dll"})")->remove, std::vector<std::u16string>{u""});
  EXPECT_EQ(Read(R"({"files":[],"remove":[7]})")->remove, std::vector<std::u16string>{u""});
  EXPECT_TRUE(Read(R"({"files":[]})")->remove.empty());

  SRelease without = *release;
  without.remove.clear();
  const std::string base = ReleaseThirdSignedText(without).value();
  // The removals are set off by an empty line and sorted, so old\b.dll precedes z.dll, which
  // appears once.
  EXPECT_EQ(ReleaseThirdSignedText(*release).value(), base + "\nremove:old\\b.dll\nremove:z.dll\n");
  // With a size line: one empty line, then the patch lines, then the removals.
  release->files.begin()->second->size = 5;
  // Copying a release copies the pointers in its map, so both releases hold the same file object
  // and this size is already set. base was taken before and has no size line.
  without.files.begin()->second->size = 5;
  EXPECT_EQ(ReleaseThirdSignedText(*release).value(),
            base + "\nsize:a.dll:5\nremove:old\\b.dll\nremove:z.dll\n");
}

TEST(SecondSignatureTest, VersionsInOrder) {
  struct Case {
    const char16_t* a;
    int32_t update_a;
    const char16_t* b;
    int32_t update_b;
    int order;
  };
  const Case cases[] = {
      {u"1", 0, u"2", 0, -1},
      {u"1.10", 0, u"1.9", 0, 1},
      {u"1.2", 0, u"1.2.0", 0, 0},
      {u"01.2", 3, u"1.2", 3, 0},
      {u"2", 1, u"2", 0, 1},
      {u"2", -1, u"2", 0, -1},
      {u"99999999999999999999", 0, u"99999999999999999998", 5, 1},
      {u"1.0.0.1", 0, u"1", 9, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareReleases(c.a, c.update_a, c.b, c.update_b), c.order)
        << WideToUtf8Lenient(c.a) << " " << WideToUtf8Lenient(c.b);
    // Swapping the sides must turn the result round exactly.
    EXPECT_EQ(CompareReleases(c.b, c.update_b, c.a, c.update_a), -c.order);
  }
  for (const char16_t* good : {u"2", u"1.10.3", u"0.0"}) EXPECT_TRUE(IsDottedVersion(good));
  for (const char16_t* bad : {u"", u"1.", u".1", u"1..2", u"1.2a", u"v1", u"1-2", u"9.9 "})
    EXPECT_FALSE(IsDottedVersion(bad)) << WideToUtf8Lenient(bad);
}

TEST(SecondSignatureTest, ExpiryForm) {
  int64_t seconds = 0;
  ASSERT_TRUE(ParseExpiry(u"1970-01-01T00:00:00Z", &seconds));
  EXPECT_EQ(seconds, 0);
  // 2000 is a leap year because 400 divides it, while 1900, refused below, is not.
  ASSERT_TRUE(ParseExpiry(u"2000-02-29T23:59:59Z", &seconds));
  EXPECT_EQ(seconds, 951868799);
  // One second more than a signed 32-bit number can hold, so the seconds must be carried in 64
  // bits throughout.
  ASSERT_TRUE(ParseExpiry(u"2038-01-19T03:14:08Z", &seconds));
  EXPECT_EQ(seconds, 2147483648LL);
  for (const char16_t* bad :
       {u"", u"2000-02-30T00:00:00Z", u"1900-02-29T00:00:00Z", u"2000-13-01T00:00:00Z",
        u"2000-01-01T24:00:00Z", u"2000-01-01T00:60:00Z", u"2000-01-01 00:00:00Z",
        u"2000-01-01T00:00:00", u"2000-01-01T00:00:00+01:00", u"20x0-01-01T00:00:00Z"})
    EXPECT_FALSE(ParseExpiry(bad, &seconds)) << WideToUtf8Lenient(bad);
  // No expiry means the release does not expire, but an expiry that cannot be read counts as past,
  // even at time 0. The stated second itself is already too late: 10 is expired at 10 and not at
  // 9.
  EXPECT_FALSE(IsExpired(u"", 0));
  EXPECT_TRUE(IsExpired(u"1970-01-01T00:00:10Z", 10));
  EXPECT_FALSE(IsExpired(u"1970-01-01T00:00:10Z", 9));
  EXPECT_TRUE(IsExpired(u"soon", 0));
  // Fails on a machine whose clock stands before November 2023.
  EXPECT_GT(SecondsNowUtc(), 1700000000);
}

TEST_F(VerifyReleaseTest, SecondSignatureCoversVersionUpdateAndExpiry) {
  auto release = Release();
  release->version = u"2.1";
  release->update = 3;
  release->expires = u"2030-01-02T03:04:05Z";
  std::string raw = test::SignWithDevelopmentKey(
      SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
  ASSERT_EQ(raw.size(), 64u);
  release->signatureV2 = Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  ASSERT_TRUE(VerifyReleaseV2(release));
  // Each entry alters one thing in a copy that verified before, so a change that still verified
  // would mean that part is not covered.
  const std::vector<std::function<void(SRelease*)>> changes = {
      [](SRelease* r) { r->version = u"2.10"; },
      [](SRelease* r) { r->update = 4; },
      [](SRelease* r) { r->expires = u"2031-01-02T03:04:05Z"; },
      [](SRelease* r) { r->expires.clear(); },
      [](SRelease* r) { r->files.begin()->second->hash[0] = u'f'; },
      [](SRelease* r) { r->signatureV2 = r->signature; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    auto copy = std::make_shared<SRelease>(*release);
    // The copied map still points at the original's files. Without new ones, the changed hash
    // would reach the original too, and the check after the loop would fail.
    for (auto& [path, file] : copy->files) file = std::make_shared<SFile>(*file);
    changes[i](copy.get());
    EXPECT_FALSE(VerifyReleaseV2(copy)) << "change " << i;
  }
  // Kept through the cached form.
  JsonValuePtr back = JsonParse(ReleaseToJson(release).c_str());
  ASSERT_TRUE(back);
  EXPECT_TRUE(VerifyReleaseV2(ReleaseFromJson(AsObject(*back))));
}

TEST_F(VerifyReleaseTest, SecondSignatureNeedsADottedVersion) {
  auto release = Release();
  // The signature below is made over this very version, so the refusal comes from its form:
  // "2.1-beta" is not numbers separated by dots.
  release->version = u"2.1-beta";
  std::string raw = test::SignWithDevelopmentKey(
      SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
  release->signatureV2 = Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  EXPECT_FALSE(VerifyReleaseV2(release));
}

}  // namespace
}  // namespace freshen

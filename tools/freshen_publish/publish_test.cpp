// End-to-end tests of freshen-publish, in both builds: the built tool runs on scratch folders,
// and what it writes is read back and checked with the program's own reader and verification.
// Names that Windows cannot hold are made, and checked, in the Linux build only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "addons/manifest.h"
#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/crypto/signature.h"
#include "base/text/base64.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "json/json.h"
#include "tests/support/fs_links.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"
#include "update/patch.h"
#include "update/release.h"
#include "update/release_patches.h"
#include "update/trust.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// Gives the digest in the text form that release entries use, so tests can compare it directly.
// The check is an EXPECT because a fatal gtest assertion cannot be used in a function that returns
// a value.
std::string HashText(const std::string& content) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_TRUE(
      NtSuccess(HashBuffer(content.data(), static_cast<uint32_t>(content.size()), &digest, &size)));
  return WideToAscii(HashToHex(digest.data(), size));
}

// The names in a folder, sorted.
size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// With member null the text itself must be the release object; otherwise the release is looked up
// one level down, as in a server answer. Text that is no JSON, a missing member or a value of
// another kind gives null, so callers assert the result before using it.
std::shared_ptr<SRelease> ParseRelease(const std::string& text, const char16_t* member = nullptr) {
  JsonValuePtr root = JsonParse(text.c_str());
  if (!root || Kind(*root) != JsonKind::Object) return nullptr;
  const JsonObject* object = &AsObject(*root);
  if (member != nullptr) {
    const JsonValue* value = object->Find(member);
    if (value == nullptr || Kind(*value) != JsonKind::Object) return nullptr;
    object = &AsObject(*value);
  }
  return ReleaseFromJson(*object);
}

// One file of a test folder: its place on disk (slashes), its entry's path and url.
struct TreeFile {
  // UTF-8 with forward slashes; it goes through fs::u8path so that non-ASCII names reach the disk
  // correctly in both builds.
  std::string disk_path;
  std::string content;
  // The same place with backslashes between folders, which is the form the release records on
  // either platform.
  std::u16string path;
  // Each path part is escaped by its UTF-8 bytes while the slashes stay: a space becomes %20, ä
  // becomes %C3%A4, + becomes %2B and % becomes %25.
  std::u16string url;
};

// Builds the expected record by hand from the tree and compares it with the tool's output as
// complete JSON text, so an extra, missing or differently written member fails the test as well as
// a wrong value.
TEST(PublishTest, ReleaseOfANestedFolderIsTheProgramsOwnSignedRecord) {
  // VerifyRelease and VerifyReleaseV2 take no key and use the one compiled in. The release is
  // signed with the development key, so they can succeed only in a build that carries that key.
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  // Names with spaces, non-ASCII letters and characters a URL escapes, nested; x.dll.sig's line
  // sorts before x.dll's in the signed text, the other way round in the file list.
  const std::vector<TreeFile> tree = {
      {"top.txt", "top\n", u"top.txt", u"https://dl.example.com/rel/1.0/top.txt"},
      {"empty.dat", "", u"empty.dat", u"https://dl.example.com/rel/1.0/empty.dat"},
      {"x.dll", std::string(5000, 'x'), u"x.dll", u"https://dl.example.com/rel/1.0/x.dll"},
      {"x.dll.sig", "sig", u"x.dll.sig", u"https://dl.example.com/rel/1.0/x.dll.sig"},
      {"sub dir/naïve file.dll", "naive", u"sub dir\\naïve file.dll",
       u"https://dl.example.com/rel/1.0/sub%20dir/na%C3%AFve%20file.dll"},
      {"Grüße/日本/ä ö+%.bin", "deep", u"Grüße\\日本\\ä ö+%.bin",
       u"https://dl.example.com/rel/1.0/Gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC/"
       u"%C3%A4%20%C3%B6%2B%25.bin"},
  };
  // Nothing else creates files/ or its subfolders, so Write has to make the missing parents.
  for (const TreeFile& f : tree) Write(root / "files" / fs::u8path(f.disk_path), f.content);
  fs::create_directories(root / "out");

  // Filled from the test's own table, not from the tool's output, so paths, hashes and urls are
  // checked independently of the folder walk that produced them.
  auto expected = std::make_shared<SRelease>();
  for (const TreeFile& f : tree) {
    auto file = std::make_shared<SFile>();
    file->path = f.path;
    file->hash = AsciiToWide(HashText(f.content));
    file->url = f.url;
    expected->files[f.path] = file;
  }
  expected->version = u"1.0";
  expected->update = 3;
  expected->ci = u"build 42";
  expected->agent_arch = u"x64";
  expected->framework = u"qt6.8.3_x64";

  // Arguments shared by both runs, which differ only in where and in what wrapping the release is
  // written. The base address has no slash at its end, while the expected urls have one before the
  // file path, so the joining is checked too.
  const std::vector<std::string> common = {"release",
                                           "--key",
                                           DevKey(),
                                           "--dir",
                                           (root / "files").u8string(),
                                           "--base-url",
                                           "https://dl.example.com/rel/1.0",
                                           "--version",
                                           "1.0",
                                           "--update",
                                           "3",
                                           "--ci",
                                           "build 42",
                                           "--agent-arch",
                                           "x64",
                                           "--framework",
                                           "qt6.8.3_x64"};

  // The release object, to a file.
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--out", (root / "out" / "release.json").u8string()});
  ToolRun run = RunPublish(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string text = Read(root / "out" / "release.json");
  auto parsed = ParseRelease(text);
  ASSERT_TRUE(parsed);
  // Each of the three signatures is checked on its own. The third takes its key as an argument,
  // here the built-in one.
  EXPECT_TRUE(VerifyRelease(parsed));
  EXPECT_TRUE(VerifyReleaseV2(parsed));
  EXPECT_TRUE(VerifyReleaseV3WithKey(parsed, kBuiltInPublicKey));
  // ECDSA signatures can differ from run to run, so they cannot be predicted and are taken over
  // from the output. This loses nothing: the checks above have shown that they verify, and the
  // text comparison then covers all the other members.
  expected->signature = parsed->signature;
  expected->signatureV2 = parsed->signatureV2;
  expected->signatureV3 = parsed->signatureV3;
  EXPECT_EQ(text, ReleaseToJson(expected));
  // Shows that no temporary file is left beside the result.
  EXPECT_EQ(Listing(root / "out"), std::vector<std::string>{"release.json"});

  // The whole server answer, to standard output.
  args = common;
  // Without --out the answer goes to standard output, wrapped under the member that --answer
  // names.
  args.insert(args.end(), {"--answer", "update"});
  run = RunPublish(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answered = ParseRelease(run.out, u"update");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(VerifyRelease(answered));
  EXPECT_TRUE(VerifyReleaseV2(answered));
  // The second run signed afresh, so its own signatures must replace those of the first run before
  // the texts can be equal.
  expected->signature = answered->signature;
  expected->signatureV2 = answered->signatureV2;
  expected->signatureV3 = answered->signatureV3;
  // An exact comparison: a summary line or even a newline after the JSON would fail, and would get
  // in the way of piping the answer onward.
  EXPECT_EQ(run.out, "{\"update\":" + ReleaseToJson(expected) + "}");

  // And the tool's own check agrees, folder included.
  run = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--release",
                    (root / "out" / "release.json").u8string(), "--dir",
                    (root / "files").u8string()});
  // The warning checked below does not change the exit code; a bare release that verifies still
  // counts as success.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A bare release is good, but not as the server's answer.
  EXPECT_EQ(run.err, "freshen-publish: warning: " + (root / "out" / "release.json").u8string() +
                         ": a bare release; the updater reads the member \"release\" (asked for "
                         "a channel) or \"update\" (asked for a version) of the server's answer, "
                         "so serve it inside one (release --answer release or --answer update "
                         "writes that)\n");
}

// A key file that openssl wrote for the tests (cmake/FreshenPublishFixtures.cmake).
fs::path KeyFixture(const std::string& name) { return fs::u8path(FRESHEN_PUBLISH_KEYS_DIR) / name; }

// Every case starts from a folder and a command line that would succeed, then spoils one thing.
// The refusal is therefore due to that one change, and the shared checks at the end of the loop
// hold for all the cases.
TEST(PublishTest, RefusalsNameTheCauseAndWriteNothing) {
  struct Case {
    const char* what;
    // Changes the disk before the run, after ok.txt and out/ have been made. Cases about the
    // command line leave it as it is.
    std::function<void(const fs::path& root)> setup;  // root holds files/ (with ok.txt) and out/
    // Edits the otherwise valid arguments. It gets root because paths in the scratch folder are
    // not known when the table is built.
    std::function<void(const fs::path& root, std::vector<std::string>* args)> change;
    std::string message;      // a part of the one line on standard error, paths with slashes
    int code = 1;             // 2 for an option's value, a command-line mistake
    bool windows_too = true;  // false where Windows cannot hold the entry
  };
  // Overwrites the value after name when the option is already there, such as --base-url, and
  // appends the pair when it is not, such as --update. Appending an option that is present would
  // test the "given twice" refusal instead. The strings are captured by copy because the returned
  // function outlives this call.
  auto option = [](const std::string& name, const std::string& value) {
    return [name, value](const fs::path&, std::vector<std::string>* args) {
      auto it = std::find(args->begin(), args->end(), name);
      if (it != args->end()) {
        *(it + 1) = value;
      } else {
        args->insert(args->end(), {name, value});
      }
    };
  };
  // Keeps a relative path and joins it to the scratch folder once that exists. The option must
  // already be among the arguments, as --key, --dir and --out are, because the element after it is
  // written without a test for the end.
  auto rooted = [](const std::string& name, const std::string& relative) {
    return [name, relative](const fs::path& root, std::vector<std::string>* args) {
      auto it = std::find(args->begin(), args->end(), name);
      *(it + 1) = (root / relative).u8string();
    };
  };
  // Swaps the development key for one of the prepared key files. --key is part of the base
  // arguments, so the search finds it.
  auto fixture_key = [](const std::string& name) {
    return [name](const fs::path&, std::vector<std::string>* args) {
      *(std::find(args->begin(), args->end(), "--key") + 1) = KeyFixture(name).u8string();
    };
  };
  // For cases where the change on disk is the whole mistake; none is its counterpart for cases
  // that spoil only the arguments.
  auto nothing = [](const fs::path&, std::vector<std::string>*) {};
  auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"a link in the folder",
       [](const fs::path& root) {
         // The link lies one level down, so the case also shows that subfolders are searched. Its
         // target is a regular file that could be published itself, so the link alone causes the
         // refusal.
         fs::create_directories(root / "files" / "sub");
         ASSERT_TRUE(MakeFileLink(ProgramForm(root / "files" / "sub" / "link.dll"),
                                  ProgramForm(root / "files" / "ok.txt")));
       },
       nothing, "files/sub/link.dll: a symbolic link"},
      {"a folder link in the folder",
       [](const fs::path& root) {
         // The target lies outside files/, so following the link would publish content from beyond
         // --dir.
         fs::create_directories(root / "elsewhere");
         ASSERT_TRUE(MakeFolderLink(ProgramForm(root / "files" / "linked"),
                                    ProgramForm(root / "elsewhere")));
       },
       nothing, "files/linked: a symbolic link"},
      {"a device name", [](const fs::path& root) { Write(root / "files" / "CON.txt", "x"); },
       nothing, "files/CON.txt: the name \"CON.txt\" is a Windows device name", 1, false},
      {"COM0", [](const fs::path& root) { Write(root / "files" / "COM0.log", "x"); }, nothing,
       "files/COM0.log: the name \"COM0.log\" is a Windows device name", 1, false},
      {"a short name",
       [](const fs::path& root) {
         // The refusal rests on the form of the name and needs no long-named partner: the test of
         // several bad entries below expects it for such a name standing alone.
         Write(root / "files" / "KdraSvc.exe", "x");
         Write(root / "files" / "KDRASV~1.EXE", "x");
       },
       nothing, "files/KDRASV~1.EXE: the name \"KDRASV~1.EXE\" has the form of a Windows short"},
      // Windows would hold each pair as one file, so the release could never be installed.
      {"names that differ in ASCII letter case only",
       [](const fs::path& root) {
         Write(root / "files" / "a.dll", "x");
         Write(root / "files" / "A.dll", "y");
       },
       nothing, "files/A.dll: collides with a.dll where letter case is ignored", 1, false},
      {"names that differ in other letter case only",
       [](const fs::path& root) {
         // These bytes are ä and Ä in UTF-8. A comparison that folds only the letters A to Z would
         // let the pair through.
         Write(root / "files" / "\xc3\xa4.dll", "x");
         Write(root / "files" / "\xc3\x84.dll", "y");
       },
       nothing, "files/\xc3\x84.dll: collides with \xc3\xa4.dll", 1, false},
      {"a file beside a folder of the same name",
       [](const fs::path& root) {
         // The clash is between a file and a parent folder, not between two files: "a" and the
         // folder part of "A/x.dll" would need the same name on Windows. Comparing complete file
         // paths would miss it.
         Write(root / "files" / "a", "x");
         fs::create_directories(root / "files" / "A");
         Write(root / "files" / "A" / "x.dll", "y");
       },
       nothing, "files/A/x.dll: collides with a ", 1, false},
      {"a name ending with a dot", [](const fs::path& root) { Write(root / "files" / "a.", "x"); },
       nothing, "files/a.: the name \"a.\" ends with a dot", 1, false},
      {"a name with a colon", [](const fs::path& root) { Write(root / "files" / "a:b", "x"); },
       nothing, "files/a:b: the name \"a:b\" holds the character :", 1, false},
      {"a file larger than the program downloads",
       [](const fs::path& root) {
         Write(root / "files" / "huge.bin", "");
         // Growing an empty file gives it the size without writing content. One byte over the
         // limit tests the boundary itself, and widening to 64 bits before the addition keeps the
         // sum from wrapping should the constant have a narrower type.
         fs::resize_file(root / "files" / "huge.bin", uint64_t{kMaxUpdateFileLength} + 1);
       },
       nothing, "files/huge.bin: larger than"},
      {"a missing key", none, rooted("--key", "missing.pem"), "missing.pem: cannot open"},
      {"a public key where the private one is needed", none, fixture_key("public.pem"),
       "public.pem: holds a public key only"},
      {"a key on another curve", none, fixture_key("p384.pem"),
       "p384.pem: holds an EC key on another curve"},
      {"a file that is no key", [](const fs::path& root) { Write(root / "text.pem", "hello\n"); },
       rooted("--key", "text.pem"), "text.pem: holds no PEM private key"},
      {"an empty folder", [](const fs::path& root) { fs::remove(root / "files" / "ok.txt"); },
       nothing, "files: holds no files to publish"},
      {"a missing folder", none, rooted("--dir", "nowhere"), "nowhere: cannot open the folder"},
      {"an http address", none, option("--base-url", "http://dl.example.com/r/"),
       "not an https address", 2},
      {"an address with a port", none, option("--base-url", "https://dl.example.com:8443/r/"),
       "plain host name", 2},
      {"an address with a query", none, option("--base-url", "https://dl.example.com/r?x=1"),
       "query", 2},
      {"an address with a space", none, option("--base-url", "https://dl.example.com/a b/"),
       "a space", 2},
      {"an update number that is none", none, option("--update", "3x"), "--update \"3x\"", 2},
      {"an unknown architecture", none, option("--agent-arch", "arm"), "--agent-arch \"arm\"", 2},
      {"an unknown answer member", none, option("--answer", "addons"), "--answer \"addons\"", 2},
      {"the output inside the folder", none, rooted("--out", "files/release.json"),
       "lies inside --dir", 2},
  };
  // Gives each case a scratch folder of its own, so files left by one case cannot affect the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (IsWindowsBuild() && !c.windows_too) continue;
    fs::path root = FsPath(MakeScratchDir(PerTestName("publish") + "_" + std::to_string(n++)));
    Write(root / "files" / "ok.txt", "ok");
    fs::create_directories(root / "out");
    // This must run before the listing below is taken, so that the snapshot includes the offending
    // entry and the last check compares against the state just before the tool started.
    c.setup(root);
    std::vector<std::string> files_before = Listing(root / "files");
    std::vector<std::string> args = {"release",
                                     "--key",
                                     DevKey(),
                                     "--dir",
                                     (root / "files").u8string(),
                                     "--base-url",
                                     "https://dl.example.com/r/",
                                     "--version",
                                     "1",
                                     "--out",
                                     (root / "out" / "release.json").u8string()};
    c.change(root, &args);
    ToolRun run = RunPublish(args);
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.out, "");
    // Counts newline characters, so it demands exactly one terminated line: a second message or a
    // missing line end fails.
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    // rfind with start position 0 can match only at the beginning, which makes this a test that
    // the line starts with the tool's name.
    EXPECT_EQ(run.err.rfind("freshen-publish: ", 0), 0u) << run.err;
    // The table writes paths with slashes; Native turns the message into the separators this build
    // prints.
    EXPECT_NE(run.err.find(Native(c.message)), std::string::npos) << run.err;
    // An empty listing rules out a partly written or temporary file as well as the release itself.
    EXPECT_EQ(Listing(root / "out"), std::vector<std::string>{});
    // The source folder must stay untouched too. This matters most for the case whose --out points
    // into it.
    EXPECT_EQ(Listing(root / "files"), files_before);
  }
}

// A folder with several entries that cannot be published names each of them in one run, so a
// vendor mends them all at once.
TEST(PublishTest, EveryBadFileOfAFolderIsNamed) {
  // The bad entries lie at two depths and are of two kinds, so a walk that stopped at the first
  // one, or at the end of the first folder, would report too few. ok.txt is fine and must not be
  // named.
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  Write(root / "files" / "ok.txt", "ok");
  Write(root / "files" / "KDRASV~1.EXE", "x");
  Write(root / "files" / "sub" / "SETUP~2.EXE", "x");
  fs::create_directories(root / "elsewhere");
  ASSERT_TRUE(MakeFolderLink(ProgramForm(root / "files" / "sub" / "linked"),
                             ProgramForm(root / "elsewhere")));
  ToolRun run = RunPublish({"release", "--key", DevKey(), "--dir", (root / "files").u8string(),
                            "--base-url", "https://dl.example.com/r/", "--version", "1", "--out",
                            (root / "release.json").u8string()});
  EXPECT_EQ(run.exit_code, 1);
  const std::string files = (root / "files").u8string();
  // One line per entry, in name order, then the count.
  const std::vector<std::string> starts = {
      Native("/KDRASV~1.EXE: the name \"KDRASV~1.EXE\" has the form of a Windows short name"),
      Native("/sub/SETUP~2.EXE: the name \"SETUP~2.EXE\" has the form"),
      Native("/sub/linked: a symbolic link"),
      ": 3 entries cannot be published; nothing was written"};
  // Reads the messages back one by one, because their order and number are part of what is tested.
  std::istringstream lines(run.err);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    // A fatal check, since an extra line would make starts[count] read past the end of the vector.
    ASSERT_LT(count, starts.size()) << run.err;
    // The folder's path comes before every expected start. The last one begins with a colon, so
    // the summary reads as a message about the folder itself.
    EXPECT_EQ(line.rfind("freshen-publish: " + files + starts[count], 0), 0u) << line;
    ++count;
  }
  // The loop catches surplus and wrong lines; this catches missing ones, including no output at
  // all.
  EXPECT_EQ(count, starts.size()) << run.err;
  EXPECT_FALSE(fs::exists(root / "release.json"));
}

// Covers a key's life in one scratch folder: made once, never overwritten, read back by pubkey,
// then used for a release that verifies under its public half and under no unrelated key tried
// here.
TEST(PublishTest, KeygenMakesAPrivateKeyOnceAndPrintsItsPublicHalf) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  std::string key = (root / "release.pem").u8string();
  ToolRun first = RunPublish({"keygen", "--out", key});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // 128 hexadecimal digits and a newline. The size is asserted because the substr below relies on
  // it.
  ASSERT_EQ(first.out.size(), 129u);
  std::string hex = first.out.substr(0, 128);
  // The printed digits are capitals, unlike the lower-case ones in a release's hashes.
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  // Windows: an owner-only DACL, which Wine does not keep as such.
  if (!IsWindowsBuild()) {
    // Exact equality, so any right for group or others fails the test: the file holds a private
    // key.
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Kept to prove below that the refused second run left the bytes alone; a new key would have
  // given a different text.
  std::string pem = Read(key);
  EXPECT_NE(pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(Listing(root), std::vector<std::string>{"release.pem"});

  // The second time the file stays as it was.
  ToolRun second = RunPublish({"keygen", "--out", key});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
  EXPECT_EQ(Read(key), pem);
  EXPECT_EQ(Listing(root), std::vector<std::string>{"release.pem"});

  // Nor is a dangling link at the name followed (Wine does not show one).
  if (!IsWindowsBuild()) {
    // The link's target does not exist, so a plain test for an existing file that follows links
    // would find nothing and go on to create target.pem. The refusal has to consider the link's
    // own name.
    fs::create_symlink(root / "target.pem", root / "link.pem");
    ToolRun linked = RunPublish({"keygen", "--out", (root / "link.pem").u8string()});
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_FALSE(fs::exists(root / "target.pem"));
  }

  // The printed key is the one the file holds, and it checks what the file signs.
  ToolRun pub = RunPublish({"pubkey", "--key", key});
  // The two outputs are compared with their newline, so keygen and pubkey must print in the same
  // form.
  EXPECT_EQ(pub.out, first.out);
  Write(root / "files" / "a.txt", "a");
  ToolRun made = RunPublish({"release", "--key", key, "--dir", (root / "files").u8string(),
                             "--base-url", "https://dl.example.com/", "--version", "1", "--out",
                             (root / "release.json").u8string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ToolRun good =
      RunPublish({"verify", "--public-key", hex, "--release", (root / "release.json").u8string()});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  // The fresh key made above is not the development key, so the same release must fail here. This
  // shows that the success just before depended on the key given.
  ToolRun other = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--release",
                              (root / "release.json").u8string()});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("does not match the file list under this key"), std::string::npos)
      << other.err;
}

// Checks the tool's signature with both the program's own verification and the tool's verify
// command, first on the signed file and then after a change, so that the two agree on success and
// on refusal.
TEST(PublishTest, SignWritesTheSignatureThatTheProgramChecks) {
  // VerifyFileSignature is given only the path, so the key it checks with is the compiled-in one.
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  fs::path setup = root / "Setup 1.0.exe";
  std::string content;
  // The cast keeps the low 8 bits, for example i = 37 gives 259 and so byte 3. As 7 is odd, the
  // sequence runs through all 256 values, including zero and line ends, which a text-mode read or
  // a C string would damage.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));
  Write(setup, content);
  // Sixteen bytes of old content, so the size check below also shows that an existing signature
  // file is replaced and not kept or appended to.
  Write(root / "Setup 1.0.exe.sig", "an old signature");

  ToolRun run = RunPublish({"sign", "--key", DevKey(), setup.u8string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The raw form of a P-256 signature, two numbers of 32 bytes each, without an ASN.1 wrapper or
  // text encoding.
  EXPECT_EQ(Read(root / "Setup 1.0.exe.sig").size(), 64u);
  EXPECT_EQ(Listing(root), (std::vector<std::string>{"Setup 1.0.exe", "Setup 1.0.exe.sig"}));
  EXPECT_TRUE(NtSuccess(VerifyFileSignature(ProgramForm(setup))));
  run = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, setup.u8string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;

  // One byte changed: both checks refuse it.
  content[5000] ^= 1;
  // Only the content is rewritten; the signature file stays, so it is now tested against data it
  // was not made for.
  Write(setup, content);
  EXPECT_FALSE(NtSuccess(VerifyFileSignature(ProgramForm(setup))));
  run = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, setup.u8string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("does not match"), std::string::npos) << run.err;

  // A missing file to sign leaves no signature file.
  run = RunPublish({"sign", "--key", DevKey(), (root / "missing.exe").u8string()});
  // The failure must come before the output is created, as an empty or partial signature file
  // would look like a finished one.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(root / "missing.exe.sig"));
}

// The file objects of a parsed release, by path.
JsonObject* Entry(JsonValue& root, const std::u16string& path) {
  // Returns a pointer into the parsed document, so a change made through it alters the document
  // itself. It is valid only while that document lives, and null when no entry has the path; the
  // cases below use it unchecked because they name paths the release contains.
  for (JsonValue& element : AsArray(*AsObject(root).Find(u"files"))) {
    if (AsString(*AsObject(element).Find(u"path")) == path) return &AsObject(element);
  }
  return nullptr;
}

// Signs one good release, then damages a fresh copy per case and looks for the message that names
// the damage. It needs no particular build, since verify gets its key on the command line.
TEST(PublishTest, VerifyNamesWhatFailsInATamperedRelease) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  Write(root / "files" / "a.txt", "a");
  Write(root / "files" / "sub" / "b.txt", "b");
  std::string original = (root / "release.json").u8string();
  ToolRun made =
      RunPublish({"release", "--key", DevKey(), "--dir", (root / "files").u8string(), "--base-url",
                  "https://dl.example.com/r/", "--version", "1", "--out", original});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Lies beside files/, not in it; inside, the copies of the folder would contain a file the
  // release does not list.
  std::string other_key = (root / "other.pem").u8string();
  ToolRun other = RunPublish({"keygen", "--out", other_key});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // Drops the newline that follows the 128 digits, leaving a value that --public-key accepts.
  std::string other_hex = other.out.substr(0, 128);

  struct Case {
    const char* what;
    // Edits the parsed release in memory, before it is written to the case's own folder.
    std::function<void(JsonValue& release)> tamper;
    // Edits that case's copy of the published folder; the release then describes files that have
    // changed since.
    std::function<void(const fs::path& files)> change_files;
    // Whether the run gets --dir. Without it verify can only say that the signature fails; with
    // it, it can name the differing file.
    bool with_folder;
    std::string key;
    std::vector<std::string> messages;  // each a part of some line on standard error
    int code = 1;                       // 2 for a key that is no key: a command-line mistake
  };
  auto untouched = [](JsonValue&) {};
  auto same_files = [](const fs::path&) {};
  // A well-formed hash of other content, so the check of the hash's form passes and the mismatch
  // itself is reported.
  const std::u16string other_hash = AsciiToWide(HashText("not b"));
  const Case cases[] = {
      {"a changed hash, with the folder",
       [&](JsonValue& r) { Entry(r, u"sub\\b.txt")->Set(u"hash", JsonValue(other_hash)); },
       same_files,
       true,
       kDevelopmentPublicKeyHex,
       {"entry \"sub\\b.txt\": the hash differs from that of ",
        "the signature does not match the file list under this key"}},
      {"a changed hash, without the folder",
       [&](JsonValue& r) { Entry(r, u"sub\\b.txt")->Set(u"hash", JsonValue(other_hash)); },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"does not match the file list under this key (--dir FOLDER names the files that differ)"}},
      {"a path out of the folder",
       [](JsonValue& r) { Entry(r, u"a.txt")->Set(u"path", JsonValue(u"..\\a.txt")); },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"entry \"..\\a.txt\": the name \"..\" names a folder, not a file; the updater refuses"}},
      {"a path that Windows takes for another",
       [](JsonValue& r) { Entry(r, u"a.txt")->Set(u"path", JsonValue(u"SUB\\B.txt")); },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"entry \"SUB\\B.txt\": collides with \"sub\\b.txt\" where letter case is ignored"}},
      {"a hash in capitals",
       [](JsonValue& r) {
         // The same digest spelled differently: an f turns into F while the digits stay. Both the
         // form and the signed text depend on the spelling, so it is refused although the number
         // is unchanged.
         JsonObject* a = Entry(r, u"a.txt");
         std::u16string hash = AsString(*a->Find(u"hash"));
         for (char16_t& c : hash) {
           if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
         }
         a->Set(u"hash", JsonValue(hash));
       },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"entry \"a.txt\": the hash \"", "is not 64 lower-case hexadecimal digits"}},
      {"a url that is not https",
       [](JsonValue& r) {
         Entry(r, u"a.txt")->Set(u"url", JsonValue(u"http://dl.example.com/r/a.txt"));
       },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"entry \"a.txt\": the url \"http://dl.example.com/r/a.txt\" is not an https address"}},
      {"a signature that is not base64",
       [](JsonValue& r) { AsObject(r).Set(u"signature", JsonValue(u"abc-")); },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"the signature is not valid base64"}},
      {"a signature of 63 bytes",
       [](JsonValue& r) {
         // One byte short, but correctly encoded, so the decoding succeeds and the length check is
         // what reports it. The case before covers text that does not decode.
         std::vector<uint8_t> bytes(63, 1);
         AsObject(r).Set(u"signature", JsonValue(Base64Encode(bytes.data(), bytes.size())));
       },
       same_files,
       false,
       kDevelopmentPublicKeyHex,
       {"the signature is 63 bytes, not 64"}},
      {"a file changed in the folder",
       untouched,
       [](const fs::path& files) { Write(files / "a.txt", "changed"); },
       true,
       kDevelopmentPublicKeyHex,
       {"entry \"a.txt\": the hash differs from that of "}},
      {"a file missing from the folder",
       untouched,
       [](const fs::path& files) { fs::remove(files / "sub" / "b.txt"); },
       true,
       kDevelopmentPublicKeyHex,
       {"entry \"sub\\b.txt\": no such file in "}},
      {"a file that the release does not list",
       untouched,
       [](const fs::path& files) { Write(files / "new.txt", "new"); },
       true,
       kDevelopmentPublicKeyHex,
       {Native("files/new.txt: not in the release")}},
      {"another key",
       untouched,
       same_files,
       false,
       other_hex,
       {"the signature does not match the file list under this key"}},
      {"a key of the wrong length",
       untouched,
       same_files,
       false,
       "ABCD",
       {"the public key must be 128 hexadecimal digits"},
       2},
      {"a key off the curve",
       untouched,
       same_files,
       false,
       std::string(128, '0'),
       {"the public key is not a point of the P-256 curve"},
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = FsPath(MakeScratchDir(PerTestName("publish") + "_" + std::to_string(n++)));
    // A copy per case keeps the edits apart; the original folder is still needed unchanged for the
    // last check.
    fs::copy(root / "files", dir / "files", fs::copy_options::recursive);
    c.change_files(dir / "files");
    // Parsed anew each time, because the tampering changes the document in place and would
    // otherwise add up from case to case.
    JsonValuePtr release = JsonParse(Read(original).c_str());
    ASSERT_TRUE(release);
    c.tamper(*release);
    Write(dir / "release.json", WideToAscii(JsonStringify(*release)));
    std::vector<std::string> args = {"verify", "--public-key", c.key, "--release",
                                     (dir / "release.json").u8string()};
    if (c.with_folder) args.insert(args.end(), {"--dir", (dir / "files").u8string()});
    ToolRun run = RunPublish(args);
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.out, "");
    // Each message may be on a line of its own and other lines may appear too: a changed path, for
    // example, is reported for itself and can also break the signature.
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
  }

  // The untouched release passes, with its folder too.
  ToolRun run = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--release",
                            original, "--dir", (root / "files").u8string()});
  // The counterpart to the cases: with nothing changed the same command succeeds, so the failures
  // above came from the edits.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("good: 2 files"), std::string::npos) << run.out;
}

// The vendor's rotation as the README gives it: root 2 after the built-in key, signed by the old
// and the new root key, then a release under the new signing key with the chain in its answer,
// which the program's trust core accepts from the built-in root. A release under the dropped key
// and a root left unsigned are refused by the tool before anything is written.
TEST(PublishTest, RootRotationRecipe) {
  // The chain is advanced from BuiltInRoot, and root 2 is signed by the development key, so the
  // built-in root must hold that key.
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  Write(root / "files" / "a.txt", "a\n");
  const std::string key2 = fs::path(FsPath(RotationKeyPath(2))).u8string();
  const std::string r2 = (root / "root2.json").u8string();
  // The old key stays a root key but is not a signing key: it may approve roots, yet no longer
  // releases. With threshold 1, one old and one new root signature are enough.
  ToolRun made = RunPublish({"root", "--previous-key", kDevelopmentPublicKeyHex, "--version", "2",
                             "--root-key", DevKey(), "--root-key", key2, "--signing-key", key2,
                             "--threshold", "1", "--out", r2});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The root file is read afresh on each call, so the same function serves before and after r2 is
  // signed; only the release key and the output name vary.
  auto release = [&](const std::string& key, const std::string& out) {
    return RunPublish({"release",
                       "--key",
                       key,
                       "--dir",
                       (root / "files").u8string(),
                       "--base-url",
                       "https://dl.example.com/r/",
                       "--version",
                       "2",
                       "--channels",
                       "stable",
                       "--software",
                       "K",
                       "--arch",
                       "x64",
                       "--answer",
                       "release",
                       "--roots",
                       r2,
                       "--out",
                       (root / out).u8string()});
  };
  ToolRun unsigned_chain = release(key2, "unsigned.json");
  EXPECT_EQ(unsigned_chain.exit_code, 1);
  EXPECT_NE(unsigned_chain.err.find("lacks the signatures of its own root keys"), std::string::npos)
      << unsigned_chain.err;
  // Each pass rewrites r2 in place, so the second starts from a file that already holds the first
  // signature and must keep it. The old key is needed for the step from version 1, while either
  // one meets root 2's own threshold.
  for (const std::string& key : {DevKey(), key2}) {
    ToolRun signed_root = RunPublish({"root-sign", "--key", key, "--in", r2});
    ASSERT_EQ(signed_root.exit_code, 0) << signed_root.err;
  }
  // No --previous is given and the document is version 2, so this takes the branch that treats the
  // given key as the whole of root version 1.
  ToolRun verified = RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--root", r2});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  // The development key signed the root validly, but it is missing from the root's signing keys,
  // and that list decides who may sign a release.
  ToolRun dropped = release(DevKey(), "dropped.json");
  EXPECT_EQ(dropped.exit_code, 1);
  EXPECT_NE(dropped.err.find("none of the signing keys of root version 2"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "dropped.json"));
  ToolRun rotated = release(key2, "answer.json");
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;

  JsonValuePtr answer = JsonParse(Read(root / "answer.json").c_str());
  ASSERT_TRUE(answer && Kind(*answer) == JsonKind::Object);
  const JsonValue* roots = AsObject(*answer).Find(u"roots");
  // One element only: the chain holds the roots after the built-in one, which the program already
  // has.
  ASSERT_TRUE(roots != nullptr && Kind(*roots) == JsonKind::Array && AsArray(*roots).size() == 1);
  RootDocument root2;
  std::u16string why;
  ASSERT_TRUE(RootFromJson(AsObject(AsArray(*roots)[0]), &root2, &why));
  TrustContext context;
  // Repeats the updater's step from its compiled-in root, and leaves the new root in the context
  // that the release checks below use.
  ASSERT_TRUE(AdvanceRoot(BuiltInRoot(), {root2}, &context.root).ok());
  EXPECT_EQ(context.root.version, 2);
  std::shared_ptr<SRelease> parsed = ParseRelease(Read(root / "answer.json"), u"release");
  ASSERT_TRUE(parsed);
  TrustVerdict verdict = CheckReleaseTrust(*parsed, {u"stable", u"K", u"x64", u"", u""}, context);
  EXPECT_TRUE(verdict.ok());
  // The accepted form is the third, the one that binds the release to its channel, software and
  // architecture.
  EXPECT_EQ(verdict.form, 3);
  // The signatures are the same good ones; only the channel asked for differs. The rule must
  // therefore be the one about the query, not the one about signatures.
  EXPECT_EQ(CheckReleaseTrust(*parsed, {u"beta", u"K", u"x64", u"", u""}, context).rule,
            TrustRule::kNotForThisQuery);
  // The same release and query with a context that never saw root 2, so the outcome turns on the
  // chain alone.
  EXPECT_EQ(CheckReleaseTrust(*parsed, {u"stable", u"K", u"x64", u"", u""}, TrustContext()).rule,
            TrustRule::kBadSignature)
      << "without the chain the new key is unknown";

  // verify --release follows the chain as the updater does and checks the third signature.
  const std::string answer_file = (root / "answer.json").u8string();
  ToolRun good = RunPublish(
      {"verify", "--public-key", test::kRotationPublicKeyHex2, "--release", answer_file});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_NE(good.out.find("\"roots\": good: from root version 1 to 2"), std::string::npos)
      << good.out;
  // This key is still listed in root 2, but among the root keys only, which does not let it vouch
  // for a release.
  ToolRun old_key =
      RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, "--release", answer_file});
  EXPECT_EQ(old_key.exit_code, 1);
  EXPECT_NE(old_key.err.find("is no signing key of root version 2"), std::string::npos)
      << old_key.err;
  // Starts from root 2 instead of version 1, as an updater would that has already taken the step;
  // an answer that still carries that root must be accepted.
  ToolRun from_root2 = RunPublish({"verify", "--public-key", test::kRotationPublicKeyHex2,
                                   "--release", answer_file, "--previous", r2});
  EXPECT_EQ(from_root2.exit_code, 0) << from_root2.err;
  std::string text = Read(root / "answer.json");
  const std::string channel = "\"stable\"";
  ASSERT_NE(text.find(channel), std::string::npos);
  // Replaces the first mention of the channel in otherwise intact text. The file list is
  // unchanged, so the third signature is the one to catch it.
  Write(root / "other_channel.json", text.replace(text.find(channel), channel.size(), "\"beta\""));
  ToolRun changed = RunPublish({"verify", "--public-key", test::kRotationPublicKeyHex2, "--release",
                                (root / "other_channel.json").u8string()});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_NE(changed.err.find("\"signature-v3\": does not match under this key"), std::string::npos)
      << changed.err;
  // A chain that skips a version is refused as the updater refuses it.
  std::string skipped = Read(root / "answer.json");
  // The root's version is a number, while the release's version is a string in quotes, so this
  // pattern cannot hit the latter.
  const std::string version2 = "\"version\":2";
  ASSERT_NE(skipped.find(version2), std::string::npos) << skipped;
  Write(root / "skipped.json",
        skipped.replace(skipped.find(version2), version2.size(), "\"version\":3"));
  ToolRun skip = RunPublish({"verify", "--public-key", test::kRotationPublicKeyHex2, "--release",
                             (root / "skipped.json").u8string()});
  // The edit spoils the root's signatures as well, yet the message is about the gap from 1 to 3,
  // which tells a vendor more.
  EXPECT_EQ(skip.exit_code, 1);
  EXPECT_NE(skip.err.find("root version 3 does not follow version 1"), std::string::npos)
      << skip.err;
}

// The files, folders and hosts named here do not exist. Exit code 2 instead of 1 therefore also
// shows that the command line is judged before anything is opened.
TEST(PublishTest, CommandLineMistakesExitWithTwo) {
  const std::string key = DevKey();
  const std::string hex = kDevelopmentPublicKeyHex;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "keygen --out KEY"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"keygen", "--bogus", "x"}, "unknown option --bogus"},
      {{"keygen", "--out"}, "--out needs a value"},
      {{"keygen", "--out", "a", "--out=b"}, "--out is given twice"},
      {{"release", "--key", key}, "--dir FOLDER is missing"},
      {{"sign", "--key", key}, "FILE is missing"},
      {{"sign", "--key", key, "a", "b"}, "too many plain words"},
      {{"verify", "--public-key", hex}, "give exactly one thing to check"},
      {{"verify", "--public-key", hex, "f", "--release", "r"}, "give exactly one thing to check"},
      {{"verify", "--public-key", hex, "f", "--dir", "d"}, "--dir goes with --release"},
      {{"verify", "--public-key", hex, "--catalogue", "c", "--dir", "d"},
       "--dir goes with --release"},
      {{"addon", "--default=yes"}, "--default takes no value"},
      {{"catalogue", "--out", "c.json"}, "ENTRY... is missing"},
      {{"release", "--key", key, "--dir", "d", "--base-url", "https://h/"},
       "--version V is missing"},
      {{"release", "--key", key, "--dir", "d", "--base-url", "https://h/", "--version", "1.2b"},
       "--version \"1.2b\" is not dotted numbers"},
      {{"release", "--key", key, "--dir", "d", "--base-url", "https://h/", "--version", "1",
        "--expires", "0"},
       "--expires \"0\" is not a whole number of days from 1 to 36500"},
      {{"verify", "--public-key", hex, "f", "--online"}, "--online goes with --release"},
  };
  for (const Case& c : cases) {
    // Without the test for no words, c.args[0] would read from an empty vector in the first case.
    SCOPED_TRACE(c.args.empty() ? "no words" : c.args[0] + " ...");
    ToolRun run = RunPublish(c.args);
    EXPECT_EQ(run.exit_code, 2);
    // Usage and errors belong on standard error, so that a script capturing the output never takes
    // them for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Help that was asked for is a success on standard output, unlike the usage text shown for a
  // missing command.
  ToolRun help = RunPublish({"help"});
  EXPECT_EQ(help.exit_code, 0);
  // The text includes each line's end, so an option added to one of these commands without
  // changing the expected text fails here.
  for (const char* line :
       {"freshen-publish keygen --out KEY\n", "freshen-publish sign --key KEY FILE\n",
        "freshen-publish catalogue --out FILE [--key KEY] [--roots FILE,...] ENTRY...\n",
        "freshen-publish root-sign --key KEY --in FILE\n",
        "freshen-publish verify --public-key HEX (FILE | --release DOC [--dir FOLDER] "
        "[--online] [--previous FILE] | --catalogue DOC [--online] | --root DOC [--previous "
        "FILE])\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << help.out;

  // Each command's own help, which lists its options; and the version.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"release", "--help"},
                                                {"help", "release"},
                                                {"release", "--key", "k", "--help"}}) {
    // Three spellings of one request. In the last, --help wins although the required options are
    // missing.
    ToolRun own = RunPublish(words);
    EXPECT_EQ(own.exit_code, 0);
    EXPECT_EQ(own.out.rfind("usage: freshen-publish release --key KEY", 0), 0u) << own.out;
    // The newline and indent tie each option to the start of a line in the list; the usage line
    // also mentions --key and would satisfy a looser search.
    for (const char* option :
         {"\n  --key KEY ", "\n  --version V ", "\n  --expires DAYS ", "\n  --out FILE "})
      EXPECT_NE(own.out.find(option), std::string::npos) << option << "\n" << own.out;
    EXPECT_NE(own.out.find("dotted numbers such as 1.2.3 (required)"), std::string::npos);
  }
  ToolRun version = RunPublish({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "freshen-publish 2.0\n");
}

// Patches from earlier releases' folders: a changed file gets one patch per folder it changed
// from, when the patch is small enough; unchanged, new and barely compressible changes get none.
// Each patch lies in --patch-dir, gives the new file from the old one, and is covered by the
// third signature.
TEST(PublishTest, ReleaseWithPreviousFoldersListsSignedPatches) {
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  // A fixed generator instead of a random one, so both builds and all runs get the same bytes:
  // unsigned arithmetic wraps at 32 bits by definition. Taking bits from 23 upward avoids the low
  // bits, which repeat quickly in such a generator. The result hardly compresses, so a small patch
  // has to draw on the old file.
  auto noise = [](size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 23);
    }
    return bytes;
  };
  // Flips bits in one byte per step, starting at offset 100; the parameter is a copy, so the
  // source stays. For 120000 bytes, step 40000 touches offsets 100, 40100 and 80100.
  auto rebuilt = [](std::string bytes, size_t step) {
    for (size_t i = 100; i < bytes.size(); i += step) bytes[i] ^= 0x11;
    return bytes;
  };
  // app3 changes offsets 100, 30100, 60100 and 90100 of app2. Byte 100 is flipped twice and so
  // returns to its first value, which leaves app3 five bytes away from app1 and four from app2.
  const std::string app1 = noise(120000, 1), app2 = rebuilt(app1, 40000),
                    app3 = rebuilt(app2, 30000);
  const std::string small1 = noise(300, 2), small3 = noise(300, 3);  // no patch pays
  Write(root / "v1" / "app.exe", app1);
  Write(root / "v1" / "small.dat", small1);
  Write(root / "v1" / "same.txt", "same");
  // v2 has no small.dat, so that file has only v1 as a possible source for a patch.
  Write(root / "v2" / "app.exe", app2);
  Write(root / "v2" / "same.txt", "same");
  Write(root / "v3" / "app.exe", app3);
  Write(root / "v3" / "small.dat", small3);
  Write(root / "v3" / "same.txt", "same");
  Write(root / "v3" / "new.txt", "new");
  fs::create_directories(root / "patches");
  ToolRun run =
      RunPublish({"release", "--key", DevKey(), "--dir", (root / "v3").u8string(), "--base-url",
                  "https://dl.example.com/3", "--version", "3", "--previous",
                  (root / "v1").u8string(), "--previous", (root / "v2").u8string(), "--patch-dir",
                  (root / "patches").u8string(), "--patch-url", "https://dl.example.com/patches",
                  "--out", (root / "release.json").u8string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Two in total, both for app.exe: one from v1 and one from v2. A patch for any other file would
  // raise the number.
  EXPECT_NE(run.out.find(", 2 patches"), std::string::npos) << run.out;
  auto release = ParseRelease(Read(root / "release.json"));
  ASSERT_TRUE(release);
  EXPECT_TRUE(VerifyReleaseV3WithKey(release, kBuiltInPublicKey));
  for (const auto& [path, file] : release->files) {
    SCOPED_TRACE(WideToUtf8Lenient(path));
    // The names in v3 all lie at the top level, so the entry's path serves as a disk path without
    // turning backslashes into slashes.
    EXPECT_EQ(file->size, static_cast<int64_t>(Read(root / "v3" / fs::path(path)).size()));
    if (path != u"app.exe") {
      EXPECT_TRUE(file->patches.empty());
    }
  }
  const SFile& app = *release->files.at(u"app.exe");
  ASSERT_EQ(app.patches.size(), 2u);
  // The loop takes pointers, which avoids copying the 120000-byte strings into the list.
  for (const std::string* old_bytes : {&app1, &app2}) {
    const std::u16string from = AsciiToWide(HashText(*old_bytes));
    // A patch is looked up by the hash of the file it starts from, which is what an updater knows
    // about its installed copy.
    const SPatch* patch = FindPatch(app, from);
    ASSERT_NE(patch, nullptr);
    // The name joins the new file's hash and the old one's, so patches from different old versions
    // of one file do not overwrite each other in the folder.
    const std::string name = HashText(app3) + "." + HashText(*old_bytes) + ".zst";
    EXPECT_EQ(patch->url, u"https://dl.example.com/patches/" + AsciiToWide(name));
    const std::string bytes = Read(root / "patches" / name);
    EXPECT_EQ(patch->size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(patch->hash, AsciiToWide(HashText(bytes)));
    // Under 60000 bytes. Noise of this length would not compress to half by itself, so the patch
    // must be using the old file.
    EXPECT_LT(bytes.size(), app3.size() / 2);
    std::string result;
    // Uses the program's own patch code with the size and hash that the release promises. The
    // output comes in pieces, which the callback appends; returning success tells it to go on.
    PatchResult applied = ApplyPatchChecked(
        reinterpret_cast<const uint8_t*>(old_bytes->data()), old_bytes->size(),
        MemoryPatchReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        app3.size(), app.hash, [&](const uint8_t* data, size_t size) {
          result.append(reinterpret_cast<const char*>(data), size);
          return kStatusSuccess;
        });
    EXPECT_TRUE(applied.ok()) << WideToUtf8Lenient(applied.reason);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary strings of 120000
    // bytes.
    EXPECT_TRUE(result == app3);
  }
  // A changed patch list no longer verifies: the third signature covers it.
  auto changed = std::make_shared<SRelease>(*release);
  // Copying the release copies only pointers to its files, so the entry needs its own copy before
  // it is edited. Otherwise the change would reach the original release as well.
  auto changed_app = std::make_shared<SFile>(app);
  changed_app->patches.pop_back();
  changed->files[u"app.exe"] = changed_app;
  EXPECT_FALSE(VerifyReleaseV3WithKey(changed, kBuiltInPublicKey));
  // Patches written inside the released folder would be listed by its next release.
  run = RunPublish({"release", "--key", DevKey(), "--dir", (root / "v3").u8string(), "--base-url",
                    "https://dl.example.com/3", "--version", "3", "--previous",
                    (root / "v1").u8string(), "--patch-dir", (root / "v3" / "p").u8string(),
                    "--patch-url", "https://dl.example.com/p"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("lies inside --dir"), std::string::npos) << run.err;
}

// --remove-missing lists what the last --previous had and the new release lacks, under the third
// signature; never a file the updater keeps, and nothing without --previous.
TEST(PublishTest, RemoveMissingListsTheFilesTheNewestPreviousHadAndThisLacks) {
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "the built-in key is not the development key";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  // Missing from v2 already, so it must not be listed: only the last --previous counts, not all of
  // them together.
  Write(root / "v1" / "only-in-v1.dll", "1");
  Write(root / "v2" / "a.dll", "a");
  // The one file that should be listed. It lies in a subfolder, so the expected entry also shows
  // the backslash form of the path.
  Write(root / "v2" / "old" / "gone.dll", "gone");
  // The program's own file is absent from v3, but it must be reported as kept and not listed for
  // removal.
  Write(root / "v2" / "Freshen.exe", "program");
  Write(root / "v2" / "addons" / "tool.json", "{}");
  // v3 has this name in small letters. Windows treats the two as one file, so removing the old
  // name would delete the file the new release installs.
  Write(root / "v2" / "CASE.DLL", "case");
  Write(root / "v3" / "a.dll", "a3");
  Write(root / "v3" / "case.dll", "case");
  fs::create_directories(root / "patches");
  // Both runs share the same folder and output and differ only in the options added at the end.
  auto publish = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"release",
                                     "--key",
                                     DevKey(),
                                     "--dir",
                                     (root / "v3").u8string(),
                                     "--base-url",
                                     "https://dl.example.com/3",
                                     "--version",
                                     "3",
                                     "--out",
                                     (root / "release.json").u8string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPublish(args);
  };
  // The order of the two --previous options matters here, because v2 must be the last one given.
  ToolRun run = publish({"--previous", (root / "v1").u8string(), "--previous",
                         (root / "v2").u8string(), "--patch-dir", (root / "patches").u8string(),
                         "--patch-url", "https://dl.example.com/patches", "--remove-missing"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(", 1 removal"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not removed: Freshen.exe"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not removed: CASE.DLL"), std::string::npos) << run.out;
  auto release = ParseRelease(Read(root / "release.json"));
  ASSERT_TRUE(release);
  // The exact list, so it also shows that addons/tool.json was left out, although no message is
  // checked for it.
  EXPECT_EQ(release->remove, std::vector<std::u16string>{u"old\\gone.dll"});
  EXPECT_TRUE(VerifyReleaseV3WithKey(release, kBuiltInPublicKey));
  // The removal list is held by value in the release, so a plain copy can be changed without
  // touching the original. An added name must break the third signature, since the list decides
  // which files are deleted.
  auto changed = std::make_shared<SRelease>(*release);
  changed->remove.push_back(u"a2.dll");
  EXPECT_FALSE(VerifyReleaseV3WithKey(changed, kBuiltInPublicKey));

  run = publish({"--remove-missing"});
  // With no earlier folder there is nothing to compare with, so the option is refused instead of
  // giving an empty list.
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("--remove-missing needs --previous"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace freshen::test

// Scope of an update, wildcard matching, the scan of an installation and the marking of changed
// files, the last two on real folders.
#include "update/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/unreadable_file.h"

namespace freshen {
namespace {

using namespace std::literals;

template <size_t N>
std::vector<std::u16string> Patterns(const std::u16string_view (&list)[N]) {
  return std::vector<std::u16string>(std::begin(list), std::end(list));
}

// Every pattern of a filter, in the order tried.
std::vector<std::u16string> Patterns(const ScopeFilter& filter) {
  std::vector<std::u16string> all;
  for (size_t l = 0; l < filter.count; ++l) {
    for (size_t i = 0; i < filter.lists[l].count; ++i)
      all.emplace_back(filter.lists[l].patterns[i]);
  }
  return all;
}

// --- Scope ----------------------------------------------------------------------------------

TEST(ScopeTest, WordsSelectTheTablesInOrder) {
  const std::vector<std::u16string> core = Patterns(kCorePatterns);
  const std::vector<std::u16string> language = Patterns(kLanguagePatterns);
  const std::vector<std::u16string> templates = Patterns(kTemplatePatterns);
  ASSERT_EQ(core.size(), 13u);
  EXPECT_EQ(core.front(), u"32\\KdraDll.dll");
  EXPECT_EQ(core[4], u"Keldorane*.exe");
  EXPECT_EQ(core.back(), u"Manifest?.txt");
  EXPECT_EQ(language, (std::vector<std::u16string>{u"KdraMsg.dll", u"translations.7z"}));
  EXPECT_EQ(templates, (std::vector<std::u16string>{u"Templates.ini"}));

  auto join = [](std::vector<std::vector<std::u16string>> lists) {
    std::vector<std::u16string> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
  };
  const std::map<std::u16string, std::vector<std::u16string>> expected = {
      {u"core", join({core, language, templates})},
      {u"full", join({core, language, templates})},
      {u"meta", join({language, templates})},
      {u"lang", language},
      {u"tmpl", templates},
  };
  for (const auto& [word, patterns] : expected) {
    SCOPED_TRACE(WideToAscii(word));
    EXPECT_EQ(Patterns(MakeScopeFilter(word)), patterns);
  }
  EXPECT_EQ(Patterns(MakeScopeFilter(u"full")).size(), 16u);
  for (std::u16string_view word : {u""sv, u"Core"sv, u"FULL"sv, u"core "sv, u"cor"sv, u"all"sv})
    EXPECT_EQ(MakeScopeFilter(word).count, 0u) << WideToAscii(word);
}

TEST(ScopeTest, PathsInAndOutOfScope) {
  struct Case {
    const char16_t* scope;
    std::u16string_view path;
    bool in;
  };
  const Case cases[] = {
      {u"core", u"KdraDll.dll", true},
      {u"core", u"x86\\KdraDll.dll", false},  // the match covers the whole path
      {u"core", u"32\\KdraDll.dll", true},
      {u"core", u"32\\kdradll.DLL", true},
      {u"core", u"64\\KdraSvc.exe", false},
      {u"core", u"templates.INI", true},
      {u"core", u"KdraDll.dll.sig", true},   // a signature goes with its file
      {u"core", u"KdraDll.dll.SIG", false},  // the suffix is exact, and no pattern has a wildcard
      {u"core", u"KdraDll.dll.sig.sig", false},
      {u"core", u"Manifest2.txt", true},
      {u"core", u"Manifest.txt", false},
      {u"core", u"Manifest12.txt", false},
      {u"core", u"Keldorane.exe", true},
      {u"core", u"KeldoraneAgent.exe", true},
      {u"core", u"keldoraneX.EXE", true},
      {u"core", u"Keldorane\\sub\\x.exe", true},  // "*" runs across backslashes
      {u"core", u"Keldorane.exe.bak", false},
      {u"core", u"sub\\Keldorane.exe", false},
      {u"core", u"KdraMsg.dll", true},
      {u"full", u"KdraDrv.sys", true},
      {u"meta", u"KdraDrv.sys", false},
      {u"meta", u"KdraMsg.dll", true},
      {u"meta", u"Templates.ini", true},
      {u"lang", u"translations.7z", true},
      {u"lang", u"Templates.ini", false},
      {u"tmpl", u"Templates.ini", true},
      {u"tmpl", u"Templates.ini.sig", true},
      {u"tmpl", u"KdraMsg.dll", false},
      {u"Core", u"anything\\at all.bin", true},  // no filter: everything in scope
      {u"", u"KdraDll.dll.SIG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToAscii(c.scope) + " " + WideToAscii(c.path));
    EXPECT_EQ(IsInScope(MakeScopeFilter(c.scope), c.path), c.in);
  }
  // The suffix is cut only from paths of five characters or more.
  static constexpr std::u16string_view kEmpty[] = {u""};
  static constexpr std::u16string_view kA[] = {u"a"};
  static constexpr PatternList kEmptyList[] = {{kEmpty, 1}};
  static constexpr PatternList kAList[] = {{kA, 1}};
  EXPECT_FALSE(IsInScope({kEmptyList, 1}, u".sig"));
  EXPECT_TRUE(IsInScope({kAList, 1}, u"a.sig"));
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    std::u16string_view pattern;
    std::u16string_view text;
    bool match;
  };
  const Case cases[] = {
      {u"", u"", true},
      {u"", u"a", false},
      {u"a", u"", false},
      {u"*", u"", true},
      {u"**", u"abc", true},
      {u"a*", u"a", true},
      {u"*a", u"ba", true},
      {u"*a", u"ab", false},
      {u"a*b*c", u"aXbYc", true},
      {u"a*b*c", u"aXbY", false},
      {u"a*b*c", u"abcbc", true},
      {u"*ab", u"aab", true},
      {u"*aab", u"aaab", true},
      {u"a*ab", u"aab", true},
      {u"*a?", u"ab", true},
      {u"*.exe", u"x\\y.exe", true},
      {u"a?c", u"a\\c", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},
      {u"?", u"", false},
      {u"A", u"a", true},
      {u"z", u"Z", true},
      {u"[", u"{", false},  // 0x5B and 0x7B: 32 apart, but no letters
      {u"@", u"`", false},
      {u"\u00c9", u"\u00e9", false},  // only ASCII letters are folded
      {u"\u00e9", u"\u00e9", true},
      {u"a", u"*", false},  // "*" and "?" in the text are plain characters
      {u"a", u"?", false},
      {u"*", u"*", true},
      {u"[a]", u"a", false},
      {u"a", u"a\0"sv, false},  // a NUL is a character like any other
      {u"a?"sv, u"a\0"sv, true},
      {u"Manifest?.txt", u"MANIFEST2.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.pattern) + " ~ " + WideToUtf8Lenient(c.text));
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match);
  }
}

// --- Scan and mark --------------------------------------------------------------------------

std::string HashOf(const std::string& content) {
  HeapBuffer digest;
  uint32_t size = 0;
  EXPECT_TRUE(
      NtSuccess(HashBuffer(content.data(), static_cast<uint32_t>(content.size()), &digest, &size)));
  return WideToAscii(HashToHex(digest.data(), size));
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = test::MakeScratchDir(std::string("scan_") + info->name());
    install_ = dir_ + u"\\install";
    std::filesystem::create_directories(test::FsPath(install_));
  }

  // Writes content at the relative path below the installation, making its folders.
  void Put(const std::u16string& relative, const std::string& content) {
    std::u16string path = install_ + u"\\" + relative;
    std::filesystem::create_directories(test::FsPath(path).parent_path());
    test::WriteWholeFile(path, content);
  }

  static std::shared_ptr<SFile> File(std::u16string path, const std::string& hash) {
    auto file = std::make_shared<SFile>();
    file->path = std::move(path);
    file->hash = AsciiToWide(hash);
    file->url = u"https://h.example/" + file->path;
    return file;
  }

  std::u16string dir_;
  std::u16string install_;
};

TEST_F(ScanTest, EveryFileBelowTheFolderWithItsHash) {
  Put(u"KdraDll.dll", "dll");
  Put(u"32\\KdraDll.dll", "dll 32");
  Put(u"a\\b\\c\\deep.txt", "");
  std::filesystem::create_directories(test::FsPath(install_ + u"\\empty\\folder"));
  // Links to a folder and to a file outside the installation are not followed.
  std::u16string outside = dir_ + u"\\outside";
  std::filesystem::create_directories(test::FsPath(outside));
  test::WriteWholeFile(outside + u"\\secret.txt", "outside");
  ASSERT_TRUE(test::MakeFolderLink(install_ + u"\\linked", outside));
  ASSERT_TRUE(test::MakeFileLink(install_ + u"\\secret.txt", outside + u"\\secret.txt"));
  // The installation folder itself may be a link: the user names it.
  ASSERT_TRUE(test::MakeFolderLink(dir_ + u"\\install_link", install_));

  const std::map<std::u16string, std::string> expected = {
      {u"32\\KdraDll.dll", HashOf("dll 32")},
      {u"KdraDll.dll", HashOf("dll")},
      {u"a\\b\\c\\deep.txt", HashOf("")},
  };
  for (const std::u16string& folder :
       {install_, install_ + u"\\", dir_ + u"\\install_link", dir_ + u"\\install_link\\"}) {
    SCOPED_TRACE(WideToUtf8Lenient(folder));
    std::shared_ptr<SRelease> scan = ScanInstallation(folder);
    ASSERT_NE(scan, nullptr);
    std::map<std::u16string, std::string> found;
    for (const auto& [key, file] : scan->files) {
      EXPECT_EQ(file->path, key);
      EXPECT_EQ(file->url, u"");
      EXPECT_EQ(file->state, FileState::Unchanged);
      found[key] = WideToAscii(file->hash);
    }
    EXPECT_EQ(found, expected);
  }

  std::shared_ptr<SRelease> missing = ScanInstallation(dir_ + u"\\no such folder");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->files.empty());
  // Wine cannot remove a link itself: the next run's scratch folder must not hold one.
  for (const std::u16string& link :
       {install_ + u"\\linked", install_ + u"\\secret.txt", dir_ + u"\\install_link"})
    EXPECT_TRUE(test::RemoveFolderLink(link));
}

// Enough files in enough folders that the hashing threads share them out, and that the walk
// meets more waiting files than it lets wait: every file still gets its own hash, sizes around
// the read block included, and none is lost or swapped.
TEST_F(ScanTest, ManyFilesEachGetTheirOwnHash) {
  std::map<std::u16string, std::string> expected;
  for (int i = 0; i < 150; ++i) {
    std::u16string path = AsciiToWide("m\\" + std::to_string(i) + "\\only");
    Put(path, std::to_string(i));
    expected[path] = HashOf(std::to_string(i));
  }
  for (int i = 0; i < 300; ++i) {
    std::u16string path = AsciiToWide("d" + std::to_string(i % 7) + "\\f" + std::to_string(i));
    size_t size = i % 50 == 0 ? (1u << 20) + i - 25 : static_cast<size_t>(i * 37);
    std::string content(size, static_cast<char>('a' + i % 26));
    content += std::to_string(i);
    Put(path, content);
    expected[path] = HashOf(content);
  }
  std::shared_ptr<SRelease> scan = ScanInstallation(install_);
  std::map<std::u16string, std::string> found;
  for (const auto& [key, file] : scan->files) found[key] = WideToAscii(file->hash);
  EXPECT_EQ(found, expected);
}

// The path limits of the whole-file operations hold below the folder as they always did: a
// file whose full path is longer than 255 code units is left out.
TEST_F(ScanTest, FilesPastThePathLimitAreLeftOut) {
  const size_t room = 255 - install_.size() - 1;  // the name that makes a path of 255
  ASSERT_LT(room, 250u);
  const std::u16string fits(room, u'f'), longer(room + 1, u'g');
  Put(fits, "fits");
  Put(longer, "longer");
  Put(u"short", "short");
  std::shared_ptr<SRelease> scan = ScanInstallation(install_);
  std::map<std::u16string, std::string> found;
  for (const auto& [key, file] : scan->files) found[key] = WideToAscii(file->hash);
  EXPECT_EQ(found, (std::map<std::u16string, std::string>{{fits, HashOf("fits")},
                                                          {u"short", HashOf("short")}}));
}

TEST_F(ScanTest, MarkChangedFiles) {
  Put(u"KdraDll.dll", "same");
  Put(u"32\\KdraSvc.exe", "installed");
  Put(u"Templates.ini", "templates");
  Put(u"kdractl.exe", "control");  // the release says KdraCtl.exe
  Put(u"notes.txt", "old notes");
  std::u16string outside = dir_ + u"\\outside";
  std::filesystem::create_directories(test::FsPath(outside));
  test::WriteWholeFile(outside + u"\\KdraIni.exe", "ini");
  ASSERT_TRUE(test::MakeFolderLink(install_ + u"\\linked", outside));
  test::UnreadableFile locked(install_ + u"\\KdraSvc.exe");
  ASSERT_TRUE(locked.ok());

  auto release = std::make_shared<SRelease>();
  struct Entry {
    std::u16string path;
    std::string hash;
    FileState all;   // with every file in scope
    FileState core;  // with the scope "core"
  };
  const FileState U = FileState::Unchanged, P = FileState::Pending;
  std::string upper = HashOf("templates");
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  const Entry entries[] = {
      {u"KdraDll.dll", HashOf("same"), U, U},                  // same content
      {u"32\\KdraSvc.exe", HashOf("released"), P, P},          // changed content
      {u"KdraMsg.dll", HashOf("messages"), P, P},              // missing
      {u"Templates.ini", upper, P, P},                         // capital hexadecimal digits
      {u"KdraCtl.exe", HashOf("control"), P, P},               // installed in other letter case
      {u"KdraSvc.exe", HashOf("held without sharing"), P, P},  // cannot be read
      {u"linked\\KdraIni.exe", HashOf("ini"), P, U},           // only behind a link
      {u"notes.txt", HashOf("new notes"), P, U},               // out of the core scope
      {u"readme.txt", HashOf("readme"), P, U},
  };
  for (const Entry& e : entries) release->files[e.path] = File(e.path, e.hash);

  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "every file in scope" : "scope core");
    for (auto& [key, file] : release->files) file->state = FileState::Ready;  // overwritten
    int32_t expected_count = 0;
    for (const Entry& e : entries) expected_count += (all ? e.all : e.core) == P;
    EXPECT_EQ(MarkChangedFiles(release, install_, all ? ScopeFilter{} : MakeScopeFilter(u"core")),
              expected_count);
    for (const Entry& e : entries) {
      SCOPED_TRACE(WideToAscii(e.path));
      EXPECT_EQ(release->files.at(e.path)->state, all ? e.all : e.core);
    }
  }
  EXPECT_EQ(MarkChangedFiles(nullptr, install_, ScopeFilter{}), 0);
}

// Installations of different shapes marked against a release that lists some of their files
// (right, changed or missing) beside files it does not list: the states and the count are those
// of a comparison with the full scan's hashes, and the full scan still hashes every file.
TEST_F(ScanTest, MarkingMatchesTheFullScanWhateverTheShape) {
  struct Shape {
    const char* name;
    int folders;       // files spread over this many folders
    int files;         // in all
    size_t size;       // bytes per file
    int listed_every;  // every n-th file is in the release
  };
  const Shape shapes[] = {
      {"few large files in one folder", 1, 6, (3u << 20) + 17, 1},
      {"many small files in many folders", 40, 600, 100, 3},
      {"unlisted files beside listed ones", 3, 60, 5000, 7},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(test::FsPath(install_));
    std::filesystem::create_directories(test::FsPath(install_));
    auto release = std::make_shared<SRelease>();
    std::map<std::u16string, std::string> contents;
    for (int i = 0; i < shape.files; ++i) {
      std::u16string path =
          AsciiToWide("f" + std::to_string(i % shape.folders) + "\\x\\" + std::to_string(i));
      std::string content(shape.size, static_cast<char>('a' + i % 26));
      content += std::to_string(i);
      Put(path, content);
      contents[path] = content;
      if (i % shape.listed_every != 0) continue;
      // Listed: unchanged, changed, or (a third of them) under a name not installed.
      std::string hash = i % 3 == 1 ? HashOf("other") : HashOf(content);
      std::u16string listed = i % 3 == 2 ? path + u".new" : path;
      release->files[listed] = File(listed, hash);
    }
    // Out of the core scope, so a core marking leaves them Unchanged without looking.
    release->files[u"KdraDll.dll"] = File(u"KdraDll.dll", HashOf("missing"));

    std::shared_ptr<SRelease> full = ScanInstallation(install_);
    std::map<std::u16string, std::string> found;
    for (const auto& [key, file] : full->files) found[key] = WideToAscii(file->hash);
    std::map<std::u16string, std::string> expected;
    for (const auto& [path, content] : contents) expected[path] = HashOf(content);
    EXPECT_EQ(found, expected);

    for (bool all : {true, false}) {
      SCOPED_TRACE(all ? "every file in scope" : "scope lang");
      const ScopeFilter filter = all ? ScopeFilter{} : MakeScopeFilter(u"lang");
      int32_t expected_count = 0;
      std::map<std::u16string, FileState> expected_states;
      for (const auto& [key, file] : release->files) {
        auto installed = full->files.find(key);
        bool pending = IsInScope(filter, key) &&
                       (installed == full->files.end() || installed->second->hash != file->hash);
        expected_states[key] = pending ? FileState::Pending : FileState::Unchanged;
        expected_count += pending;
      }
      EXPECT_EQ(MarkChangedFiles(release, install_, filter), expected_count);
      std::map<std::u16string, FileState> states;
      for (const auto& [key, file] : release->files) states[key] = file->state;
      EXPECT_EQ(states, expected_states);
      if (all) {
        EXPECT_GT(expected_count, 0);
      }
    }
  }
}

TEST_F(ScanTest, MissingInstallationMarksEveryFileInScope) {
  auto release = std::make_shared<SRelease>();
  for (const char16_t* path : {u"KdraDll.dll", u"KdraMsg.dll", u"readme.txt"})
    release->files[path] = File(path, HashOf("x"));
  EXPECT_EQ(MarkChangedFiles(release, dir_ + u"\\missing", MakeScopeFilter(u"core")), 2);
  EXPECT_EQ(release->files.at(u"KdraDll.dll")->state, FileState::Pending);
  EXPECT_EQ(release->files.at(u"KdraMsg.dll")->state, FileState::Pending);
  EXPECT_EQ(release->files.at(u"readme.txt")->state, FileState::Unchanged);
}

}  // namespace
}  // namespace freshen

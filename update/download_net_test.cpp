// DownloadUpdateFiles against the local test server: what is fetched, what is reused, the lines
// written, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/wine.h"
#include "update/download.h"
#include "update/scan.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::ProgramLineEnd;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeScratchDir(std::string("download_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    record_ = std::make_shared<SFileList>();
  }

  // A Pending file whose signed content is content, served by server_ at "/u/<path with
  // slashes>", or at url when given.
  std::shared_ptr<SFile> Add(const std::u16string& path, const std::string& content,
                             const std::u16string& url = u"") {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = test::HashTextOf(content);
    std::string served = WideToUtf8Lenient(path);
    for (auto& c : served)
      if (c == '\\') c = '/';
    file->url = url.empty() ? test::FilesUrlOf(server_) + u"/u/" + Utf8ToWide(served) : url;
    file->state = FileState::Pending;
    record_->files[path] = file;
    return file;
  }

  int32_t Run(std::string* out) {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes(
        [&] { result = DownloadUpdateFiles(test::OpenedFolder(folder_).get(), record_); });
    return result;
  }

  std::string InFolder(const std::u16string& path) {
    return test::ReadWholeFile(folder_ + u"\\" + path);
  }

  void ExpectFailsWithNothingLeft(const std::u16string& path);

  // Starts the next case against server: an empty download folder and record.
  void Begin(test::Server server) {
    server_ = server;
    fs::remove_all(test::FsPath(folder_));
    fs::create_directories(test::FsPath(folder_));
    record_->files.clear();
  }
  // The requests for target (a path with its query) that server_ answered, at least count.
  std::vector<test::LoggedRequest> ServerRequestsFor(const std::string& target, size_t count = 0) {
    return test::RequestsFor(target, server_, count);
  }

  std::u16string folder_;
  std::shared_ptr<SFileList> record_;
  test::Server server_ = test::Server::kPython;
};

using test::Incompressible;

// The validators that the server gives for url's file as it is (no coding, whose ETag would be
// another): its ETag and its Last-Modified ("" when none). Asked with a query of its own, so
// that the request is not counted among url's.
std::pair<std::string, std::string> ValidatorsOf(const std::u16string& url) {
  std::pair<std::string, std::string> found;
  WebSink sink;
  sink.range_from = 1;  // a range request asks for no coding
  sink.head = [&](const WebResponseHead& head) {
    found = {head.etag, head.last_modified};
    return false;  // the headers are all that is wanted
  };
  sink.write = [](const uint8_t*, size_t) { return false; };
  sink.restart = [] { return true; };
  WebGetTo(url + u"?validators", sink);
  return found;
}

TEST_F(DownloadTest, NothingPendingWritesTheFirstLineOnly) {
  Add(u"a.dll", "a")->state = FileState::Unchanged;
  Add(u"b.dll", "b")->state = FileState::Ready;
  std::string out;
  EXPECT_EQ(Run(&out), 0);
  EXPECT_EQ(out, test::ProgramLines({"Downloading"}));
  EXPECT_TRUE(test::ReadRequestLog().empty());
}

TEST_F(DownloadTest, FetchesWhatIsNotInPlaceIntoSubFolders) {
  test::ServeFile("u/b.dll", "bee");
  test::ServeFile("u/32/KdraDll.dll", "dll");
  for (test::Server server : test::kServers) {
    SCOPED_TRACE(test::ServerName(server));
    Begin(server);
    auto a = Add(u"a.dll", "aye");
    auto b = Add(u"b.dll", "bee");
    auto c = Add(u"32\\KdraDll.dll", "dll");
    test::WriteWholeFile(folder_ + u"\\a.dll", "aye");  // left by an earlier run, whole
    std::string out;
    EXPECT_EQ(Run(&out), 3);
    EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: 32\\KdraDll.dll ... done",
                                       "\tDownloading: b.dll ... done"}));
    EXPECT_EQ(InFolder(u"b.dll"), "bee");
    EXPECT_EQ(InFolder(u"32\\KdraDll.dll"), "dll");
    EXPECT_EQ(a->state, FileState::Ready);
    EXPECT_EQ(b->state, FileState::Ready);
    EXPECT_EQ(c->state, FileState::Ready);
    EXPECT_EQ(ServerRequestsFor("/u/b.dll", 1).size(), 1u);
    EXPECT_TRUE(test::RequestsFor("/u/a.dll").empty());
    // Everything is in place now: a second call on the same record fetches nothing.
    EXPECT_EQ(Run(&out), 0);
    EXPECT_EQ(out, test::ProgramLines({"Downloading"}));
  }
}

// A server that compresses every answer it may (nginx with gzip for every type, the Python
// server's /gzip/) is asked for the files as stored: nothing is compressed on the fly, and no
// compressed body lies under a file's name or fails its hash.
TEST_F(DownloadTest, FilesAreAskedForAsStored) {
  std::string content;
  for (int i = 0; i < 4000; ++i) content += "entry " + std::to_string(i) + " of a text file\n";
  test::ServeFile("u/text.ini", content);
  for (test::Server server : test::kServers) {
    SCOPED_TRACE(test::ServerName(server));
    Begin(server);
    const char* path = server == test::Server::kNginx ? "/u/text.ini" : "/gzip/u/text.ini";
    auto file = Add(u"text.ini", content, test::FilesUrlOf(server) + AsciiToWide(path));
    std::string out;
    EXPECT_EQ(Run(&out), 1);
    EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: text.ini ... done"}));
    EXPECT_EQ(InFolder(u"text.ini"), content);
    auto requests = ServerRequestsFor(path, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].encoding, "identity");
  }
}

// Something planted at a file's temporary name in .partial (a folder with a file in it, a
// FIFO) fails no run: it is moved aside as itself, kept with what it holds, and the file is
// fetched.
TEST_F(DownloadTest, PlantedEntryAtATemporaryNameIsMovedAside) {
  test::ServeFile("u/p.dll", "pee");
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    Begin(test::Server::kPython);
    auto file = Add(u"p.dll", "pee");
    const std::u16string partial = folder_ + u"\\.partial";
    const std::u16string part = partial + u"\\" + file->hash + u".part";
    fs::create_directories(test::FsPath(partial));
    if (fifo) {
      ASSERT_TRUE(test::MakeFifo(part));
    } else {
      fs::create_directories(test::FsPath(part));
      test::WriteWholeFile(part + u"\\inside.txt", "inside");
    }
    std::string out;
    if (fifo && test::RunningUnderWine()) {
      // Wine can neither delete nor rename a FIFO: the file fails, the FIFO stays.
      EXPECT_EQ(Run(&out), kDownloadFetchFailed);
      EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: p.dll ... FAILED"}));
      EXPECT_TRUE(test::RemoveFolderLink(part));
      continue;
    }
    EXPECT_EQ(Run(&out), 1);
    EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: p.dll ... done"}));
    EXPECT_EQ(InFolder(u"p.dll"), "pee");
    std::vector<std::u16string> aside;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(test::FsPath(partial), ec)) {
      std::u16string name = entry.path().filename().u16string();
      if (name.rfind(file->hash + u".part.foreign-", 0) == 0)
        aside.push_back(partial + u"\\" + name);
    }
    // POSIX deletes a FIFO like any file it replaces.
    if (fifo) {
      EXPECT_TRUE(aside.empty());
      EXPECT_FALSE(fs::exists(fs::symlink_status(test::FsPath(part))));
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    if (!fifo) {
      EXPECT_EQ(test::ReadWholeFile(aside[0] + u"\\inside.txt"), "inside");
    }
  }
}

// A cut or altered file left in the download folder (an interrupted run) is never taken for
// the finished one.
TEST_F(DownloadTest, PartOfAFileInPlaceIsFetchedAgain) {
  std::string whole(100000, 'x');
  test::ServeFile("u/big.bin", whole);
  Add(u"big.bin", whole);
  test::WriteWholeFile(folder_ + u"\\big.bin", whole.substr(0, 4096));
  std::string out;
  EXPECT_EQ(Run(&out), 1);
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: big.bin ... done"}));
  EXPECT_EQ(InFolder(u"big.bin"), whole);
}

// A copy placed earlier is looked up in the record of checked copies: one that is no longer
// the file that was placed (another file ID, size or modification time) is fetched anew without
// being hashed, so a right copy is fetched too; one that is still that file is hashed all the
// same (a changed content with size and time kept is fetched), and a missing or damaged record
// only means that the copy is hashed. The result is always the right file.
TEST_F(DownloadTest, RecordOfCheckedCopiesDecidesOnlyWhenTheCopyChanged) {
  const std::string body = Incompressible((1u << 20) + 5);
  test::ServeFile("u/big.bin", body);
  const std::u16string path = u"sub\\big.bin";
  auto in_place = [&] { return test::FsPath(folder_ + u"\\" + path); };
  auto record = [&] { return folder_ + u"\\.checked"; };
  auto keep_time = [&](const std::function<void()>& change) {
    auto time = fs::last_write_time(in_place());
    change();
    fs::last_write_time(in_place(), time);
  };
  const std::string newer = Incompressible((1u << 20) + 7);
  test::ServeFile("u/newer.bin", newer);
  struct Case {
    const char* what;
    std::function<void()> change;  // to the download folder after the first run
    bool fetched_again;
    bool newer_release = false;  // the second run wants another file at the path
  };
  const Case cases[] = {
      {"record matches, copy right: hashed and kept", [] {}, false},
      {"no record: hashed and kept", [&] { fs::remove(test::FsPath(record())); }, false},
      {"damaged record: hashed and kept",
       [&] { test::WriteWholeFile(record(), std::string("\x01\xff\tsub\\big.bin", 13)); }, false},
      {"record cut short: hashed and kept",
       [&] {
         std::string text = test::ReadWholeFile(record());
         test::WriteWholeFile(record(), text.substr(0, text.size() - 1));
       },
       false},
      {"record matches, content changed with size and time kept: hashed, fetched",
       [&] {
         keep_time([&] {
           std::string changed = body;
           changed[100] ^= 1;
           std::fstream f(in_place(), std::ios::in | std::ios::out | std::ios::binary);
           f.seekp(0);
           f.write(changed.data(), static_cast<std::streamsize>(changed.size()));
         });
       },
       true},
      {"another file ID, right content: not hashed, fetched",
       [&] {
         keep_time([&] {
           test::WriteWholeFile(folder_ + u"\\sub\\other.bin", body);
           fs::rename(test::FsPath(folder_ + u"\\sub\\other.bin"), in_place());
         });
       },
       true},
      {"another modification time, right content: not hashed, fetched",
       [&] {
         fs::last_write_time(in_place(), fs::last_write_time(in_place()) + std::chrono::hours(1));
       },
       true},
      {"another size: fetched",
       [&] {
         keep_time([&] { std::ofstream(in_place(), std::ios::app | std::ios::binary) << "x"; });
       },
       true},
      {"record matches, a newer release: not hashed, fetched", [] {}, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(test::Server::kPython);
    const std::string target = "/u/big.bin?case" + std::to_string(++n);
    auto file = Add(path, body, test::FilesUrlOf(server_) + Utf8ToWide(target));
    std::string out;
    ASSERT_EQ(Run(&out), 1);
    ASSERT_TRUE(fs::exists(test::FsPath(record())));
    c.change();
    file->state = FileState::Pending;
    std::string second_target = target;
    if (c.newer_release) {
      second_target = "/u/newer.bin?case" + std::to_string(n);
      file->hash = test::HashTextOf(newer);
      file->url = test::FilesUrlOf(server_) + Utf8ToWide(second_target);
    }
    EXPECT_EQ(Run(&out), 1);
    EXPECT_EQ(out, c.fetched_again
                       ? test::ProgramLines({"Downloading", "\tDownloading: sub\\big.bin ... done"})
                       : test::ProgramLines({"Downloading"}));
    EXPECT_EQ(ServerRequestsFor(target).size() + (c.newer_release ? 1 : 0),
              c.fetched_again ? 2u : 1u);
    EXPECT_EQ(InFolder(path), c.newer_release ? newer : body);
    EXPECT_EQ(file->state, FileState::Ready);
  }
}

// Many files on the pool of parallel transfers: the lines, result and files are those of one
// transfer after another. A failure among them is reported in its turn, files before it are
// Ready, later ones stay Pending and are either absent or whole (a transfer that had finished
// right is kept), and no temporary file is left.
TEST_F(DownloadTest, ManyFilesOnThePoolReadAsOneAfterAnother) {
  constexpr int kFiles = 9;
  constexpr int kOdd = 3;  // the file that fails, when one does
  struct Case {
    const char* what;
    std::u16string odd_url;  // the URL of file kOdd ("" for the plain one)
    bool odd_same_as_first;  // file kOdd has file 0's content (one transfer serves both)
    bool first_slow;         // file 0 comes slowly, so later ones finish first
    const char* odd_line;    // the outcome written for file kOdd
    int32_t result;
    bool python_only;  // a fault that only the Python server makes
  };
  const std::u16string dead = u"https://" + test::DeadHost() + u"/u/f3.dll";
  // A URL of odd_url "" stays the plain one; one beginning with "/" is on the case's server.
  const Case cases[] = {
      {"all fine, the first slowest", u"", false, true, " done", kFiles, false},
      {"404", u"/u/missing.dll", false, false, " BAD!!!", kDownloadBadHash, false},
      {"wrong content", u"/u/other.dll", false, true, " BAD!!!", kDownloadBadHash, false},
      {"cut body", u"/cut/u/half.dll", false, false, " BAD!!!", kDownloadBadHash, true},
      {"dead host", dead, false, false, " FAILED", kDownloadFetchFailed, false},
      // The same file for two entries while its one transfer still runs.
      {"same hash as the slow first", u"/slow/u/f0.dll", true, true, " done", kFiles, false},
      {"same hash and URL", u"", true, false, " done", kFiles, false},
  };
  test::ServeFile("u/other.dll", "something else");
  for (test::Server server : test::kServers) {
    for (const auto& c : cases) {
      if (c.python_only && server != test::Server::kPython) continue;
      SCOPED_TRACE(std::string(test::ServerName(server)) + ": " + c.what);
      Begin(server);
      const std::u16string files = test::FilesUrlOf(server);
      const std::u16string odd_url = c.odd_url.rfind(u"/", 0) == 0 ? files + c.odd_url : c.odd_url;
      const std::string f0 = c.first_slow ? "/slow/u/f0.dll" : "/u/f0.dll";
      const size_t f0_before = ServerRequestsFor(f0).size();
      std::vector<std::string> contents;
      std::vector<std::shared_ptr<SFile>> added;
      std::vector<std::string> lines{"Downloading"};
      for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(i) + ".dll";
        std::string content(20000 + i, static_cast<char>('a' + i));
        if (i == 0) content = Incompressible(20000);  // slow through any coding
        if (i == kOdd && c.odd_same_as_first) content = contents[0];
        test::ServeFile("u/" + name, content);
        if (i == kOdd) test::ServeFile("u/half.dll", content.substr(0, content.size() / 2));
        std::u16string url;
        if (i == 0 && c.first_slow) url = files + u"/slow/u/" + Utf8ToWide(name);
        if (i == kOdd && !odd_url.empty()) url = odd_url;
        if (i == kOdd && c.odd_same_as_first && c.odd_url.empty()) url = files + u"/u/f0.dll";
        added.push_back(Add(Utf8ToWide(name), content, url));
        contents.push_back(content);
        if (i < kOdd || c.result > 0) {
          lines.push_back("\tDownloading: " + name + " ... done");
        } else if (i == kOdd) {
          lines.push_back("\tDownloading: " + name + " ..." + c.odd_line);
        }
      }
      std::string out;
      EXPECT_EQ(Run(&out), c.result);
      std::string expected;
      for (const auto& line : lines) expected += line + ProgramLineEnd();
      EXPECT_EQ(out, expected);
      for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const bool before = i < kOdd || c.result > 0;
        EXPECT_EQ(added[i]->state, before ? FileState::Ready : FileState::Pending);
        std::string there = InFolder(added[i]->path);
        if (before) {
          EXPECT_EQ(there, contents[i]);
        } else if (i == kOdd) {
          EXPECT_FALSE(fs::exists(test::FsPath(folder_ + u"\\" + added[i]->path)));
        } else if (!there.empty()) {
          EXPECT_EQ(there, contents[i]);  // kept when its transfer had finished, never cut
        }
      }
      EXPECT_FALSE(fs::exists(test::FsPath(folder_ + u"\\.partial")));
      // Once, also where two entries share its hash: one transfer serves both.
      EXPECT_EQ(ServerRequestsFor(f0, f0_before + 1).size(), f0_before + 1);
    }
  }
}

// A body without end fails at the file limit, and one that trickles in (under 1 KiB/s over a
// minute) fails as a stall; either way on disk now, with nothing left under the name and no
// temporary file. (Two tests: each takes a minute or more under Wine.)
void DownloadTest::ExpectFailsWithNothingLeft(const std::u16string& path) {
  test::ServeFile("u/slowly.dll", std::string(20000, 's'));
  auto file = Add(u"x.dll", std::string(20000, 's'), u"https://" + test::FilesHost() + path);
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(Run(&out), kDownloadFetchFailed);
  // The stall takes a minute or so by its nature; two are plenty.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: x.dll ... FAILED"}));
  EXPECT_EQ(file->state, FileState::Pending);
  EXPECT_EQ(test::EntriesBelow(folder_), std::vector<std::string>{});
}

TEST_F(DownloadTest, EndlessBodyFailsAtTheLimitWithNothingLeft) {
  ExpectFailsWithNothingLeft(u"/endless/x.dll");
}

TEST_F(DownloadTest, StalledBodyFailsWithNothingLeft) {
  ExpectFailsWithNothingLeft(u"/trickle/u/slowly.dll");
}

// A partial file that an interrupted run left (its bytes and the validator of its response) is
// continued with a range request; whatever the server answers, the file ends right: a whole
// body instead of the range, a 206 of another part (then fetched whole), a validator that no
// longer matches, bytes that were altered meanwhile (the hash fails: fetched whole once more).
// nginx answers If-Range with its own ETag or Last-Modified.
TEST_F(DownloadTest, LeftoverPartIsContinuedOrFetchedWhole) {
  const std::string content = Incompressible(30000) + std::string(30000, 'q');
  test::ServeFile("u/big.dll", content);
  enum Validator { kEtag, kLastModified, kOther };
  struct Case {
    const char* what;
    const char16_t* prefix;     // of the served URL
    std::string left;           // the leftover bytes
    Validator validator;        // kept beside them
    std::vector<int> statuses;  // of the requests, in order
    std::vector<test::Server> servers;
  };
  const std::vector<test::Server> both(std::begin(test::kServers), std::end(test::kServers));
  const std::vector<test::Server> nginx{test::Server::kNginx};
  const std::vector<test::Server> python{test::Server::kPython};
  const Case cases[] = {
      {"continued", u"/u/", content.substr(0, 25000), kEtag, {206}, both},
      {"continued by date", u"/u/", content.substr(0, 25000), kLastModified, {206}, nginx},
      {"whole file answered", u"/norange/u/", content.substr(0, 25000), kEtag, {200}, both},
      {"wrong Content-Range", u"/badrange/u/", content.substr(0, 25000), kEtag, {206, 200}, python},
      {"validator changed", u"/u/", content.substr(0, 25000), kOther, {200}, both},
      {"leftover altered", u"/u/", std::string(25000, 'x'), kEtag, {206, 200}, both},
  };
  for (const auto& c : cases) {
    for (test::Server server : c.servers) {
      SCOPED_TRACE(std::string(test::ServerName(server)) + ": " + c.what);
      Begin(server);
      fs::create_directories(test::FsPath(folder_ + u"\\.partial"));
      const std::u16string url = test::FilesUrlOf(server) + c.prefix + u"big.dll";
      auto [etag, last_modified] = ValidatorsOf(url);
      ASSERT_FALSE(etag.empty());
      const std::string validator = c.validator == kEtag           ? etag
                                    : c.validator == kLastModified ? last_modified
                                                                   : "\"other\"";
      ASSERT_FALSE(validator.empty());
      auto file = Add(u"big.dll", content, url);
      const std::u16string left = folder_ + u"\\.partial\\" + file->hash;
      test::WriteWholeFile(left + u".part", c.left);
      test::WriteWholeFile(left + u".tag", validator);
      const std::string target = WideToAscii(std::u16string(c.prefix)) + "big.dll";
      const size_t logged = ServerRequestsFor(target).size();
      std::string out;
      EXPECT_EQ(Run(&out), 1);
      EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: big.dll ... done"}));
      EXPECT_EQ(InFolder(u"big.dll"), content);
      EXPECT_EQ(test::EntriesBelow(folder_), std::vector<std::string>{"big.dll"});
      auto log = ServerRequestsFor(target, logged + c.statuses.size());
      ASSERT_EQ(log.size() - logged, c.statuses.size());
      for (size_t i = 0; i < c.statuses.size(); ++i) {
        const auto& request = log[logged + i];
        EXPECT_EQ(request.status, c.statuses[i]) << i;
        if (i == 0) {
          EXPECT_EQ(request.Header("Range"), "bytes=25000-");
          EXPECT_EQ(request.Header("If-Range"), validator);
          EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
        } else {
          EXPECT_FALSE(request.HasHeader("Range"));  // the whole once more
        }
      }
    }
  }
}

// Whatever arrives that is not the signed content is refused before anything is written: other
// content, an error page (a fetch that succeeds whatever the status), a body cut short.
TEST_F(DownloadTest, WrongContentIsBadAndNotWritten) {
  const std::string content(5000, 'k');
  test::ServeFile("u/other.dll", "something else");
  test::ServeFile("u/half.dll", content.substr(0, 2500));
  struct Case {
    const char* what;
    std::u16string url;
    bool python_only;
  };
  const Case cases[] = {
      {"other content", u"/u/other.dll", false},
      {"error page", u"/u/missing.dll", false},
      {"cut short", u"/cut/u/half.dll", true},  // declared 1000 bytes longer than what comes
  };
  for (test::Server server : test::kServers) {
    for (const auto& c : cases) {
      if (c.python_only && server != test::Server::kPython) continue;
      SCOPED_TRACE(std::string(test::ServerName(server)) + ": " + c.what);
      Begin(server);
      auto file = Add(u"x.dll", content, test::FilesUrlOf(server) + c.url);
      std::string out;
      EXPECT_EQ(Run(&out), kDownloadBadHash);
      EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: x.dll ... BAD!!!"}));
      EXPECT_EQ(test::EntriesBelow(folder_), std::vector<std::string>{});
      EXPECT_EQ(file->state, FileState::Pending);
    }
  }
}

// Fetched and checked but not written: a failure, never " done".
TEST_F(DownloadTest, FileThatCannotBeWrittenFails) {
  test::ServeFile("u/sub/a.dll", "a");
  test::WriteWholeFile(folder_ + u"\\sub", "a file where the folder should be");
  auto file = Add(u"sub\\a.dll", "a");
  std::string out;
  EXPECT_EQ(Run(&out), kDownloadFetchFailed);
  EXPECT_NE(out.find("\tDownloading: sub\\a.dll ... FAILED" + std::string(ProgramLineEnd())),
            std::string::npos)
      << out;
  EXPECT_EQ(file->state, FileState::Pending);
}

// A link planted where a download goes (a folder link at "32", a link at the file's own name)
// fails that file as a failed write does, and nothing is written behind it.
TEST_F(DownloadTest, LinkWhereADownloadGoesFailsAndIsNotFollowed) {
  std::u16string victim = test::MakeScratchDir(test::PerTestName("download_victim"));
  test::WriteWholeFile(victim + u"\\KdraSvc.exe", "victim");
  struct Case {
    const char16_t* path;
    bool folder_link;
    const char16_t* link;
  };
  const Case cases[] = {
      {u"32\\KdraDll.dll", true, u"32"},
      {u"KdraSvc.exe", false, u"KdraSvc.exe"},
  };
  for (const Case& c : cases) {
    record_->files.clear();
    std::u16string link = folder_ + u"\\" + c.link;
    ASSERT_TRUE(c.folder_link ? test::MakeFolderLink(link, victim)
                              : test::MakeFileLink(link, victim + u"\\KdraSvc.exe"));
    std::string served = WideToUtf8Lenient(c.path);
    for (auto& ch : served)
      if (ch == '\\') ch = '/';
    test::ServeFile("u/" + served, "signed");
    auto file = Add(c.path, "signed");
    std::string out;
    EXPECT_EQ(Run(&out), kDownloadFetchFailed);
    EXPECT_EQ(out,
              test::ProgramLines(
                  {"Downloading", "\tDownloading: " + WideToUtf8Lenient(c.path) + " ... FAILED"}));
    EXPECT_EQ(file->state, FileState::Pending);
    EXPECT_EQ(test::EntriesBelow(victim), std::vector<std::string>{"KdraSvc.exe"});
    EXPECT_EQ(test::ReadWholeFile(victim + u"\\KdraSvc.exe"), "victim");
    EXPECT_TRUE(test::RemoveFolderLink(link));
  }
}

// --- Patches: a Pending file whose installed copy a listed patch applies to.

// The old content with a few bytes changed: what a rebuilt file looks like.
std::string Rebuilt(std::string old, uint32_t seed) {
  for (size_t i = 1000 + seed; i < old.size(); i += 20000) old[i] ^= 0x5A;
  return old;
}

class PatchDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    install_ =
        test::MakeScratchDir(std::string("download_install_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void Install(const std::u16string& path, const std::string& content) {
    test::WriteWholeFile(install_ + u"\\" + path, content);
  }
  // A file of the release with its size and, when patch is not empty, one patch served at
  // "/u/<path>.patch" whose signed values are from, size and hash as given (the served bytes'
  // own when left empty or -1).
  std::shared_ptr<SFile> AddPatched(const std::u16string& path, const std::string& content,
                                    const std::string& patch, std::u16string from,
                                    std::u16string hash = u"", int64_t size = -1) {
    std::shared_ptr<SFile> file = Add(path, content);
    std::string served = "u/" + WideToUtf8Lenient(path);
    for (auto& c : served)
      if (c == '\\') c = '/';
    test::ServeFile(served, content);
    file->size = static_cast<int64_t>(content.size());
    if (patch.empty()) return file;
    served += ".patch";
    test::ServeFile(served, patch);
    file->patches.push_back({std::move(from), test::FilesUrlOf(server_) + u"/" + Utf8ToWide(served),
                             size >= 0 ? size : static_cast<int64_t>(patch.size()),
                             hash.empty() ? test::HashTextOf(patch) : std::move(hash)});
    return file;
  }
  // Marks the files as the update's scan does, then downloads them with the installation given.
  int32_t ScanAndRun(std::string* out, const std::function<void()>& after_scan = {}) {
    EXPECT_GT(MarkChangedFiles(record_, install_, MakeScopeFilter(u"")), 0);
    if (after_scan) after_scan();
    int32_t result = 0;
    *out = test::CaptureStdoutBytes([&] {
      result = DownloadUpdateFiles(test::OpenedFolder(folder_).get(), record_, install_);
    });
    return result;
  }
  // The download folder's entries, sorted.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(test::FsPath(folder_)))
      names.push_back(e.path().lexically_relative(test::FsPath(folder_)).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::u16string install_;
};

// An old installation: changed files with a patch for their installed copy come as patches,
// the others whole (no patch, a patch for other old bytes, no installed copy), and the download
// folder ends holding the release's files, with the lines of whole downloads.
TEST_F(PatchDownloadTest, PatchesForChangedFilesAndWholeFilesWhereNoneFits) {
  for (test::Server server : test::kServers) {
    SCOPED_TRACE(test::ServerName(server));
    Begin(server);
    fs::remove_all(test::FsPath(install_));
    fs::create_directories(test::FsPath(install_ + u"\\32"));
    const std::string a1 = Incompressible(300000), d1 = Incompressible(70000) + "d";
    const std::string b1 = Incompressible(50000) + "b";
    const std::string a2 = Rebuilt(a1, 1), d2 = Rebuilt(d1, 2), b2 = Rebuilt(b1, 3);
    Install(u"a.dll", a1);
    Install(u"b.dll", b1);
    Install(u"32\\d.dll", d1);
    Install(u"same.dll", "same");
    AddPatched(u"a.dll", a2, test::ZstdPatch(a1, a2), test::HashTextOf(a1));
    AddPatched(u"b.dll", b2, test::ZstdPatch("other", b2), test::HashTextOf("other"));
    AddPatched(u"c.dll", "new file", "", u"");
    AddPatched(u"32\\d.dll", d2, test::ZstdPatch(d1, d2), test::HashTextOf(d1));
    AddPatched(u"same.dll", "same", "", u"");
    const size_t before = test::ReadRequestLog().size();
    std::string out;
    EXPECT_EQ(ScanAndRun(&out), 4);
    EXPECT_EQ(out,
              test::ProgramLines({"Downloading", "\tDownloading: 32\\d.dll ... done",
                                  "\tDownloading: a.dll ... done", "\tDownloading: b.dll ... done",
                                  "\tDownloading: c.dll ... done"}));
    EXPECT_TRUE(InFolder(u"a.dll") == a2);
    EXPECT_TRUE(InFolder(u"b.dll") == b2);
    EXPECT_EQ(InFolder(u"c.dll"), "new file");
    EXPECT_TRUE(InFolder(u"32\\d.dll") == d2);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"32", "32/d.dll", "a.dll", "b.dll", "c.dll"}));
    std::vector<test::LoggedRequest> log = test::ReadRequestLog(before + 4);
    std::vector<std::string> fetched;
    for (size_t i = before; i < log.size(); ++i) fetched.push_back(log[i].target);
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/u/32/d.dll.patch", "/u/a.dll.patch", "/u/b.dll",
                                                 "/u/c.dll"}));
    for (const auto& [path, file] : record_->files)
      EXPECT_EQ(file->state, path == u"same.dll" ? FileState::Unchanged : FileState::Ready);
  }
}

// Whatever is wrong with a patch, the file is fetched whole in its turn, with the same lines,
// and nothing else changes: the installed file stays, the download folder holds the file only.
TEST_F(PatchDownloadTest, EveryFaultOfAPatchFallsBackToTheWholeFile) {
  const std::string old_bytes = Incompressible(200000);
  const std::string result = Rebuilt(old_bytes, 5);
  const std::string good = test::ZstdPatch(old_bytes, result);
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x20;
  const std::u16string from = test::HashTextOf(old_bytes);
  // Other old bytes: the same bytes in another order, so that the patch's matches point
  // elsewhere (a few changed bytes might not be referenced at all).
  const std::string rotated = old_bytes.substr(100000) + old_bytes.substr(0, 100000);
  struct Case {
    const char* what;
    std::string patch;
    std::u16string hash;  // the patch's signed hash ("": its own)
    int64_t size;         // its signed size (-1: its own)
    int64_t file_size;    // the file's signed size (-1: the result's)
    bool fetches_patch;
    bool changes_installed_after_scan = false;
  };
  const Case cases[] = {
      {"patch bytes other than its signed hash", damaged, test::HashTextOf(good), -1, -1, true},
      {"damaged patch, signed as it is", damaged, u"", -1, -1, true},
      {"patch made for other old bytes", test::ZstdPatch(rotated, result), u"", -1, -1, true},
      {"result with another hash", test::ZstdPatch(old_bytes, Rebuilt(old_bytes, 9)), u"", -1, -1,
       true},
      {"truncated patch", good.substr(0, good.size() / 2), u"", -1, -1, true},
      {"patch longer than its signed size", good, u"", static_cast<int64_t>(good.size()) - 10, -1,
       true},
      {"result shorter than the signed size", good, u"", -1,
       static_cast<int64_t>(result.size()) + 1, true},
      {"installed copy changed after the scan", good, u"", -1, -1, true, true},
      {"sizes above the memory limit", good, u"", -1, int64_t{200} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(test::Server::kPython);
    fs::remove_all(test::FsPath(install_));
    fs::create_directories(test::FsPath(install_));
    Install(u"a.dll", old_bytes);
    std::shared_ptr<SFile> file = AddPatched(u"a.dll", result, c.patch, from, c.hash, c.size);
    if (c.file_size >= 0) file->size = c.file_size;
    const size_t patch_asked = ServerRequestsFor("/u/a.dll.patch").size();
    const size_t whole_asked = ServerRequestsFor("/u/a.dll").size();
    std::string out;
    EXPECT_EQ(ScanAndRun(&out,
                         [&] {
                           if (c.changes_installed_after_scan) Install(u"a.dll", old_bytes + "x");
                         }),
              1);
    EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: a.dll ... done"}));
    EXPECT_TRUE(InFolder(u"a.dll") == result);
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.dll"});
    EXPECT_TRUE(test::ReadWholeFile(install_ + u"\\a.dll") ==
                (c.changes_installed_after_scan ? old_bytes + "x" : old_bytes));
    const size_t patch_fetches = c.fetches_patch ? 1 : 0;
    EXPECT_EQ(ServerRequestsFor("/u/a.dll.patch", patch_asked + patch_fetches).size() - patch_asked,
              patch_fetches);
    EXPECT_EQ(ServerRequestsFor("/u/a.dll", whole_asked + 1).size() - whole_asked, 1u);
    EXPECT_EQ(file->state, FileState::Ready);
  }
}

}  // namespace
}  // namespace freshen

// freshen-publish against the program and against the other build's tool: for the same folder
// and key both tools write the same documents apart from the signature values (ECDSA
// signatures are random) and the expiry times (taken when each runs); what either writes, this
// build's tool and the program's own checks accept; and one changed byte in any field the second
// signature covers makes both refuse it. Keys made by either tool are read by the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addons/manifest.h"
#include "base/crypto/signature.h"
#include "base/text/text.h"
#include "json/json.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"
#include "update/release.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// One of the two tools, with the path form it takes. Run gives true when the tool ended well
// and left out.
struct Writer {
  const char* name;
  const char* dir;  // where its documents go
  std::function<std::string(const fs::path&)> path;
  std::function<bool(const std::vector<std::string>&, const fs::path& out)> run;
};

Writer OwnTool() {
  return {"this build's tool", "own", [](const fs::path& p) { return p.u8string(); },
          [](const std::vector<std::string>& args, const fs::path& out) {
            ToolRun run = RunPublish(args);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            return run.exit_code == 0 && fs::exists(out);
          }};
}

Writer OtherTool() {
  return {"the other build's tool", "other", OtherToolPath,
          [](const std::vector<std::string>& args, const fs::path& out) {
            ToolRun run;
            bool ok = RunOtherPublish(args, out, &run);
            EXPECT_TRUE(ok) << run.err;
            return ok;
          }};
}

// The documents one tool writes for folder root/files and root/addon into root/<out>.
struct Documents {
  std::string release;    // the server answer: the release and the catalogue beside it
  std::string catalogue;  // {"list":[...]} of one add-on with one variant
  fs::path signed_file;   // root/<out>/setup.exe with its .sig
};

bool WriteDocuments(const Writer& w, const fs::path& root, const std::string& out,
                    Documents* docs) {
  fs::path dir = root / out;
  fs::create_directories(dir);
  const std::string key = w.path(FsPath(DevelopmentKeyPath()));
  fs::path entry = dir / "entry.json";
  fs::path catalogue = dir / "catalogue.json";
  fs::path answer = dir / "answer.json";
  docs->signed_file = dir / "setup.exe";
  Write(docs->signed_file, std::string(5000, 's'));
  bool ok = w.run({"addon",
                   "--key",
                   key,
                   "--id",
                   "Tools",
                   "--dir",
                   w.path(root / "addon"),
                   "--base-url",
                   "https://dl.example.com/a/",
                   "--variant",
                   "x64",
                   "--installer",
                   "\\setup.cmd",
                   "--uninstall-key",
                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\T",
                   "--default",
                   "--match-arch",
                   "agent",
                   "--expires",
                   "30",
                   "--out",
                   w.path(entry)},
                  entry) &&
            w.run({"catalogue", w.path(entry), "--out", w.path(catalogue)}, catalogue) &&
            w.run({"release",
                   "--key",
                   key,
                   "--dir",
                   w.path(root / "files"),
                   "--base-url",
                   "https://dl.example.com/r/",
                   "--version",
                   "1.2",
                   "--update",
                   "3",
                   "--ci",
                   "build 7",
                   "--agent-arch",
                   "x64",
                   "--framework",
                   "qt6.8.3_x64",
                   "--expires",
                   "30",
                   "--answer",
                   "release",
                   "--addons",
                   w.path(catalogue),
                   "--out",
                   w.path(answer)},
                  answer) &&
            w.run({"sign", "--key", key, w.path(docs->signed_file)}, dir / "setup.exe.sig");
  docs->release = Read(answer);
  docs->catalogue = Read(catalogue);
  return ok;
}

// root/files and root/addon, with names that a URL escapes and that sort apart in UTF-8 and
// UTF-16.
fs::path MakeFolders() {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish_cross")));
  Write(root / "files" / "Freshen.exe", "program");
  Write(root / "files" / fs::u8path("sub dir/na\xc3\xafve + 100%.dll"), "naive");
  Write(root / "files" / fs::u8path("\xef\xbd\x81.txt"), "fullwidth a");
  Write(root / "files" / fs::u8path("\xf0\x9f\x98\x80.txt"), "beyond the BMP");
  Write(root / "addon" / "setup.cmd", "setup");
  Write(root / "addon" / "bin" / "tool.dll", "tool");
  return root;
}

std::shared_ptr<SRelease> AnswerRelease(const std::string& text) {
  JsonValuePtr root = JsonParse(text.c_str());
  if (!root || Kind(*root) != JsonKind::Object) return nullptr;
  const JsonValue* release = AsObject(*root).Find(u"release");
  if (release == nullptr || Kind(*release) != JsonKind::Object) return nullptr;
  return ReleaseFromJson(AsObject(*release));
}

bool ProgramAcceptsRelease(const std::string& text) {
  auto release = AnswerRelease(text);
  return release && VerifyRelease(release) && VerifyReleaseV2(release);
}

bool ProgramAcceptsAddon(const std::string& text) {
  JsonValuePtr root = JsonParse(text.c_str());
  if (!root || Kind(*root) != JsonKind::Object) return false;
  auto addons = ReadAddonCatalogue(AsObject(*root), u"a64", u"x64", u"");
  if (!addons || addons->count(u"tools") == 0) return false;
  auto addon = addons->at(u"tools");
  return addon->filesKey == u"files-x64" && VerifyRelease(addon) && VerifyAddonV2(addon);
}

ToolRun OwnVerify(const fs::path& root, const char* option, const std::string& text) {
  fs::path file = root / "checked.json";
  Write(file, text);
  return RunPublish({"verify", "--public-key", kDevelopmentPublicKeyHex, option, file.u8string()});
}

// The document with every signature and expiry value blanked, members kept in place.
std::string Blanked(const std::string& text) {
  JsonValuePtr root = JsonParse(text.c_str());
  if (!root) return "not JSON: " + text;
  std::function<void(JsonValue&)> blank = [&](JsonValue& value) {
    if (Kind(value) == JsonKind::Array) {
      for (JsonValue& element : AsArray(value)) blank(element);
    } else if (Kind(value) == JsonKind::Object) {
      JsonObject& object = AsObject(value);
      std::vector<std::u16string> names;
      std::vector<std::u16string> inner;
      for (const auto& [name, member] : object) {
        std::u16string_view n = name;
        bool is_signature = n == u"signature" || n == u"signature-v2" || n == u"signature-v3" ||
                            EndsWithIgnoringAsciiCase(n, u"-sig") ||
                            EndsWithIgnoringAsciiCase(n, u"-sig-v2");
        (is_signature || StartsWithIgnoringAsciiCase(n, u"expires") ? names : inner)
            .push_back(name);
      }
      for (const std::u16string& name : inner) blank(*object.Find(name));
      for (const std::u16string& name : names) object.Set(name, JsonValue(u""));
    }
  };
  blank(*root);
  return WideToUtf8Lenient(JsonStringify(*root));
}

TEST(PublishCrossTest, BothToolsWriteTheSameDocumentsAndAcceptEachOthers) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  ASSERT_TRUE(OtherPublishBuilt())
      << FRESHEN_OTHER_PUBLISH_PATH << " is missing: run_tests.sh builds both builds first";
  fs::path root = MakeFolders();
  Documents own;
  Documents other;
  ASSERT_TRUE(WriteDocuments(OwnTool(), root, "own", &own));
  ASSERT_TRUE(WriteDocuments(OtherTool(), root, "other", &other));

  EXPECT_EQ(Blanked(other.release), Blanked(own.release));
  EXPECT_EQ(Blanked(other.catalogue), Blanked(own.catalogue));
  EXPECT_NE(other.release, own.release);  // the signatures, at least, are new ones

  for (const Documents* docs : {&own, &other}) {
    SCOPED_TRACE(docs == &own ? "this build's tool" : "the other build's tool");
    EXPECT_TRUE(ProgramAcceptsRelease(docs->release)) << docs->release;
    EXPECT_TRUE(ProgramAcceptsAddon(docs->catalogue)) << docs->catalogue;
    ToolRun verified = OwnVerify(root, "--release", docs->release);
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    verified = OwnVerify(root, "--catalogue", docs->catalogue);
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_TRUE(NtSuccess(VerifyFileSignature(ProgramForm(docs->signed_file))));
    verified = RunPublish(
        {"verify", "--public-key", kDevelopmentPublicKeyHex, docs->signed_file.u8string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
  }
}

// One changed byte in any field the second signature covers, in what either tool wrote, makes
// both this build's verify and the program's check refuse it.
TEST(PublishCrossTest, EveryCoveredFieldIsCheckedByToolAndProgram) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  ASSERT_TRUE(OtherPublishBuilt()) << FRESHEN_OTHER_PUBLISH_PATH << " is missing";
  fs::path root = MakeFolders();
  for (const Writer& writer : {OwnTool(), OtherTool()}) {
    SCOPED_TRACE(writer.name);
    Documents docs;
    ASSERT_TRUE(WriteDocuments(writer, root, writer.dir, &docs));
    // The expiry is the documents' own, 30 days on.
    auto release = AnswerRelease(docs.release);
    ASSERT_TRUE(release);
    int64_t expires = 0;
    ASSERT_TRUE(ParseExpiry(release->expires, &expires));
    EXPECT_NEAR(static_cast<double>(expires - SecondsNowUtc()), 30.0 * 86400, 600);

    struct Edit {
      const char* what;
      bool addon;
      std::string from, to;
    };
    const std::string year = WideToAscii(release->expires.substr(0, 4));
    const std::string later = std::to_string(std::stoi(year) + 1);
    const Edit edits[] = {
        {"version", false, "\"version\":\"1.2\"", "\"version\":\"1.3\""},
        {"update", false, "\"update\":3", "\"update\":4"},
        {"expires", false, "\"expires\":\"" + year, "\"expires\":\"" + later},
        {"installer", true, "\"installer-x64\":\"\\\\setup.cmd\"",
         "\"installer-x64\":\"\\\\setup.cmc\""},
        {"installPath", true, "\"installPath-x64\":\"\"", "\"installPath-x64\":\"\\\\\""},
        {"uninstallKey", true, "SOFTWARE\\\\T", "SOFTWARE\\\\U"},
        {"default", true, "\"default\":true", "\"default\":false"},
        {"matchArch", true, "\"matchArch\":\"agent\"", "\"matchArch\":\"agenT\""},
        {"expires of the variant", true, "\"expires-x64\":\"" + year, "\"expires-x64\":\"" + later},
        {"id", true, "\"id\":\"Tools\"", "\"id\":\"tools\""},
    };
    for (const auto& e : edits) {
      SCOPED_TRACE(e.what);
      std::string text = e.addon ? docs.catalogue : docs.release;
      size_t at = text.find(e.from);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, e.from.size(), e.to);
      ToolRun verified = OwnVerify(root, e.addon ? "--catalogue" : "--release", text);
      EXPECT_EQ(verified.exit_code, 1);
      EXPECT_NE(verified.err.find(e.addon ? "\"files-x64-sig-v2\": does not match"
                                          : "\"signature-v2\": does not match"),
                std::string::npos)
          << verified.err;
      EXPECT_FALSE(e.addon ? ProgramAcceptsAddon(text) : ProgramAcceptsRelease(text));
    }
  }
}

// A key file that openssl wrote for the tests (cmake/FreshenPublishFixtures.cmake).
fs::path KeyFixture(const std::string& name) { return fs::u8path(FRESHEN_PUBLISH_KEYS_DIR) / name; }

TEST(PublishCrossTest, KeysOfEitherToolAndOfOpensslAreReadAlike) {
  ASSERT_TRUE(OtherPublishBuilt()) << FRESHEN_OTHER_PUBLISH_PATH << " is missing";
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish_cross")));
  Write(root / "files" / "a.txt", "a");

  // The other tool's key: this tool reads its public half and checks what the other signs
  // with it.
  fs::path other_key = root / "other.pem";
  ToolRun other_run;
  ASSERT_TRUE(
      RunOtherPublish({"keygen", "--out", OtherToolPath(other_key)}, other_key, &other_run));
  ToolRun pub = RunPublish({"pubkey", "--key", other_key.u8string()});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  ASSERT_EQ(pub.out.size(), 129u) << pub.out;
  if (!IsWindowsBuild()) {
    EXPECT_EQ(pub.out, other_run.out);  // where it can be seen
  }
  fs::path release = root / "release.json";
  ASSERT_TRUE(RunOtherPublish(
      {"release", "--key", OtherToolPath(other_key), "--dir", OtherToolPath(root / "files"),
       "--base-url", "https://dl.example.com/", "--version", "1", "--out", OtherToolPath(release)},
      release));
  ToolRun verified = RunPublish(
      {"verify", "--public-key", pub.out.substr(0, 128), "--release", release.u8string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;

  // This tool's key, read by the other (whose answer only the Linux side sees).
  fs::path own_key = root / "own.pem";
  ToolRun made = RunPublish({"keygen", "--out", own_key.u8string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ToolRun read_back;
  RunOtherPublish({"pubkey", "--key", OtherToolPath(own_key)}, {}, &read_back);
  if (!IsWindowsBuild()) {
    EXPECT_EQ(read_back.out, made.out) << read_back.err;
  }

  // openssl's two forms of one key give the public half that openssl prints.
  std::string hex = Read(KeyFixture("public.hex"));
  for (const char* form : {"pkcs8.pem", "sec1.pem"}) {
    SCOPED_TRACE(form);
    ToolRun from_file = RunPublish({"pubkey", "--key", KeyFixture(form).u8string()});
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_EQ(from_file.out, hex);
  }

  // Files that hold no key to sign with get the same message and exit code from both tools.
  struct Refused {
    const char* file;
    std::string message;  // after "freshen-publish: PATH: "
  };
  const Refused refused[] = {
      {"damaged.pem", "holds no PEM private key"},
      {"public.pem", "holds a public key only"},
      {"encrypted.pem", "the private key is encrypted"},
      {"p384.pem", "holds an EC key on another curve"},
      {"ed25519.pem", "holds a key of type ED25519"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.file);
    fs::path file = KeyFixture(r.file);
    ToolRun own = RunPublish({"pubkey", "--key", file.u8string()});
    EXPECT_EQ(own.exit_code, 1);
    const std::string prefix = "freshen-publish: " + file.u8string() + ": ";
    EXPECT_EQ(own.err.rfind(prefix + r.message, 0), 0u) << own.err;
    ToolRun other;
    RunOtherPublish({"pubkey", "--key", OtherToolPath(file)}, {}, &other);
    if (IsWindowsBuild()) continue;  // Wine hands back nothing of a Linux child
    EXPECT_EQ(other.exit_code, own.exit_code);
    EXPECT_EQ("freshen-publish: " + OtherToolPath(file) + own.err.substr(prefix.size() - 2),
              other.err);
  }
}

}  // namespace
}  // namespace freshen::test

// Add-on catalogue entries and records: the platform variant of each key, the catalogue map,
// the written form and reading it back, and the fields that are only taken in safe form.
#include "addons/manifest.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/text/base64.h"
#include "base/text/text.h"
#include "tests/support/signing.h"

namespace freshen {
namespace {

// Checks with EXPECT because a fatal ASSERT needs a function that returns void. The caller holds
// the parsed document and must keep it alive while it works on the object inside.
JsonValuePtr Parse(const std::string& text) {
  JsonValuePtr value = JsonParse(text.c_str());
  EXPECT_TRUE(value && Kind(*value) == JsonKind::Object) << text;
  return value;
}

// Collects the map's keys, so a path that the entry lists twice appears once.
std::vector<std::u16string> Paths(const SAddon& addon) {
  std::vector<std::u16string> paths;
  for (const auto& [path, file] : addon.files) paths.push_back(path);
  return paths;
}

// The written form as narrow text, so that a test can compare it with a plain literal.
std::string Written(const std::shared_ptr<SAddon>& addon) {
  return WideToAscii(JsonStringify(JsonValue(AddonToJson(addon))));
}

// The platform words in the order AddonFromJson takes them. An empty word selects no variant.
struct Words {
  std::u16string core, agent, framework;
};

// The parsed document is gone when this returns, so the tests that use it also depend on the
// add-on holding its own copies.
std::shared_ptr<SAddon> Read(const std::string& entry, const Words& words) {
  JsonValuePtr value = Parse(entry);
  return AddonFromJson(AsObject(*value), words.core, words.agent, words.framework);
}

// Which variant each member comes from. Every variant's value names itself, so the member
// shows the key that was chosen.
TEST(AddonFromJsonTest, ChoosesThePlatformVariantOfEachKey) {
  const std::string by_core = R"({"id":"a",
      "files":[{"path":"plain.dll"}],"files-sig":"plain-sig",
      "files-x64":[{"path":"x64.dll"}],"files-x64-sig":"x64-sig"})";
  // Has no plain "files", so words that match no variant leave the add-on without files and
  // without a signature.
  const std::string by_agent = R"({"id":"a","matchArch":"agent",
      "files-x64":[{"path":"x64.dll"}],"files-x64-sig":"x64-sig",
      "files-a64":[{"path":"a64.dll"}],"files-a64-sig":"a64-sig"})";
  // Differs from by_agent only in the capital "A" of "Agent", which makes the core word count
  // instead of the agent word.
  const std::string by_agent_case = R"({"id":"a","matchArch":"Agent",
      "files-x64":[{"path":"x64.dll"}],"files-x64-sig":"x64-sig",
      "files-a64":[{"path":"a64.dll"}],"files-a64-sig":"a64-sig"})";
  // The keys offer different variants on purpose: "installPath" has none for x64 and
  // "uninstallKey" none for qt6. With the words x64 and qt6, the installer comes from "-qt6" and
  // the uninstall key from "-x64", which shows that each key is resolved on its own. In these raw
  // strings "\\" is JSON's escape for one backslash.
  const std::string framework = R"({"id":"a",
      "installer":"\\plain.cmd","installer-x64":"\\x64.cmd","installer-qt6":"\\qt6.cmd",
      "installPath-qt6":"\\qt6\\","installPath":"\\plain\\",
      "uninstallKey-x64":"HKEY_LOCAL_MACHINE\\x64","uninstallKey":"HKEY_LOCAL_MACHINE\\plain"})";
  // A variant that is present wins whatever its type; its member then gets its default.
  const std::string wrong_type = R"({"id":"a",
      "files":[{"path":"plain.dll"}],"files-sig":"plain-sig","files-x64":"x64.dll",
      "installPath":"\\plain\\","installPath-x64":5})";
  // entry is a reference, so the JSON strings above must outlive the table. The members after
  // words are the expected results.
  struct Case {
    const char* what;
    const std::string& entry;
    Words words;
    std::vector<std::u16string> files;
    std::u16string signature, installer, installPath, uninstallKey;
  };
  // An example is the row "agent word ignored without matchArch": by_core has no "matchArch", so
  // the word is the core one, a64. There is no "files-a64", so plain "files" is taken, although
  // the agent word x64 would have matched a variant.
  const Case cases[] = {
      {"core x64", by_core, {u"x64", u"", u""}, {u"x64.dll"}, u"x64-sig", u"", u"", u""},
      {"core a64: plain key",
       by_core,
       {u"a64", u"", u""},
       {u"plain.dll"},
       u"plain-sig",
       u"",
       u"",
       u""},
      {"agent word ignored without matchArch",
       by_core,
       {u"a64", u"x64", u""},
       {u"plain.dll"},
       u"plain-sig",
       u"",
       u"",
       u""},
      {"matchArch agent", by_agent, {u"a64", u"x64", u""}, {u"x64.dll"}, u"x64-sig", u"", u"", u""},
      {"matchArch Agent is not agent",
       by_agent_case,
       {u"a64", u"x64", u""},
       {u"a64.dll"},
       u"a64-sig",
       u"",
       u"",
       u""},
      {"no word: no variant", by_agent, {u"", u"", u""}, {}, u"", u"", u"", u""},
      {"framework before architecture",
       framework,
       {u"x64", u"", u"qt6"},
       {},
       u"",
       u"\\qt6.cmd",
       u"\\qt6\\",
       u"HKEY_LOCAL_MACHINE\\x64"},
      {"unknown framework: architecture",
       framework,
       {u"x64", u"", u"gtk"},
       {},
       u"",
       u"\\x64.cmd",
       u"\\plain\\",
       u"HKEY_LOCAL_MACHINE\\x64"},
      {"variant of the wrong type", wrong_type, {u"x64", u"", u""}, {}, u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    // The rows share the same checks, so a failure can only be told apart by this text.
    SCOPED_TRACE(c.what);
    auto addon = Read(c.entry, c.words);
    EXPECT_EQ(Paths(*addon), c.files);
    EXPECT_EQ(addon->signature, c.signature);
    EXPECT_EQ(addon->installer, c.installer);
    EXPECT_EQ(addon->installPath, c.installPath);
    EXPECT_EQ(addon->uninstallKey, c.uninstallKey);
  }
}

TEST(AddonFromJsonTest, PlainMembersAndDefaults) {
  // The entry has no variant keys, so all three words fall back to the plain ones. The number 7 in
  // "files" is no object and is skipped without spoiling the elements around it.
  auto addon = Read(R"({"id":"Tool","default":true,"files":[{"path":"a","hash":"h","url":"u"},
      7,{"path":"a","hash":"h2","url":"u2"}]})",
                    {u"x64", u"x64", u"qt6"});
  EXPECT_EQ(addon->id, u"Tool");
  EXPECT_TRUE(addon->isDefault);
  // Fatal on failure, because the next check dereferences the file stored under "a".
  ASSERT_EQ(Paths(*addon), std::vector<std::u16string>{u"a"});
  EXPECT_EQ(addon->files[u"a"]->hash, u"h2");  // the last element with a path wins
  EXPECT_EQ(addon->signature, u"");

  // Each member has the wrong JSON type and reads as its default instead of failing the entry.
  // Nothing is converted: "yes" does not become true, nor 5 an id.
  auto empty = Read(R"({"id":5,"default":"yes","files":{},"files-sig":1,"installer":true})",
                    {u"", u"", u""});
  EXPECT_EQ(empty->id, u"");
  EXPECT_FALSE(empty->isDefault);
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->signature, u"");
  EXPECT_EQ(empty->installer, u"");
}

// installPath and installer decide where files go and what runs with administrator rights,
// and are not signed: any value but the safe forms reads as empty.
TEST(AddonFromJsonTest, InstallPathAndInstallerOnlyInSafeForm) {
  // One value is tried as both members at once. No row expects both to accept it, since an install
  // path must end in a backslash and an installer must not.
  struct Case {
    const char* json_value;  // as written in the document
    bool safe_install_path;
    bool safe_installer;
  };
  // The values are JSON text, so "\\x" stands for \x: accepted as an installer, refused as an
  // install path because the closing backslash is absent. "\\\\" stands for two backslashes with
  // nothing between them, which names no folder and is refused as both.
  const Case cases[] = {
      {R"("\\")", true, false},
      {R"("\\Plugins\\")", true, false},
      {R"("\\Plugins\\x64\\")", true, false},
      {R"("\\setup.cmd")", false, true},
      {R"("\\sub\\Setup.exe")", false, true},
      {R"("\\.cmd")", false, true},
      {R"("\\..\\")", false, false},
      {R"("C:\\x\\")", false, false},
      {R"("x")", false, false},
      {R"("x\\")", false, false},
      {R"("\\x")", false, true},
      {R"("\\\\")", false, false},
      {R"("\\a\\\\b\\")", false, false},
      {R"("\\a\\..\\b\\")", false, false},
      {R"("\\..\\..\\Windows\\System32\\cmd.exe")", false, false},
      {R"("\\a&b.cmd")", false, false},
      {R"("\\%x%.cmd")", false, false},
      {R"("\\!x!.cmd")", false, false},
      {R"("\\a^b.cmd")", false, false},
      {R"("\\a|b.cmd")", false, false},
      {R"("\\a\"b.cmd")", false, false},
      {R"("\\a<b.cmd")", false, false},
      {R"("\\a/b.cmd")", false, false},
      {R"("\\C:\\x.cmd")", false, false},
      {R"("\\nul.cmd")", false, false},
      {R"("")", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_value);
    std::string value = c.json_value;
    // The value is spliced in with its own quotes, so it must be a complete JSON string.
    auto addon = Read(R"({"id":"a","installPath":)" + value + R"(,"installer":)" + value + "}",
                      {u"", u"", u""});
    // Decodes the escapes, because the add-on holds the decoded text and not the JSON spelling.
    JsonValuePtr parsed = JsonParse(value.c_str());
    ASSERT_TRUE(parsed);
    const std::u16string& text = AsString(*parsed);
    EXPECT_EQ(addon->installPath, c.safe_install_path ? text : u"");
    EXPECT_EQ(addon->installer, c.safe_installer ? text : u"");
    // Nor does the written form bring the value back.
    auto again = Read(Written(addon), {u"", u"", u""});
    // A refused value still sits in extras, whose keys include "installPath" and "installer". The
    // writer has to filter it there too, or a record file would carry it on.
    EXPECT_EQ(again->installPath, addon->installPath);
    EXPECT_EQ(again->installer, addon->installer);
  }
}

TEST(ReadAddonCatalogueTest, MapsEntriesByLoweredSafeId) {
  const std::string catalogue = R"({"other":1,"list":[
      "a string", 12, null,
      {"id":"Viewer","title":"first"},
      {"id":"VIEWER","title":"second"},
      {"title":"no id"},
      {"id":"","title":"empty id"},
      {"id":7,"title":"numeric id"},
      {"id":"..","title":"dot dot"},
      {"id":"a\\b","title":"backslash"},
      {"id":"C:x","title":"drive"},
      {"id":"Nul","title":"device"},
      {"id":"\u00c4x","title":"non-ASCII"},
      {"id":"x&mkdir PWNED&","title":"a command for cmd.exe"},
      {"id":"a b","title":"space"},
      {"id":"a%PATH%","title":"percent"},
      {"id":"Hi!","title":"exclamation mark"},
      {"id":"a'b","title":"apostrophe"},
      {"id":"a~1","title":"short name"},
      {"id":"Pack-2.x_64","title":"every allowed kind"}]})";
  JsonValuePtr value = Parse(catalogue);
  auto addons = ReadAddonCatalogue(AsObject(*value), u"", u"", u"");
  ASSERT_TRUE(addons);
  std::vector<std::u16string> keys;
  // Walks the map in key order, so "pack-2.x_64" is expected before "viewer" although it stands
  // last in the list.
  for (const auto& [key, addon] : *addons) keys.push_back(key);
  // Only "A" to "Z" are lowered; an id of other characters than ASCII letters, digits, ".", "_"
  // and "-", or that is not one plain name, is not an add-on at all.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"pack-2.x_64", u"viewer"}));
  const SAddon& viewer = *addons->at(u"viewer");
  EXPECT_EQ(viewer.id, u"VIEWER");  // the later entry, with its own spelling
  // The later entry replaces the earlier one as a whole; their extras are not merged.
  EXPECT_EQ(AsString(viewer.extras.at(u"title")), u"second");
}

// Callers can tell the two results apart: null means that there is no catalogue, an empty map that
// there is one without add-ons. "lists" shows that the key must match exactly.
TEST(ReadAddonCatalogueTest, WithoutListNullAndListOfAnotherTypeEmpty) {
  JsonValuePtr none = Parse(R"({"lists":[]})");
  EXPECT_EQ(ReadAddonCatalogue(AsObject(*none), u"", u"", u""), nullptr);
  JsonValuePtr object = Parse(R"({"list":{"id":"a"}})");
  auto addons = ReadAddonCatalogue(AsObject(*object), u"", u"", u"");
  ASSERT_TRUE(addons);
  EXPECT_TRUE(addons->empty());
}

TEST(AddonToJsonTest, WrittenFormHasChosenValuesUnderPlainKeysAndKeepsExtras) {
  // The key "-" contains a dash and so never becomes an extra, while the nested "size" is kept
  // whole. "extra" inside a file element is dropped, because only path, hash and url of a file are
  // written.
  auto addon = Read(R"({"id":"Viewer","title":"Image viewer","size":{"mb":[1,2]},"-":0,
      "files":[{"path":"plain.dll","hash":"p","url":"https://h/p"}],"files-sig":"plain-sig",
      "files-x64":[{"path":"x64.dll","hash":"x","url":"https://h/x","extra":1}],
      "files-x64-sig":"x64-sig","installer-x64":"\\setup.cmd","installPath":"\\viewer\\"})",
                    {u"x64", u"", u""});
  // The expected text has its members sorted by code units, not in the order of the entry:
  // "installPath" precedes "installer" because "P" sorts before "e".
  EXPECT_EQ(Written(addon),
            R"({"default":false,)"
            R"("files":[{"hash":"x","path":"x64.dll","url":"https://h/x"}],)"
            R"("files-sig":"x64-sig","id":"Viewer","installPath":"\\viewer\\",)"
            R"("installer":"\\setup.cmd","size":{"mb":[1,2]},"title":"Image viewer"})");
}

TEST(AddonToJsonTest, AddOnWithoutFilesHasNeitherFilesNorSignature) {
  // The word a64 matches nothing and plain "files" is absent, so there are no files, yet
  // "files-sig" is still read. The writer must then leave the signature out, as it belongs to a
  // file list.
  auto addon =
      Read(R"({"id":"a","files-sig":"unused","files-x64":[{"path":"x.dll"}]})", {u"a64", u"", u""});
  EXPECT_EQ(addon->signature, u"unused");
  EXPECT_EQ(Written(addon), R"({"default":false,"id":"a"})");
  addon = Read(R"({"id":"a","default":true,"uninstallKey":"HKEY_LOCAL_MACHINE\\Software\\A"})",
               {u"", u"", u""});
  EXPECT_EQ(Written(addon),
            R"({"default":true,"id":"a","uninstallKey":"HKEY_LOCAL_MACHINE\\Software\\A"})");
}

// The copies of extras belong to the add-on: they outlive the parsed document.
TEST(AddonFromJsonTest, ExtrasOutliveTheirDocument) {
  // Declared outside the inner block so that the document is destroyed before the checks. A
  // shallow copy of "nested" would then refer to freed memory.
  std::shared_ptr<SAddon> addon;
  {
    JsonValuePtr value = Parse(R"({"id":"a","nested":{"list":["deep",{"k":"v"}]}})");
    addon = AddonFromJson(AsObject(*value), u"", u"", u"");
  }
  const JsonValue& nested = addon->extras.at(u"nested");
  const JsonArray& list = AsArray(*AsObject(nested).Find(u"list"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(AsString(list[0]), u"deep");
  EXPECT_EQ(JsonGetString(AsObject(list[1]), u"k"), u"v");
}

TEST(AddonFromJsonTest, WrittenAddOnReadsBackWithAnyWords) {
  // The members come from two kinds of variant: the installer from the framework word, the rest
  // from the agent word a64 that "matchArch" selects.
  auto original = Read(R"({"id":"Viewer","default":true,"title":"T","matchArch":"agent",
      "files-a64":[{"path":"b\\x.dll","hash":"hb","url":"ub"},{"path":"a.dll","hash":"ha",
      "url":"ua"}],"files-a64-sig":"sig",
      "installPath-a64":"\\v\\","installer-qt6":"\\i.cmd",
      "uninstallKey-a64":"HKEY_LOCAL_MACHINE\\K"})",
                       {u"x64", u"a64", u"qt6"});
  ASSERT_EQ(original->files.size(), 2u);
  const std::string written = Written(original);
  // The written form has only plain keys, so "matchArch", which is written back as an extra, has
  // no variant left to select and these words must all give the same add-on.
  const Words all_words[] = {{u"", u"", u""}, {u"x64", u"a64", u"qt6"}, {u"a64", u"x86", u"x"}};
  for (const auto& words : all_words) {
    SCOPED_TRACE(WideToUtf8Lenient(words.core + u"/" + words.agent + u"/" + words.framework));
    auto back = Read(written, words);
    EXPECT_EQ(back->id, original->id);
    EXPECT_EQ(back->isDefault, original->isDefault);
    EXPECT_EQ(back->signature, u"sig");
    EXPECT_EQ(back->installPath, u"\\v\\");
    EXPECT_EQ(back->installer, u"\\i.cmd");
    EXPECT_EQ(back->uninstallKey, u"HKEY_LOCAL_MACHINE\\K");
    ASSERT_EQ(Paths(*back), Paths(*original));
    for (const auto& [path, file] : original->files) {
      EXPECT_EQ(back->files.at(path)->hash, file->hash);
      EXPECT_EQ(back->files.at(path)->url, file->url);
    }
    // Writing again must give the same text, which also covers the extras "title" and "matchArch"
    // that have no check of their own.
    EXPECT_EQ(Written(back), written);
  }
}

// The second signature of a variant: its text, and the cached catalogue keeps what it covers, so
// that reading the cache on the same platform checks the same text.
TEST(AddonSecondSignatureTest, TextAndTheCachedForm) {
  const std::string hash(64, '1');
  // Four backslashes here are two in the JSON and one in the value. The text must end in "}" with
  // nothing after it, because the last check cuts off one character to append a member.
  const std::string entry =
      "{\"id\":\"Tools\",\"default\":true,\"matchArch\":\"agent\",\"files\":[],"
      "\"files-x64\":[{\"path\":\"setup.cmd\",\"hash\":\"" +
      hash +
      "\",\"url\":\"https://h/s\"}],"
      "\"installer-x64\":\"\\\\setup.cmd\",\"installPath-x64\":\"\",\"uninstallKey-x64\":"
      "\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\T\",\"expires-x64\":\"2999-01-01T00:00:00Z\","
      "\"expires\":\"2001-01-01T00:00:00Z\"}";
  // "matchArch" makes the agent word x64 count, so the "-x64" keys are chosen over the plain ones,
  // "expires" included: 2999, not 2001.
  std::shared_ptr<SAddon> addon = Read(entry, {u"a64", u"x64", u""});
  const std::string text =
      SecondSignedText(kAddonKindLine, AddonSignedFields(*addon), addon->files).value();
  // Spelled out in full so that a change in the order or layout of the signed text shows up here;
  // signatures made over the old text would no longer verify. The empty installPath keeps its
  // line.
  EXPECT_EQ(text,
            "freshen addon 2\nid:Tools\nfiles:files-x64\ndefault:true\ninstaller:\\setup.cmd\n"
            "installPath:\nuninstallKey:HKEY_LOCAL_MACHINE\\SOFTWARE\\T\nmatchArch:agent\n"
            "expires:2999-01-01T00:00:00Z\n\nsetup.cmd:" +
                hash + "\n");
  std::string raw = test::SignWithDevelopmentKey(text);
  ASSERT_EQ(raw.size(), 64u);
  addon->signatureV2 = Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  ASSERT_TRUE(VerifyAddonV2(addon));

  // Filled by hand, so the key has to be the lowered id, as ReadAddonCatalogue would make it.
  auto map = std::make_shared<AddonMap>();
  (*map)[u"tools"] = addon;
  JsonValuePtr cached = Parse(WriteAddonCatalogue(map));
  // Uses the same words as the first read. Others would not choose "files-x64", the key named in
  // the signed text.
  std::shared_ptr<AddonMap> back = ReadAddonCatalogue(AsObject(*cached), u"a64", u"x64", u"");
  ASSERT_TRUE(back && back->count(u"tools"));
  std::shared_ptr<SAddon> again = back->at(u"tools");
  EXPECT_EQ(again->filesKey, u"files-x64");
  EXPECT_EQ(again->expires, u"2999-01-01T00:00:00Z");
  EXPECT_EQ(again->signature, addon->signature);
  EXPECT_TRUE(VerifyAddonV2(again));
  // The same document read for another platform picks other files and fails.
  EXPECT_FALSE(VerifyAddonV2(Read(entry.substr(0, entry.size() - 1) + ",\"files-x64-sig-v2\":\"" +
                                      WideToUtf8Lenient(addon->signatureV2) + "\"}",
                                  {u"x64", u"a64", u""})));
}

}  // namespace
}  // namespace freshen

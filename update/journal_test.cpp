/*
 * Checks the journal's text form in memory and its file handling in a real scratch folder. Sample
 * supplies one journal that uses every kind of line; the text tests read it back whole, then
 * damage its text in one way at a time and expect a refusal. The last test plants links at the two
 * names a write uses and checks what reading, writing and deleting do with them.
 */
#include "update/journal.h"

#include <gtest/gtest.h>

#include "base/text/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// (path, hash) of each file of a journal's signed list, in its order.
std::vector<std::pair<std::u16string, std::u16string>> SignedFiles(const Journal& j) {
  // Copies the values out, since a list read back holds SFile objects of its own and comparing
  // pointers would always differ. A null list gives an empty result; a null file in the list is
  // not allowed here.
  std::vector<std::pair<std::u16string, std::u16string>> files;
  if (j.signed_list)
    for (const auto& [path, file] : j.signed_list->files) files.emplace_back(path, file->hash);
  return files;
}

// The values cover the awkward cases: blanks in paths, a letter outside ASCII, an empty
// staging_root, one replacing and one adding entry, and a signed file (e.dll) that no entry names.
Journal Sample() {
  Journal j;
  // Not the default kRenaming, so a phase that was never read back would show.
  j.phase = JournalPhase::kStaging;
  j.install_folder = u"C:\\Program Files\\K \u00e9";
  j.staged_folder = u"C:\\Windows\\Temp\\keldorane-updater\\~staged";
  j.kept_folder = u"C:\\Windows\\Temp\\keldorane-updater\\~replaced";
  j.staging_root = u"";
  j.install_identity = u"2049:1234";
  auto list = std::make_shared<SFileList>();
  list->signature = u"c2ln";
  for (const auto& [path, hash] :
       {std::pair<std::u16string, std::u16string>{u"a b\\c.dll", u"00ff"},
        {u"d.dll", u"1234"},
        {u"e.dll", u"5678"}}) {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = hash;
    list->files[path] = file;
  }
  j.signed_list = list;
  j.created_folders = {u"a b", u"a b\\c"};
  j.entries = {{u"a b\\c.dll", u"00ff", true, u"abcd"}, {u"d.dll", u"1234", false, u""}};
  j.removals = {{u"old\\x y.dll", u"beef"}};
  return j;
}

TEST(JournalTest, TextReadsBackWhole) {
  std::string text;
  ASSERT_TRUE(JournalToText(Sample(), &text));
  Journal back;
  ASSERT_TRUE(JournalFromText(text, &back));
  EXPECT_EQ(back.phase, JournalPhase::kStaging);
  EXPECT_EQ(back.install_folder, Sample().install_folder);
  EXPECT_EQ(back.kept_folder, Sample().kept_folder);
  // The empty value is written as "staging " and has to survive as a line of its own.
  EXPECT_EQ(back.staging_root, u"");
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].path, u"a b\\c.dll");
  EXPECT_EQ(back.entries[0].hash, u"00ff");
  EXPECT_TRUE(back.entries[0].replaces);
  EXPECT_EQ(back.entries[0].old_hash, u"abcd");
  EXPECT_FALSE(back.entries[1].replaces);
  EXPECT_EQ(back.install_identity, u"2049:1234");
  ASSERT_NE(back.signed_list, nullptr);
  EXPECT_EQ(back.signed_list->signature, u"c2ln");
  EXPECT_EQ(SignedFiles(back), SignedFiles(Sample()));
  EXPECT_EQ(back.created_folders, Sample().created_folders);
  ASSERT_EQ(back.removals.size(), 1u);
  EXPECT_EQ(back.removals[0].path, u"old\\x y.dll");
  EXPECT_EQ(back.removals[0].old_hash, u"beef");
}

// Anything but a whole journal is refused: cut anywhere, a line changed, a folder that could
// not be written as one line.
TEST(JournalTest, PartsOfAJournalAreRefused) {
  std::string text;
  ASSERT_TRUE(JournalToText(Sample(), &text));
  Journal back;
  // The last cut drops only the final line end: "end" without it is not a line to NextLine, so
  // that is refused too.
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(JournalFromText(text.substr(0, cut), &back)) << cut;
  std::string changed = text;
  // The first "phase" is the key on the second line, which then matches no row of kPhases.
  changed.replace(changed.find("phase"), 5, "stage");
  EXPECT_FALSE(JournalFromText(changed, &back));
  EXPECT_FALSE(JournalFromText(text + "add 00 x\n", &back)) << "nothing after the end";
  changed = text;
  changed.insert(changed.find("remove "), "remove 00\n");
  EXPECT_FALSE(JournalFromText(changed, &back)) << "a removal without a path";
  changed = text;
  // The added line is well formed in itself; only its place after a removal makes it wrong.
  changed.insert(changed.find("end\n"), "add 00 y.dll\n");
  EXPECT_FALSE(JournalFromText(changed, &back)) << "an entry after the removals";
  changed = text;
  // The added line is read first and accepted; the refusal comes at Sample's own "file 1234
  // d.dll". The hashes differ, so it is the path alone that counts.
  changed.insert(changed.find("file "), "file 99 d.dll\n");
  EXPECT_FALSE(JournalFromText(changed, &back)) << "a signed path listed twice";
  // Here the writer refuses: AppendLine finds the line end in the folder's name.
  Journal bad = Sample();
  bad.install_folder = u"C:\\a\nb";
  EXPECT_FALSE(JournalToText(bad, &text));
}

// The journal file goes through the private folder's handle: a link planted at its name, or at
// the name it is written under first, is never followed. Written, the journal replaces the link
// itself; read, the link counts as a damaged journal; the target keeps its content throughout.
TEST(JournalTest, LinkAtTheJournalsNamesIsNeverFollowed) {
  const char16_t* names[] = {u"apply-journal.txt", u"apply-journal.txt.new"};
  int n = 0;
  for (const char16_t* name : names) {
    SCOPED_TRACE(WideToUtf8Lenient(name));
    std::u16string path = test::MakeScratchDir(test::PerTestName("journal" + std::to_string(n++)));
    // Beside the scratch folder, not in it, so the folder holds nothing but the link and what the
    // journal calls make.
    std::u16string victim = path + u"-victim";
    test::WriteWholeFile(victim, "victim");
    FolderHandle folder;
    ASSERT_TRUE(NtSuccess(OpenFolder(path, &folder)));
    ASSERT_TRUE(test::MakeFileLink(path + u"\\" + name, victim));
    Journal back;
    // n was already raised when the folder was named, so 1 means the first pass, with the link at
    // the journal's own name.
    const bool at_journal = n == 1;
    if (at_journal) {
      EXPECT_EQ(ReadJournal(folder, &back), JournalRead::kDamaged);
      // The order matters: the write has to succeed over the link before the next read can find a
      // sound journal, and the deletion then leaves nothing at the name.
      EXPECT_TRUE(WriteJournal(folder, Sample()));
      EXPECT_EQ(ReadJournal(folder, &back), JournalRead::kRead);
      EXPECT_EQ(back.install_folder, Sample().install_folder);
      EXPECT_TRUE(DeleteJournal(folder));
      EXPECT_EQ(ReadJournal(folder, &back), JournalRead::kNone);
    } else {
      // With the link at the other name the write is expected to fail and leave no journal, hence
      // kNone and not kDamaged.
      EXPECT_FALSE(WriteJournal(folder, Sample()));
      EXPECT_EQ(ReadJournal(folder, &back), JournalRead::kNone);
      EXPECT_TRUE(test::RemoveFolderLink(path + u"\\" + name));
    }
    EXPECT_EQ(test::ReadWholeFile(victim), "victim");
  }
}

}  // namespace
}  // namespace freshen

// SHA-256 of buffers and files, on both backends.
#include "base/crypto/hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto/sha256.h"
#include "base/files/files_at.h"
#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// SHA-256 of zero bytes, compared below with an empty string, a null pointer of size 0 and an
// empty file.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The size must be the one returned together with the digest, since HashToHex reads that many
// bytes. The text is narrowed because the expected digests are char strings.
std::string HexOf(const HeapBuffer& digest, uint32_t size) {
  return WideToAscii(HashToHex(digest.data(), size));
}

std::string HashBufferHex(const std::string& bytes) {
  HeapBuffer digest;
  uint32_t size = 0;
  NtStatus status = HashBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &size);
  EXPECT_EQ(status, kStatusSuccess);
  EXPECT_EQ(size, 32u);
  // EXPECT_EQ does not leave the function, so a failed hash gets this far. The empty string avoids
  // reading a digest that was never made, and it matches no expected digest.
  return NtSuccess(status) ? HexOf(digest, size) : "";
}

std::string HashFileHex(const std::u16string& path) {
  HeapBuffer digest;
  uint32_t size = 0;
  NtStatus status = HashFile(path, &digest, &size);
  EXPECT_EQ(status, kStatusSuccess);
  EXPECT_EQ(size, 32u);
  return NtSuccess(status) ? HexOf(digest, size) : "";
}

// FileHasher of name in folder; one hasher is meant to serve many calls.
std::string HashEntryHex(FileHasher* hasher, const std::u16string& folder,
                         std::u16string_view name) {
  // The folder is opened anew for each call while the hasher lives on in the caller, so only the
  // hasher's own state carries over from one file to the next.
  FolderHandle handle;
  EXPECT_EQ(OpenFolder(folder, &handle), kStatusSuccess);
  uint8_t digest[32];
  NtStatus status = hasher->HashEntry(handle, name, digest);
  EXPECT_EQ(status, kStatusSuccess);
  return NtSuccess(status) ? WideToAscii(HashToHex(digest, sizeof(digest))) : "";
}

// One test case: message holds raw bytes and bits its length in bits, so 24 bits go with 3 bytes.
struct NistVector {
  size_t bits;
  std::string message;
  std::string digest_hex;
};

// Reads a CAVP ".rsp" file: "Len = bits", "Msg = hex", "MD = hex"; Len 0 is the empty message.
std::vector<NistVector> ReadNistFile(const char* name) {
  std::vector<NistVector> vectors;
  NistVector current{};
  for (std::string line : test::ReadTestVectorLines(u"nist-sha256\\" + AsciiToWide(name))) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Gives the text after key when the line starts with it, else null: for "Len = 16" and the key
    // "Len = " it points at "16". The pointer leads into line, so it is used only within the same
    // pass of the loop. Lines matching none of the three keys are skipped.
    auto value = [&](const char* key) -> const char* {
      size_t n = std::char_traits<char>::length(key);
      return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
    };
    if (const char* v = value("Len = ")) {
      // Replaces the whole record, so nothing of the previous vector can leak into this one.
      current = NistVector{std::stoul(v), "", ""};
    } else if (const char* v = value("Msg = ")) {
      // These files write the byte 00 as the message of length 0; decoding it would give a message
      // of one byte and a different digest.
      current.message = current.bits == 0 ? "" : test::BytesOfHex(v);
    } else if (const char* v = value("MD = ")) {
      current.digest_hex = v;
      // The digest line closes a record, so the parser relies on the order Len, Msg, MD.
      vectors.push_back(current);
    }
  }
  return vectors;
}

// Through a buffer, a file and one FileHasher for every vector (so also its hash and block
// reused after each file).
TEST(HashTest, NistVectorsThroughBufferAndFile) {
  std::u16string dir = test::MakeScratchDir("hash_nist");
  FileHasher hasher;
  for (const char* name : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
    std::vector<NistVector> vectors = ReadNistFile(name);
    // Guards the parser: with an empty list the loop below would check nothing and the test would
    // pass. The short file covers 0 to 512 bits in steps of 8, which makes 65 vectors.
    ASSERT_EQ(vectors.size(), std::string(name) == "SHA256ShortMsg.rsp" ? 65u : 64u) << name;
    for (const auto& v : vectors) {
      SCOPED_TRACE(std::string(name) + " Len = " + std::to_string(v.bits));
      // Catches a message that was cut or decoded wrongly before its digest is blamed on the hash.
      ASSERT_EQ(v.message.size() * 8, v.bits);
      EXPECT_EQ(HashBufferHex(v.message), v.digest_hex);
      std::u16string path = dir + u"\\msg.bin";
      test::WriteWholeFile(path, v.message);
      EXPECT_EQ(HashFileHex(path), v.digest_hex);
      EXPECT_EQ(HashEntryHex(&hasher, dir, u"msg.bin"), v.digest_hex);
    }
  }
}

TEST(HashTest, EmptyMessage) {
  EXPECT_EQ(HashBufferHex(""), kEmptyDigest);
  HeapBuffer digest;
  uint32_t size = 0;
  // A null pointer is accepted when the size is 0.
  ASSERT_EQ(HashBuffer(nullptr, 0, &digest, &size), kStatusSuccess);
  EXPECT_EQ(HexOf(digest, size), kEmptyDigest);
  std::u16string path = test::MakeScratchDir("hash_empty") + u"\\empty";
  test::WriteWholeFile(path, "");
  EXPECT_EQ(HashFileHex(path), kEmptyDigest);
}

TEST(HashTest, FilesAroundTheReadSizeMatchTheirBuffers) {
  std::u16string dir = test::MakeScratchDir("hash_sizes");
  FileHasher hasher;
  // The sizes lie just below, at and just above 4096 bytes and 1 MiB. With reads of 128 KiB, 1 MiB
  // is exactly 8 full blocks, so only a further read finds the end; 5 MiB + 3 is 40 full blocks
  // and a last read of 3 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192},
                      size_t{(1 << 20) - 1}, size_t{1 << 20}, size_t{(1 << 20) + 1},
                      size_t{5 * 1024 * 1024 + 3}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size);
    // Repeatable content seeded by the size, so a lost, repeated or swapped block changes the
    // digest. The top byte is taken because the low bits of such a generator repeat after short
    // periods. For size 1, x becomes 0x41C67EA6 and the byte is 0x41.
    for (auto& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<char>(x >> 24);
    }
    std::u16string path = dir + u"\\f.bin";
    test::WriteWholeFile(path, bytes);
    std::string expected = HashBufferHex(bytes);
    // HashBufferHex and the file helpers all return "" on failure, and two empty strings would
    // compare equal; 64 digits rule that out.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(HashFileHex(path), expected);
    EXPECT_EQ(HashEntryHex(&hasher, dir, u"f.bin"), expected);
  }
  // A known digest across piece boundaries: one million 'a', the classic long vector.
  std::u16string path = dir + u"\\million_a";
  // At 128 KiB a read this is 7 full blocks and a last one of 82,496 bytes.
  test::WriteWholeFile(path, std::string(1000000, 'a'));
  EXPECT_EQ(HashFileHex(path), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HashTest, FailuresHandOutNeitherDigestNorHandle) {
  std::u16string dir = test::MakeScratchDir("hash_failures");
  std::filesystem::create_directories(test::FsPath(dir + u"\\folder"));
  struct Case {
    const char* what;
    std::u16string path;
    NtStatus expected;
  };
  // Each case fails while the file is being opened, before any digest exists.
  const Case cases[] = {
      {"missing file", dir + u"\\missing", kStatusObjectNameNotFound},
      {"folder", dir + u"\\folder", kStatusFileIsADirectory},
      {"path over 255", dir + u"\\" + std::u16string(256, u'x'), kStatusNameTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The outputs start with a real buffer and a size of 99, so the checks below prove that
    // HashFile clears them; empty ones would pass even if it left them alone.
    HeapBuffer digest = HeapBuffer::Allocate(32);
    uint32_t size = 99;
    FileHandle held;
    EXPECT_EQ(HashFile(c.path, &digest, &size, &held), c.expected);
    EXPECT_FALSE(digest);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(held.value(), FileHandle::kInvalidValue);
  }
}

TEST(HashTest, FileHasherFailsOnWhatItCannotRead) {
  std::u16string dir = test::MakeScratchDir("hash_hasher_failures");
  std::filesystem::create_directories(test::FsPath(dir + u"\\folder"));
  test::WriteWholeFile(dir + u"\\f", "abc");
  FolderHandle folder;
  ASSERT_EQ(OpenFolder(dir, &folder), kStatusSuccess);
  // One hasher goes through all the failures and then the good file, so state left by a failure
  // would show in the last digest.
  FileHasher hasher;
  uint8_t digest[32];
  EXPECT_EQ(hasher.HashEntry(folder, u"missing", digest), kStatusObjectNameNotFound);
  EXPECT_EQ(hasher.HashEntry(folder, u"folder", digest), kStatusFileIsADirectory);
  // HashEntry takes a single name and not a path. The separator is refused as an invalid name,
  // although no folder a exists to be looked up.
  EXPECT_EQ(hasher.HashEntry(folder, u"a\\f", digest), kStatusObjectNameInvalid);
  // A failure leaves nothing behind for the next file.
  ASSERT_EQ(hasher.HashEntry(folder, u"f", digest), kStatusSuccess);
  EXPECT_EQ(WideToAscii(HashToHex(digest, sizeof(digest))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Opened again, the hash starts afresh, whether the last one was finished or not.
TEST(HashTest, HashOpenedAgainStartsAfresh) {
  Sha256Hash hash;
  ASSERT_EQ(hash.Open(), kStatusSuccess);
  // Left unfinished on purpose: if Open kept these bytes, the first digest below would be that of
  // "junkabc".
  ASSERT_EQ(hash.Update(reinterpret_cast<const uint8_t*>("junk"), 4), kStatusSuccess);
  // Round 0 opens after an unfinished hash, round 1 after a finished one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(hash.Open(), kStatusSuccess);
    ASSERT_EQ(hash.Update(reinterpret_cast<const uint8_t*>("abc"), 3), kStatusSuccess);
    HeapBuffer digest;
    uint32_t size = 0;
    ASSERT_EQ(hash.Finish(&digest, &size), kStatusSuccess);
    EXPECT_EQ(HexOf(digest, size),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finished: no more data until the next Open.
    EXPECT_LT(hash.Update(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  }
}

TEST(HashTest, HeldHandleIsHandedOverOnSuccess) {
  std::u16string path = test::MakeScratchDir("hash_held") + u"\\f";
  test::WriteWholeFile(path, "abc");
  HeapBuffer digest;
  uint32_t size = 0;
  FileHandle held;
  ASSERT_EQ(HashFile(path, &digest, &size, &held), kStatusSuccess);
  EXPECT_EQ(HexOf(digest, size),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(held.valid());
  // The handle moves on as a whole; one owner closes it once.
  FileHandle moved = std::move(held);
  // Looks at the moved-from handle deliberately. The move must leave it invalid, or both objects
  // would close the same system handle.
  EXPECT_FALSE(held.valid());
  EXPECT_TRUE(moved.valid());
  moved.Close();
  EXPECT_FALSE(moved.valid());
}

TEST(HashToHexTest, LowerCaseHighNibbleFirst) {
  // 0x0F and 0xF0 reveal swapped nibbles, and 0x00 a dropped leading zero: 0x0F must give "0f",
  // not "f0" or "f".
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF, 0x0F, 0xF0};
  EXPECT_EQ(HashToHex(bytes, 3), u"00abff");
  EXPECT_EQ(HashToHex(bytes, 5), u"00abff0ff0");
  EXPECT_EQ(HashToHex(bytes, 0), u"");
}

}  // namespace
}  // namespace freshen

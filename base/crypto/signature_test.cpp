// ECDSA P-256 checks on both backends: the Wycheproof cases, the built-in key, signature files.
#include "base/crypto/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen {
namespace {

// Just enough JSON to read the Wycheproof file (the program's own reader is not used here, so
// that these tests stand on their own).
struct Json {
  // A value uses only the field of its kind: text, items or members. A null has none of them.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;  // strings, and numbers as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // Throws instead of returning an empty value, so a member missing from the vector file stops the
  // test. A value that is not an object has no members and throws too.
  const Json& operator[](const char* key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return v;
    }
    throw std::runtime_error(std::string("no member ") + key);
  }
};

// A recursive descent reader: ReadValue calls itself for nested values, and pos_ only moves
// forward. Errors are thrown with the position reached. The Json it returns owns its strings and
// may outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  Json ReadDocument() {
    Json value = ReadValue();
    SkipBlanks();
    // Without this check, text left over after the first value would go unnoticed.
    if (pos_ != s_.size()) Fail("text after the document");
    return value;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " at " + std::to_string(pos_));
  }
  void SkipBlanks() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      ++pos_;
  }
  // Skips blanks even when it returns false, so callers may try one character after another
  // without skipping blanks themselves.
  bool Take(char c) {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail("unexpected character");
  }
  std::string ReadString() {
    Expect('"');
    std::string out;
    // Works on s_ directly and not through Take, which would drop blanks inside the string. The
    // loop also ends at the end of the text, and the Expect after it then fails.
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) Fail("cut escape");
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u':
          if (pos_ + 4 > s_.size()) Fail("cut \\u escape");
          // The four digits are stepped over unread, so an escape gives one '?' whatever its code.
          pos_ += 4;
          out.push_back('?');  // no test value needs more
          break;
        default:
          // Quote, backslash and slash stand for themselves after a backslash.
          out.push_back(e);
          break;
      }
    }
    Expect('"');
    return out;
  }
  Json ReadValue() {
    SkipBlanks();
    if (pos_ >= s_.size()) Fail("end of text");
    Json v;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = Json::kObject;
      // The empty object is handled first, because the loop below demands at least one member.
      if (Take('}')) return v;
      do {
        SkipBlanks();
        std::string key = ReadString();
        Expect(':');
        v.members.emplace_back(std::move(key), ReadValue());
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind = Json::kArray;
      if (Take(']')) return v;
      // After a comma another value must follow: for "[1,]" ReadValue meets ']', finds no number
      // there and fails.
      do {
        v.items.push_back(ReadValue());
      } while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Json::kString;
      v.text = ReadString();
    } else if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
      v.kind = Json::kBool;
      v.text = c == 't' ? "true" : "false";
      pos_ += c == 't' ? 4 : 5;
    } else if (s_.compare(pos_, 4, "null") == 0) {
      // kind is already kNull, so only the position moves.
      pos_ += 4;
    } else {
      // What is left must be a number. Its characters are gathered as written, and ReadWycheproof
      // converts the ones it needs with stoi and stoul.
      v.kind = Json::kNumber;
      size_t start = pos_;
      while (pos_ < s_.size() && std::string("+-0123456789.eE").find(s_[pos_]) != std::string::npos)
        ++pos_;
      // No number character at all, as at a stray ']' or letter; failing here keeps the reader
      // from returning a value it never read.
      if (pos_ == start) Fail("no value");
      v.text = s_.substr(start, pos_ - start);
    }
    return v;
  }

  // A reference, not a copy: the text must live as long as the reader.
  const std::string& s_;
  size_t pos_ = 0;
};

using test::BytesOfHex;

// The pointer is into s, so it holds only while s lives and is not changed.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A coordinate as exactly 32 big-endian bytes (the file writes some with a leading 00).
std::string Coordinate(const std::string& hex) {
  // 33 bytes with a leading 00 lose it, and 31 bytes get one zero in front. MakeEccPublicBlob
  // reads 32 bytes from each pointer without a length, so a shorter string would be read past its
  // end.
  std::string bytes = BytesOfHex(hex);
  while (bytes.size() > 32 && bytes[0] == '\0') bytes.erase(0, 1);
  if (bytes.size() > 32) throw std::runtime_error("coordinate longer than 32 bytes");
  return std::string(32 - bytes.size(), '\0') + bytes;
}

// A failed hash gives an empty string, which the size check in the Wycheproof test reports.
std::string Sha256(const std::string& bytes) {
  HeapBuffer digest;
  uint32_t size = 0;
  if (!NtSuccess(HashBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &size)))
    return "";
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

// Holds the digest and not the message, because VerifyHashSignatureWithKey takes a digest. id and
// comment serve to name a case that fails.
struct WycheproofCase {
  int id;
  std::string comment;
  EccPublicBlob key;
  std::string digest;
  std::string signature;
  bool valid;
};

// *declared is the number of tests that the file itself states, so the caller can tell whether
// some were lost in reading.
std::vector<WycheproofCase> ReadWycheproof(size_t* declared) {
  std::string text = test::ReadTestVectors(u"wycheproof\\ecdsa_secp256r1_sha256_p1363_test.json");
  Json doc = JsonReader(text).ReadDocument();
  *declared = std::stoul(doc["numberOfTests"].text);
  std::vector<WycheproofCase> cases;
  for (const Json& group : doc["testGroups"].items) {
    const Json& key = group["publicKey"];
    // The digests are made with SHA-256 and the blobs are P-256, so a group for another curve or
    // hash would give verdicts that mean nothing here.
    if (key["curve"].text != "secp256r1" || group["sha"].text != "SHA-256")
      throw std::runtime_error("unexpected group");
    std::string x = Coordinate(key["wx"].text), y = Coordinate(key["wy"].text);
    // The key belongs to the group, and each of its cases gets a copy.
    EccPublicBlob blob = MakeEccPublicBlob(Bytes(x), Bytes(y));
    for (const Json& t : group["tests"].items) {
      const std::string& result = t["result"].text;
      // The case stores only whether the result is "valid", so without this check a third kind of
      // result would pass as invalid.
      if (result != "valid" && result != "invalid") throw std::runtime_error("result " + result);
      cases.push_back({std::stoi(t["tcId"].text), t["comment"].text, blob,
                       Sha256(BytesOfHex(t["msg"].text)), BytesOfHex(t["sig"].text),
                       result == "valid"});
    }
  }
  return cases;
}

// Valid signatures that Wine's BCrypt (its elliptic-curve code) wrongly rejects. A false
// rejection fails safe; the verdict is the platform's, which the program does not second-guess.
bool WineRejectsValidCase(int id) { return id == 204; }  // "point duplication during verification"

TEST(SignatureTest, AllWycheproofCasesGiveTheirVerdicts) {
  size_t declared = 0;
  std::vector<WycheproofCase> cases = ReadWycheproof(&declared);
  // The fixed counts, here and for the valid cases below, make the test fail when the vector file
  // changes or the reader drops cases.
  ASSERT_EQ(declared, 262u);
  ASSERT_EQ(cases.size(), declared);
  size_t valid = 0, other_length = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(c.digest.size(), 32u);
    NtStatus status = VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(c.signature),
                                                 static_cast<uint32_t>(c.signature.size()));
    // Under Wine case 204 is expected to fail, so the test also reports when Wine begins to accept
    // it.
    bool expected = c.valid && !(test::RunningUnderWine() && WineRejectsValidCase(c.id));
    // Compares only success or failure, because the failure status depends on the cause.
    EXPECT_EQ(NtSuccess(status), expected)
        << "tcId " << c.id << " (" << c.comment << "), signature of " << c.signature.size()
        << " bytes, status 0x" << std::hex << static_cast<uint32_t>(status);
    if (c.valid) ++valid;
    if (c.signature.size() != 64) {
      ++other_length;
      EXPECT_FALSE(c.valid) << "tcId " << c.id << ": only the 64-byte form is a signature";
    }
  }
  EXPECT_EQ(valid, 173u);
  // Shows that the file has signatures of other lengths, so the check in the loop was really run.
  EXPECT_GT(other_length, 0u);
}

// A case that verifies, to be spoiled one way at a time.
WycheproofCase FirstValidCase() {
  // Filled because ReadWycheproof needs somewhere to write; the count is not used here.
  size_t declared = 0;
  for (auto& c : ReadWycheproof(&declared)) {
    if (c.valid && c.signature.size() == 64) return c;
  }
  throw std::runtime_error("no valid case");
}

TEST(SignatureTest, MismatchIsInvalidSignatureOnBothBackends) {
  WycheproofCase c = FirstValidCase();
  // The unspoiled case must verify first, or the failures below would prove nothing about the
  // changed byte.
  ASSERT_EQ(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(c.signature), 64),
            kStatusSuccess);
  // The first and last bytes show that the digest counts over its whole length.
  for (size_t i : {size_t{0}, size_t{31}}) {
    std::string digest = c.digest;
    digest[i] = static_cast<char>(digest[i] ^ 0x01);
    EXPECT_EQ(VerifyHashSignatureWithKey(c.key, Bytes(digest), 32, Bytes(c.signature), 64),
              kStatusInvalidSignature);
  }
  // Byte 0 is the top of r, byte 32 the top of s and byte 63 the end of s, so both halves are
  // covered.
  for (size_t i : {size_t{0}, size_t{32}, size_t{63}}) {
    std::string signature = c.signature;
    signature[i] = static_cast<char>(signature[i] ^ 0x80);
    EXPECT_EQ(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(signature), 64),
              kStatusInvalidSignature)
        << "byte " << i;
  }
  // Another valid point as the key.
  EccPublicBlob other = kBuiltInPublicKey;
  EXPECT_EQ(VerifyHashSignatureWithKey(other, Bytes(c.digest), 32, Bytes(c.signature), 64),
            kStatusInvalidSignature);
}

TEST(SignatureTest, WrongLengthsAndBadKeysNeverVerify) {
  WycheproofCase c = FirstValidCase();
  // The right signature with a byte more or less, or nothing at all.
  std::string longer = c.signature + std::string(1, '\0');
  // The zero in front moves r and s along by one byte, while the one at the end leaves them in
  // place.
  std::string padded = std::string(1, '\0') + c.signature;
  EXPECT_LT(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(longer), 65), 0);
  EXPECT_LT(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(padded), 65), 0);
  // All 64 good bytes are still behind the pointer, so the size alone must cause the refusal.
  EXPECT_LT(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, Bytes(c.signature), 63), 0);
  EXPECT_LT(VerifyHashSignatureWithKey(c.key, Bytes(c.digest), 32, nullptr, 0), 0);
  // A key whose point is off the curve.
  EccPublicBlob off_curve = c.key;
  // Byte 71 is the last of Y, so Y changes by one while X stays. The platforms report such a key
  // with different statuses, hence the test for any negative one.
  off_curve[71] ^= 0x01;
  EXPECT_LT(VerifyHashSignatureWithKey(off_curve, Bytes(c.digest), 32, Bytes(c.signature), 64), 0);
}

TEST(SignatureTest, BuiltInKeyIsTheBuildSetting) {
  // Decoded here apart from the constexpr decoder that makes the blob.
  std::string x = BytesOfHex(std::string(kPublicKeyHex, 64));
  std::string y = BytesOfHex(std::string(kPublicKeyHex + 64, 64));
  EXPECT_EQ(kBuiltInPublicKey, MakeEccPublicBlob(Bytes(x), Bytes(y)));
  const uint8_t header[8] = {'E', 'C', 'S', '1', 32, 0, 0, 0};
  EXPECT_TRUE(std::equal(header, header + 8, kBuiltInPublicKey.begin()));
}

// Gives each test its own directory with setup.exe and other.exe, both signed. The tests then
// spoil one thing and look at the status.
class SignatureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp before a file is made, and the test body is not run.
    if (!test::BuiltWithDevelopmentKey())
      GTEST_SKIP() << "the built-in key is not the development key";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the running test, so the tests of this suite do not share files.
    dir_ = test::MakeScratchDir(std::string("signature_") + info->name());
    file_ = dir_ + u"\\setup.exe";
    ASSERT_TRUE(test::MakeSignedFile(file_, 0));
    ASSERT_TRUE(test::MakeSignedFile(dir_ + u"\\other.exe", 1));
    // Proves the starting point, so a later failure comes from what the test changed. A failed
    // assertion here also keeps the body from running.
    ASSERT_EQ(VerifyFileSignature(file_), kStatusSuccess);
  }
  std::u16string dir_;
  std::u16string file_;
};

TEST_F(SignatureFileTest, GoodFileWithItsDefaultOrGivenSignaturePath) {
  EXPECT_EQ(VerifyFileSignature(file_, u""), kStatusSuccess);
  std::u16string elsewhere = dir_ + u"\\elsewhere.signature";
  test::WriteWholeFile(elsewhere, test::ReadWholeFile(file_ + u".sig"));
  // With the default signature file emptied, the next check can succeed only by reading the path
  // it was given.
  test::WriteWholeFile(file_ + u".sig", "");
  EXPECT_EQ(VerifyFileSignature(file_, elsewhere), kStatusSuccess);
  EXPECT_LT(VerifyFileSignature(file_), 0) << "the default path is no longer good";
}

TEST_F(SignatureFileTest, OneByteChangedInTheSignedFile) {
  std::string content = test::ReadWholeFile(file_);
  // Each round starts from the original content, so one byte differs at a time: the first, the
  // middle one or the last.
  for (size_t i : {size_t{0}, content.size() / 2, content.size() - 1}) {
    std::string changed = content;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    test::WriteWholeFile(file_, changed);
    EXPECT_EQ(VerifyFileSignature(file_), kStatusInvalidSignature) << "byte " << i;
  }
  // The original bytes are all there, so this shows that the end of the file is covered as well.
  test::WriteWholeFile(file_, content + "x");
  EXPECT_EQ(VerifyFileSignature(file_), kStatusInvalidSignature) << "a byte appended";
}

TEST_F(SignatureFileTest, SignatureFilesThatAreNoGood) {
  std::string good = test::ReadWholeFile(file_ + u".sig");
  ASSERT_EQ(good.size(), 64u);
  struct Case {
    const char* what;
    std::string signature;  // "-" for no signature file at all
    NtStatus expected;      // 0: any failure
  };
  // In the case of exactly 131072 bytes, 64 good bytes are followed by 131008 zeros: the file is
  // within the read limit, and accepting it would mean that the tail was ignored. One byte over
  // the limit fails in the read, with a status of its own.
  const Case cases[] = {
      {"missing", "-", kStatusObjectNameNotFound},
      {"empty", "", 0},
      {"one byte short", good.substr(0, 63), 0},
      {"one byte more", good + "x", 0},
      {"exactly 131072 bytes", good + std::string(0x20000 - 64, '\0'), 0},
      {"longer than 131072 bytes", std::string(0x20001, 's'), kStatusFileTooLarge},
      {"another file's signature", test::ReadWholeFile(dir_ + u"\\other.exe.sig"),
       kStatusInvalidSignature},
      {"one signature byte changed",
       std::string(1, static_cast<char>(good[0] ^ 1)) + good.substr(1), kStatusInvalidSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the round before left, which the "missing" case depends on. Removing a file that
    // does not exist is no error, so the round after "missing" works too.
    std::filesystem::remove(test::FsPath(file_ + u".sig"));
    if (c.signature != "-") test::WriteWholeFile(file_ + u".sig", c.signature);
    NtStatus status = VerifyFileSignature(file_);
    EXPECT_LT(status, 0);
    if (c.expected != 0) {
      EXPECT_EQ(status, c.expected);
    }
  }
}

TEST_F(SignatureFileTest, MissingSignedFile) {
  // The signature file is present and readable, so the status must come from hashing the file that
  // is not there.
  test::WriteWholeFile(dir_ + u"\\gone.exe.sig", test::ReadWholeFile(file_ + u".sig"));
  EXPECT_EQ(VerifyFileSignature(dir_ + u"\\gone.exe"), kStatusObjectNameNotFound);
}

TEST(SignatureTest, FixturesSignedByTheBuildVerify) {
  // The signatures that tests/fixtures/sign_file.py made with the host's openssl when this was
  // built.
  if (!test::BuiltWithDevelopmentKey())
    GTEST_SKIP() << "the built-in key is not the development key";
  for (int n : {0, 1}) {
    std::u16string fixture = test::BuildSignedFixture(n);
    ASSERT_EQ(test::ReadWholeFile(fixture + u".sig").size(), 64u) << n;
    EXPECT_EQ(VerifyFileSignature(fixture), kStatusSuccess) << n;
  }
  // A well-formed signature of the other fixture: it is read and has the right length, so only the
  // mismatch can refuse it.
  EXPECT_EQ(VerifyFileSignature(test::BuildSignedFixture(0), test::BuildSignedFixture(1) + u".sig"),
            kStatusInvalidSignature);
}

}  // namespace
}  // namespace freshen

#include "tools/freshen_publish/publish_key_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text/base64.h"
#include "base/text/text.h"
#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {
namespace {

// The DER content bytes of the object identifiers a key file names.
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Other algorithms OpenSSL reads from PKCS #8, by the type name it gives them; an algorithm it
// does not know makes the file hold no key it can read.
struct NamedAlgorithm {
  std::vector<uint8_t> oid;
  const char* name;
};
const NamedAlgorithm kOtherAlgorithms[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, "RSA"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A}, "RSA-PSS"},
    {{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01}, "DSA"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x03, 0x01}, "DH"},
    {{0x2B, 0x65, 0x6E}, "X25519"},
    {{0x2B, 0x65, 0x6F}, "X448"},
    {{0x2B, 0x65, 0x70}, "ED25519"},
    {{0x2B, 0x65, 0x71}, "ED448"},
};

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagContext0 = 0xA0;
constexpr uint8_t kTagContext1 = 0xA1;

// A DER reader over bytes it does not own: definite lengths only, as DER has.
class Der {
 public:
  Der() = default;
  Der(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  bool empty() const { return left_ == 0; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return left_; }
  bool NextIs(uint8_t tag) const { return left_ > 0 && p_[0] == tag; }

  // Takes the next element, which must have tag; *content is its content.
  bool Take(uint8_t tag, Der* content) {
    if (left_ < 2 || p_[0] != tag) return false;
    size_t length = p_[1];
    size_t header = 2;
    if (length & 0x80) {
      size_t count = length & 0x7F;
      if (count == 0 || count > 4 || left_ < 2 + count) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | p_[2 + i];
      header += count;
    }
    if (length > left_ - header) return false;
    *content = Der(p_ + header, length);
    p_ += header + length;
    left_ -= header + length;
    return true;
  }

  bool Equals(const uint8_t* bytes, size_t size) const {
    return left_ == size && std::memcmp(p_, bytes, size) == 0;
  }

 private:
  const uint8_t* p_ = nullptr;
  size_t left_ = 0;
};

// Why a block that was meant as a key was not one.
enum class Parsed { kKey, kBroken, kOtherCurve, kNoPublicHalf };

bool IsSmallInteger(Der value, uint8_t expected) {
  return value.size() == 1 && value.data()[0] == expected;
}

// Reads the public point of a BIT STRING: no unused bits, the uncompressed form 04 || X || Y.
Parsed ReadPublicPoint(Der bits, P256KeyBytes* key) {
  if (bits.size() < 2 || bits.data()[0] != 0) return Parsed::kBroken;
  const uint8_t* point = bits.data() + 1;
  size_t size = bits.size() - 1;
  if (size == 33 && (point[0] == 0x02 || point[0] == 0x03)) return Parsed::kNoPublicHalf;
  if (size != 65 || point[0] != 0x04 || !IsOnP256Curve(point + 1, point + 33))
    return Parsed::kBroken;
  std::copy(point + 1, point + 33, key->x.begin());
  std::copy(point + 33, point + 65, key->y.begin());
  return Parsed::kKey;
}

// ECPrivateKey (SEC1): version 1, the private key, [0] the curve, [1] the public key. A curve
// must be named here or around it (need_curve says it was not).
Parsed ReadEcPrivateKey(Der der, bool need_curve, P256KeyBytes* key) {
  Der sequence;
  Der version;
  Der secret;
  if (!der.Take(kTagSequence, &sequence) || !der.empty() || !sequence.Take(kTagInteger, &version) ||
      !IsSmallInteger(version, 1) || !sequence.Take(kTagOctetString, &secret) ||
      secret.size() == 0 || secret.size() > 32)
    return Parsed::kBroken;
  key->d.fill(0);
  std::copy(secret.data(), secret.data() + secret.size(), key->d.end() - secret.size());
  if (sequence.NextIs(kTagContext0)) {
    Der params;
    Der curve;
    if (!sequence.Take(kTagContext0, &params)) return Parsed::kBroken;
    if (!params.Take(kTagOid, &curve)) return Parsed::kOtherCurve;  // explicit parameters
    if (!curve.Equals(kOidPrime256v1, sizeof(kOidPrime256v1))) return Parsed::kOtherCurve;
    need_curve = false;
  }
  if (need_curve) return Parsed::kBroken;
  if (!sequence.NextIs(kTagContext1)) return Parsed::kNoPublicHalf;
  Der wrapper;
  Der bits;
  if (!sequence.Take(kTagContext1, &wrapper) || !wrapper.Take(kTagBitString, &bits))
    return Parsed::kBroken;
  return ReadPublicPoint(bits, key);
}

KeyFileVerdict VerdictOf(Parsed parsed) {
  switch (parsed) {
    case Parsed::kKey:
      return KeyFileVerdict::kP256Key;
    case Parsed::kOtherCurve:
      return KeyFileVerdict::kOtherCurve;
    case Parsed::kNoPublicHalf:
      return KeyFileVerdict::kNoPublicHalf;
    case Parsed::kBroken:
      break;
  }
  return KeyFileVerdict::kNoKey;
}

// PrivateKeyInfo (PKCS #8): version, the algorithm and its parameters, the key itself.
KeyFileVerdict ReadPkcs8(Der der, P256KeyBytes* key, std::string* type) {
  Der info;
  Der version;
  Der algorithm;
  Der oid;
  Der inner;
  if (!der.Take(kTagSequence, &info) || !der.empty() || !info.Take(kTagInteger, &version) ||
      !(IsSmallInteger(version, 0) || IsSmallInteger(version, 1)) ||
      !info.Take(kTagSequence, &algorithm) || !algorithm.Take(kTagOid, &oid))
    return KeyFileVerdict::kNoKey;
  if (!oid.Equals(kOidEcPublicKey, sizeof(kOidEcPublicKey))) {
    for (const NamedAlgorithm& other : kOtherAlgorithms) {
      if (oid.Equals(other.oid.data(), other.oid.size())) {
        *type = other.name;
        return KeyFileVerdict::kOtherType;
      }
    }
    return KeyFileVerdict::kNoKey;
  }
  Der curve;
  if (!algorithm.Take(kTagOid, &curve)) return KeyFileVerdict::kOtherCurve;
  if (!curve.Equals(kOidPrime256v1, sizeof(kOidPrime256v1))) return KeyFileVerdict::kOtherCurve;
  if (!info.Take(kTagOctetString, &inner)) return KeyFileVerdict::kNoKey;
  return VerdictOf(ReadEcPrivateKey(inner, false, key));
}

// One PEM block: its label, whether its headers say it is encrypted, and its bytes.
struct PemBlock {
  std::string label;
  bool encrypted_header = false;
  bool decoded = false;
  std::vector<uint8_t> der;
};

std::vector<PemBlock> PemBlocks(std::string_view pem) {
  std::vector<PemBlock> blocks;
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    size_t label_start = at + kBegin.size();
    size_t label_end = pem.find(kDashes, label_start);
    size_t line_end = pem.find('\n', label_start);
    if (label_end == std::string_view::npos || line_end == std::string_view::npos ||
        label_end > line_end)
      break;
    PemBlock block;
    block.label = std::string(pem.substr(label_start, label_end - label_start));
    std::string end_line = "-----END " + block.label + "-----";
    size_t end = pem.find(end_line, label_end);
    if (end == std::string_view::npos) break;
    std::string_view body = pem.substr(line_end + 1, end - std::min(end, line_end + 1));
    std::u16string base64;
    size_t line_start = 0;
    while (line_start < body.size()) {
      size_t stop = body.find('\n', line_start);
      if (stop == std::string_view::npos) stop = body.size();
      std::string_view line = body.substr(line_start, stop - line_start);
      line_start = stop + 1;
      if (line.find(':') != std::string_view::npos) {  // "Proc-Type: 4,ENCRYPTED" and the like
        if (line.find("ENCRYPTED") != std::string_view::npos) block.encrypted_header = true;
        continue;
      }
      for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') base64.push_back(static_cast<char16_t>(c));
      }
    }
    block.decoded = Base64Decode(base64, &block.der);
    blocks.push_back(std::move(block));
    at = end + end_line.size();
  }
  return blocks;
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void AppendLength(std::vector<uint8_t>* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
  } else {
    out->push_back(0x81);  // every length here is below 256
    out->push_back(static_cast<uint8_t>(length));
  }
}

std::vector<uint8_t> Element(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  AppendLength(&out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void Wipe(std::vector<uint8_t>* bytes) {
  volatile uint8_t* p = bytes->data();
  for (size_t i = 0; i < bytes->size(); ++i) p[i] = 0;
}

// Numbers below 2^256 as eight 32-bit limbs, least significant first, for the curve check:
// nothing secret passes through them.
using U256 = std::array<uint32_t, 8>;

constexpr U256 kPrime = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                         0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr U256 kCurveB = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                          0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

U256 FromBigEndian(const uint8_t* bytes) {
  U256 value{};
  for (size_t i = 0; i < 32; ++i) value[7 - i / 4] |= uint32_t{bytes[i]} << (8 * (3 - i % 4));
  return value;
}

bool Below(const U256& a, const U256& b) {
  for (size_t i = 8; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a - b, with the borrow out.
uint32_t Subtract(U256* a, const U256& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t d = uint64_t{(*a)[i]} - b[i] - borrow;
    (*a)[i] = static_cast<uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

// a + b, with the carry out.
uint32_t Add(U256* a, const U256& b) {
  uint64_t carry = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t s = uint64_t{(*a)[i]} + b[i] + carry;
    (*a)[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return static_cast<uint32_t>(carry);
}

// The operands of these are below the prime, and so are their results.
U256 AddMod(U256 a, const U256& b) {
  if (Add(&a, b) != 0 || !Below(a, kPrime)) Subtract(&a, kPrime);
  return a;
}

U256 SubMod(U256 a, const U256& b) {
  if (Subtract(&a, b) != 0) Add(&a, kPrime);
  return a;
}

U256 MulMod(const U256& a, const U256& b) {
  std::array<uint32_t, 16> product{};
  for (size_t i = 0; i < 8; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < 8; ++j) {
      uint64_t t = uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    product[i + 8] = static_cast<uint32_t>(carry);
  }
  // Bit by bit from the top: r = 2r + bit, less the prime whenever it reaches it.
  U256 r{};
  for (size_t bit = 512; bit-- > 0;) {
    uint32_t top = r[7] >> 31;
    for (size_t i = 8; i-- > 1;) r[i] = r[i] << 1 | r[i - 1] >> 31;
    r[0] = r[0] << 1 | ((product[bit / 32] >> (bit % 32)) & 1);
    if (top != 0 || !Below(r, kPrime)) Subtract(&r, kPrime);
  }
  return r;
}

}  // namespace

P256KeyBytes::~P256KeyBytes() {
  volatile uint8_t* p = d.data();
  for (size_t i = 0; i < d.size(); ++i) p[i] = 0;
}

KeyFileVerdict ReadPrivateKeyPem(std::string_view pem, P256KeyBytes* key, std::string* type) {
  std::vector<PemBlock> blocks = PemBlocks(pem);
  KeyFileVerdict verdict = KeyFileVerdict::kNoKey;
  bool tried = false;
  for (PemBlock& block : blocks) {
    if (tried || !EndsWith(block.label, "PRIVATE KEY")) continue;
    tried = true;  // the first private key block decides, as with OpenSSL
    Der der(block.der.data(), block.der.size());
    if (block.label == "ENCRYPTED PRIVATE KEY" || block.encrypted_header || !block.decoded) {
      verdict = KeyFileVerdict::kNoKey;
    } else if (block.label == "PRIVATE KEY") {
      verdict = ReadPkcs8(der, key, type);
    } else if (block.label == "EC PRIVATE KEY") {
      verdict = VerdictOf(ReadEcPrivateKey(der, true, key));
    } else if (block.label == "RSA PRIVATE KEY" || block.label == "DSA PRIVATE KEY") {
      Der sequence;
      bool whole = der.Take(kTagSequence, &sequence) && der.empty();
      *type = block.label.substr(0, 3);
      verdict = whole ? KeyFileVerdict::kOtherType : KeyFileVerdict::kNoKey;
    }
  }
  for (PemBlock& block : blocks) Wipe(&block.der);
  if (verdict != KeyFileVerdict::kNoKey) return verdict;
  for (const PemBlock& block : blocks) {
    if (block.label == "PUBLIC KEY" && block.decoded) return KeyFileVerdict::kPublicOnly;
  }
  if (pem.find("ENCRYPTED") != std::string_view::npos) return KeyFileVerdict::kEncrypted;
  return KeyFileVerdict::kNoKey;
}

std::string KeyFileError(const std::string& path, KeyFileVerdict verdict, const std::string& type) {
  switch (verdict) {
    case KeyFileVerdict::kP256Key:
      break;
    case KeyFileVerdict::kNoKey:
      return Shown(path) + ": holds no PEM private key";
    case KeyFileVerdict::kPublicOnly:
      return Shown(path) +
             ": holds a public key only; signing needs the private key that keygen wrote";
    case KeyFileVerdict::kEncrypted:
      return Shown(path) +
             ": the private key is encrypted; freshen-publish takes unencrypted "
             "keys only (keep the file readable by its owner alone)";
    case KeyFileVerdict::kOtherType:
      return Shown(path) + ": holds a key of type " + (type.empty() ? "unknown" : type) +
             "; signing needs an ECDSA P-256 key";
    case KeyFileVerdict::kOtherCurve:
      return Shown(path) + ": holds an EC key on another curve; signing needs P-256";
    case KeyFileVerdict::kNoPublicHalf:
      return Shown(path) +
             ": the key's public half cannot be read (write the file with it, uncompressed, "
             "as openssl pkey or keygen does)";
  }
  return Shown(path) + ": holds no PEM private key";
}

std::string PrivateKeyPemOf(const P256KeyBytes& key) {
  std::vector<uint8_t> point{0x00, 0x04};  // no unused bits; uncompressed
  point.insert(point.end(), key.x.begin(), key.x.end());
  point.insert(point.end(), key.y.begin(), key.y.end());
  std::vector<uint8_t> secret(key.d.begin(), key.d.end());
  std::vector<uint8_t> ec_private_key =
      Element(kTagSequence, Joined({Element(kTagInteger, {1}), Element(kTagOctetString, secret),
                                    Element(kTagContext1, Element(kTagBitString, point))}));
  std::vector<uint8_t> algorithm = Element(
      kTagSequence, Joined({Element(kTagOid, std::vector<uint8_t>(std::begin(kOidEcPublicKey),
                                                                  std::end(kOidEcPublicKey))),
                            Element(kTagOid, std::vector<uint8_t>(std::begin(kOidPrime256v1),
                                                                  std::end(kOidPrime256v1)))}));
  std::vector<uint8_t> der = Element(
      kTagSequence,
      Joined({Element(kTagInteger, {0}), algorithm, Element(kTagOctetString, ec_private_key)}));
  std::string base64 = WideToAscii(Base64Encode(der.data(), der.size()));
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  pem += "-----END PRIVATE KEY-----\n";
  Wipe(&secret);
  Wipe(&ec_private_key);
  Wipe(&der);
  EraseSecret(&base64);
  return pem;
}

bool IsOnP256Curve(const uint8_t* x_bytes, const uint8_t* y_bytes) {
  U256 x = FromBigEndian(x_bytes);
  U256 y = FromBigEndian(y_bytes);
  if (!Below(x, kPrime) || !Below(y, kPrime)) return false;
  U256 three_x = AddMod(AddMod(x, x), x);
  U256 right = AddMod(SubMod(MulMod(MulMod(x, x), x), three_x), kCurveB);
  return MulMod(y, y) == right;
}

}  // namespace freshen::publish

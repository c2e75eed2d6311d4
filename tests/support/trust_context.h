// Keys, signatures, roots and records for in-memory tests of the trust rules: releases in
// update/, catalogues in addons/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/crypto/signature.h"
#include "update/trust.h"

namespace freshen::test {

extern const EccPublicBlob kKey1;  // the built-in key
extern const EccPublicBlob kKey2;  // rotation keys
extern const EccPublicBlob kKey3;

// The base64 signature of text by key n (1: the development key, 2 or 3: rotation keys).
std::u16string Sign(int key, const std::string& text);

// Which signatures a document gets, and from which key.
enum Forms { kFirstOnly, kSecond, kThird };

// A root of version with these keys, signed over its canonical text by each of signers.
RootDocument Root(int64_t version, std::vector<EccPublicBlob> keys, uint32_t threshold,
                  std::vector<EccPublicBlob> signing, std::vector<int> signers);

// The installation's record a check runs against.
enum RecordKind { kNoRecord, kPoisonedRecord, kSecondAt2, kThirdAt2, kDamaged, kAddonThird };

// A context at a fixed clock (2023) with the record and the built-in root (root_version 1) or
// root 2 (keys 1 and 2, signing key 2 only).
TrustContext Context(RecordKind record, int root_version);

}  // namespace freshen::test

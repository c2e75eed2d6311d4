// The platform seam under the hashing operations (base/crypto/hash.h): one SHA-256 computation.
// Windows: BCrypt ("SHA256" provider, a hash object allocated to its "ObjectLength").
// POSIX: OpenSSL EVP (SHA-256 fetched once per object).
#pragma once

#include <cstdint>

#include "base/core/buffer.h"
#include "base/core/status.h"

namespace freshen {

// Everything obtained is released when the object is destroyed, on every path.
class Sha256Hash {
 public:
  Sha256Hash();
  ~Sha256Hash();
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;

  // Opens the provider and creates the hash. The status of the first step that failed
  // (STATUS_INSUFFICIENT_RESOURCES when the hash object cannot be allocated). Called again
  // after a successful Open (finished or not), it starts a new hash on the provider and the
  // memory already held: a thread hashing many small files pays their setup once.
  NtStatus Open();

  // Hashes size more bytes (BCryptHashData). Only after a successful Open.
  NtStatus Update(const uint8_t* data, uint32_t size);

  // Finishes the hash: on success *digest owns the digest and *digest_size is its length (32);
  // on failure *digest is empty. Only once per Open, after a successful one.
  NtStatus Finish(HeapBuffer* digest, uint32_t* digest_size);

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace freshen

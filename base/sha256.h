// The platform seam under the hashing operations (base/hash.h): one SHA-256 computation.
// Windows: BCrypt ("SHA256" provider, a hash object allocated to its "ObjectLength").
// POSIX: OpenSSL EVP (SHA-256 fetched per computation, as the provider is opened per call).
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"

namespace freshen {

// Everything obtained is released when the object is destroyed, on every path.
class Sha256Hash {
 public:
  Sha256Hash();
  ~Sha256Hash();
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;

  // Opens the provider and creates the hash. The status of the first step that failed
  // (STATUS_INSUFFICIENT_RESOURCES when the hash object cannot be allocated).
  NtStatus Open();

  // Hashes size more bytes (BCryptHashData). Only after a successful Open.
  NtStatus Update(const uint8_t* data, uint32_t size);

  // Finishes the hash: on success *digest owns the digest and *digest_size is its length (32);
  // on failure *digest is empty. Only once, after a successful Open.
  NtStatus Finish(HeapBuffer* digest, uint32_t* digest_size);

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace freshen

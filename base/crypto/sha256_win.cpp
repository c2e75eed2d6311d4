#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdlib>

#include "base/crypto/sha256.h"

namespace freshen {

struct Sha256Hash::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  void* object = nullptr;  // the hash object, malloc'ed to the provider's ObjectLength
  DWORD object_length = 0;
  bool running = false;  // created and not finished: Update and Finish may be called

  // Makes the hash in the object that Open allocated.
  NTSTATUS CreateHash() {
    NTSTATUS status = BCryptCreateHash(algorithm, &hash, static_cast<PUCHAR>(object), object_length,
                                       nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) hash = nullptr;
    running = hash != nullptr;
    return status;
  }

  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    std::free(object);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256Hash::Sha256Hash() = default;
Sha256Hash::~Sha256Hash() { delete state_; }

NtStatus Sha256Hash::Open() {
  if (state_ != nullptr && state_->algorithm != nullptr && state_->object != nullptr) {
    // Opened before: a new hash in the same object, on the provider already open.
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
    return state_->CreateHash();
  }
  delete state_;
  state_ = new State;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->algorithm = nullptr;
    return status;
  }
  DWORD object_length = 0;
  ULONG got = 0;
  status =
      BCryptGetProperty(state_->algorithm, BCRYPT_OBJECT_LENGTH,
                        reinterpret_cast<PUCHAR>(&object_length), sizeof(object_length), &got, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  state_->object = std::malloc(object_length);
  if (state_->object == nullptr) return kStatusInsufficientResources;
  state_->object_length = object_length;
  return state_->CreateHash();
}

NtStatus Sha256Hash::Update(const uint8_t* data, uint32_t size) {
  if (state_ == nullptr || !state_->running) return kStatusInvalidHandle;
  return BCryptHashData(state_->hash, const_cast<PUCHAR>(data), size, 0);
}

NtStatus Sha256Hash::Finish(HeapBuffer* digest, uint32_t* digest_size) {
  *digest = HeapBuffer();
  *digest_size = 0;
  if (state_ == nullptr || !state_->running) return kStatusInvalidHandle;
  // Finished whatever happens below: the hash takes no more data until the next Open.
  state_->running = false;
  DWORD length = 0;
  ULONG got = 0;
  NTSTATUS status = BCryptGetProperty(state_->algorithm, BCRYPT_HASH_LENGTH,
                                      reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  HeapBuffer out = HeapBuffer::Allocate(length);
  if (!out) return kStatusInsufficientResources;
  status = BCryptFinishHash(state_->hash, out.data(), length, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  *digest = std::move(out);
  *digest_size = length;
  return status;
}

}  // namespace freshen

#include <openssl/evp.h>

#include "base/crypto/sha256.h"

namespace freshen {

struct Sha256Hash::State {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  bool running = false;  // initialised and not finished: Update and Finish may be called

  ~State() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
};

Sha256Hash::Sha256Hash() = default;
Sha256Hash::~Sha256Hash() { delete state_; }

// OpenSSL reports no status codes of the NT kind: a failed fetch or initialisation is
// STATUS_UNSUCCESSFUL, a failed allocation STATUS_INSUFFICIENT_RESOURCES.
NtStatus Sha256Hash::Open() {
  if (state_ == nullptr || state_->md == nullptr || state_->ctx == nullptr) {
    // The fetch looks the algorithm up in the provider store, which costs about as much as
    // hashing a small file: done once, and the context is kept for the next Open.
    delete state_;
    state_ = new State;
    state_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (state_->md == nullptr) return kStatusUnsuccessful;
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr) return kStatusInsufficientResources;
  }
  state_->running = EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) == 1;
  return state_->running ? kStatusSuccess : kStatusUnsuccessful;
}

NtStatus Sha256Hash::Update(const uint8_t* data, uint32_t size) {
  if (state_ == nullptr || !state_->running) return kStatusInvalidHandle;
  return EVP_DigestUpdate(state_->ctx, data, size) == 1 ? kStatusSuccess : kStatusUnsuccessful;
}

NtStatus Sha256Hash::Finish(HeapBuffer* digest, uint32_t* digest_size) {
  *digest = HeapBuffer();
  *digest_size = 0;
  if (state_ == nullptr || !state_->running) return kStatusInvalidHandle;
  // Finished whatever happens below: the context takes no more data until the next Open.
  state_->running = false;
  int length = EVP_MD_get_size(state_->md);
  if (length <= 0) return kStatusUnsuccessful;
  HeapBuffer out = HeapBuffer::Allocate(static_cast<size_t>(length));
  if (!out) return kStatusInsufficientResources;
  unsigned int got = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &got) != 1) return kStatusUnsuccessful;
  *digest = std::move(out);
  *digest_size = got;
  return kStatusSuccess;
}

}  // namespace freshen

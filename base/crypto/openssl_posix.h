// POSIX backend only: OpenSSL objects held by unique_ptr, freed on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "base/crypto/signature.h"

namespace freshen {

template <typename T, void (*Free)(T*)>
struct OpensslFreer {
  void operator()(T* p) const { Free(p); }
};

// OPENSSL_free is a macro, so bytes that OpenSSL allocated get a deleter of their own.
struct OpensslBytesFreer {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFreer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslFreer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpensslFreer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpensslFreer<ECDSA_SIG, ECDSA_SIG_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpensslFreer<BIGNUM, BN_free>>;
using OpensslBytesPtr = std::unique_ptr<unsigned char, OpensslBytesFreer>;

// BIO_free returns an int, so it cannot stand in the template above.
struct BioFreer {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFreer>;

// The public key of the blob, or null when the blob is not a P-256 public blob or its point is
// not on the curve.
PkeyPtr ImportEccPublicKey(const EccPublicBlob& key);

}  // namespace freshen

/*
 * Computes SHA-256 digests through OpenSSL: the constructor starts the digest, update feeds it
 * bytes in order, and finish writes out the result.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace marbloft {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("could not start a SHA-256 digest");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_->md);
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Finalizing closes the context to more data, so this call comes last.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_->md, out.data(), &length);
    return out;
}

}  // namespace marbloft

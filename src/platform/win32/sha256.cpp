// SHA-256 through the system's cryptography (BCrypt).
#include "platform/sha256.hpp"

#include <stdexcept>

#include "win32.hpp"
// Needs the types of windows.h, included above.
#include <bcrypt.h>

namespace marbloft {

struct Sha256::Ctx {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// The handle is opened on first use and shared by every digest. A failed open is kept as null too,
// so each later constructor throws without trying again.
BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider || ::BCryptCreateHash(provider, &ctx_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::runtime_error("could not start a SHA-256 digest");
}

// Not run when the constructor throws; ctx_ alone is freed then.
Sha256::~Sha256() {
    if (ctx_->hash) ::BCryptDestroyHash(ctx_->hash);
}

void Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // BCrypt takes a 32-bit length, so input goes in pieces of at most 1 GiB: 2.5 GiB as 1, 1
        // and 0.5.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ::BCryptHashData(ctx_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
        bytes.remove_prefix(n);
    }
}

// Call once, last: the hash was created without the reusable flag, so it takes no more data
// afterwards.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    ::BCryptFinishHash(ctx_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace marbloft

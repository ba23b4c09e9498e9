// SHA-256 comes from the system's cryptography library (OpenSSL on Linux, BCrypt on Windows):
// published test vectors, whole and fed in uneven pieces.
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

std::string digest_in_pieces(const std::string& bytes, std::size_t piece) {
    Sha256 h;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        h.update(std::string_view(bytes).substr(at, piece));
    return to_hex(h.finish());
}

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 16));
        EXPECT_EQ(digest_in_pieces(c.input, c.input.size() + 1), c.digest);
        EXPECT_EQ(digest_in_pieces(c.input, 7), c.digest);
    }
}

}  // namespace
}  // namespace marbloft

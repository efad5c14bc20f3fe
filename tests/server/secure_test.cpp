// The service's random identifiers and SHA-256, against the standard's test vectors and a
// general crypto library.
#include "server/secure.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

namespace hv::server {
namespace {

std::string referenceSha256(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr), 1);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

TEST(Secure, Sha256GivesTheStandardsTestVectors) {
    const struct {
        std::string text, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
         "nopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256Hex(c.text), c.digest) << c.text.size();
}

TEST(Secure, Sha256AgreesWithAGeneralLibraryAcrossEveryPaddingCase) {
    // Every length around one, two and three blocks (where the padding and the length field
    // move to a block of their own), bytes of every value, and ids as the service hashes them.
    std::string text;
    for (int n = 0; n <= 200; ++n) {
        EXPECT_EQ(sha256Hex(text), referenceSha256(text)) << n;
        text += static_cast<char>((n * 37 + 11) & 0xff);
    }
    for (const std::string id :
         {"player-1", "d5c9f0a1-3b2e-4c7d-8e9f-0a1b2c3d4e5f", "\xe2\x98\x85"})
        EXPECT_EQ(sha256Hex(id), referenceSha256(id));
}

TEST(Secure, RandomHexIsHexOfTheLengthAskedAndDoesNotRepeat) {
    for (std::size_t bytes : {0, 1, 4, 8, 16, 32, 300, 70000}) {
        const std::string s = randomHex(bytes);
        ASSERT_EQ(s.size(), 2 * bytes);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(randomHex(16));
    EXPECT_EQ(seen.size(), 1000u);
    // Every nibble value turns up in a long one (a stuck or short-filled buffer would not).
    const std::string big = randomHex(4096);
    EXPECT_EQ(std::set<char>(big.begin(), big.end()).size(), 16u);
    EXPECT_NE(big.substr(big.size() - 64), std::string(64, '0'));
}

}  // namespace
}  // namespace hv::server

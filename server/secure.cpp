#include "server/secure.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace hv::server {

namespace {
std::string hex(const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}
}  // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("no secure random source");
    return hex(buf.data(), buf.size());
}

std::string sha256Hex(std::string_view text) {
    // Fetched once: looking the algorithm up again on every call (what EVP_sha256() leads to)
    // cost more than hashing a ticket.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!sha256 || EVP_Digest(text.data(), text.size(), md, &len, sha256, nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hex(md, len);
}

}  // namespace hv::server

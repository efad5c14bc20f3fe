#include "platform/services/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace hv {

namespace {

bool randomHex(std::size_t bytes, std::string& out) {
    // getentropy: the system's secure source, also in the browser build; up to 256 bytes a call.
    std::string raw(bytes, '\0');
    if (bytes > 256 || getentropy(raw.data(), bytes) != 0) return false;
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return true;
}

bool usable(const std::string& s) {
    if (s.size() < 32 || s.size() > 128) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string& slot() {
    static std::string id = [] {
        std::string s;
        if (!randomHex(24, s)) s = "unset-device-identifier-of-this-process";
        return s;
    }();
    return id;
}

}  // namespace

const std::string& deviceUniqueIdentifier() {
    return slot();
}

void setDeviceUniqueIdentifier(std::string id) {
    slot() = std::move(id);
}

std::string installSecret(const std::filesystem::path& file, std::string& error) {
    {
        std::ifstream in(file);
        std::string s;
        if (in && std::getline(in, s) && usable(s)) return s;
    }
    std::string secret;
    if (!randomHex(24, secret)) {
        error = "no secure random source for the install secret";
        return {};
    }
    // Owner-only from the start, and complete before it takes its name.
    const std::string tmp = file.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot write " + tmp;
        return {};
    }
    const std::string line = secret + "\n";
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "cannot write " + file.string();
        return {};
    }
    return secret;
}

}  // namespace hv

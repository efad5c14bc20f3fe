/*
 * Supplies the identifier the game logs in with and keeps the lasting secret behind it in a file.
 * Loading reads and checks that file, creates it when absent, and replaces it only after the
 * damaged one has been moved aside; an unreadable file is left alone. Failures come back as an
 * empty secret with log lines, not as exceptions of its own. Loading does not touch the
 * process-wide identifier: the caller has to pass the secret on to the setter.
 */
#include "platform/services/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/aside.h"

namespace hv {

namespace {

// Writes two lowercase digits per byte, so 24 bytes become 48 characters. On failure it returns
// false and leaves `out` as it was.
bool randomHex(std::size_t bytes, std::string& out) {
    // getentropy: the system's secure source, also in the browser build; up to 256 bytes a call.
    std::string raw(bytes, '\0');
    if (bytes > 256 || getentropy(raw.data(), bytes) != 0) return false;
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (char c : raw) {
        // A plain char may be negative, and shifting it would index outside the digit table. As
        // unsigned, 0xA7 yields 'a' and then '7'.
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return true;
}

// Accepts a wider range than the 48 digits written here, and either letter case. The line end must
// already be gone, since it is no hex digit.
bool usable(const std::string& s) {
    if (s.size() < 32 || s.size() > 128) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string& slot() {
    // Made on first use. A setter call that comes first still draws a random value and then
    // overwrites it.
    static std::string id = [] {
        std::string s;
        if (!randomHex(24, s)) s = "unset-device-identifier-of-this-process";
        return s;
    }();
    return id;
}

}  // namespace

const std::string& deviceUniqueIdentifier() {
    // Callers get a reference to the live slot, so a later set changes what they see; copy the
    // string to keep the old value.
    return slot();
}

void setDeviceUniqueIdentifier(std::string id) {
    slot() = std::move(id);
}

namespace {

// The file's text without one trailing line end (LF or CRLF).
std::string withoutLineEnd(std::string s) {
    // LF goes before CR because a CRLF ends in LF. Just one line end is removed, so a second one
    // makes the secret fail the hex check.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

// A new secret written under `file`'s name, owner-only from the start and complete before it
// takes the name. Empty, with `error` set, when it cannot be made.
std::string makeSecret(const std::filesystem::path& file, std::string& error) {
    std::string secret;
    if (!randomHex(24, secret)) {
        error = "no secure random source for the install secret";
        return {};
    }
    // Beside the final file, so the rename stays within one directory and can replace the name in
    // a single step.
    const std::string tmp = file.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot write " + tmp + " (" + std::strerror(errno) + ")";
        return {};
    }
    const std::string line = secret + "\n";
    // A short write counts as failure. The data is flushed before the rename, so a crash cannot
    // leave the final name on a file whose contents never reached the disk.
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file.c_str()) != 0) {
        error = "cannot write " + file.string() + " (" + std::strerror(errno) + ")";
        ::unlink(tmp.c_str());
        return {};
    }
    return secret;
}

}  // namespace

InstallSecret loadInstallSecret(const std::filesystem::path& file) {
    InstallSecret out;
    const std::string name = file.string();
    // O_NONBLOCK keeps a named pipe under this name from hanging the start while it waits for a
    // writer; the file type check below then turns it down.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a missing file leads straight to a new secret. With any other error an identity may
    // still be there, and creating one would overwrite it.
    if (fd < 0 && errno == ENOENT) {
        std::string error;
        out.secret = makeSecret(file, error);
        if (out.secret.empty()) out.problems.push_back(error + "; no online identity this run");
        return out;
    }
    // What cannot be read is kept: it may hold the player's identity, readable again tomorrow.
    auto unreadable = [&](int err) {
        // Leaves `out.secret` empty. The error number is passed in because the close() before one
        // of the calls could change errno.
        out.problems.push_back("cannot read the install secret " + name + " (" +
                               std::strerror(err) +
                               "); it is kept as it is, and this run plays without an online "
                               "identity");
        return out;
    };
    if (fd < 0) return unreadable(errno);
    struct stat st {};
    std::string text;
    int readError = 0;
    if (::fstat(fd, &st) != 0) {
        readError = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // A folder can be opened for reading, so the type is checked here; the codes chosen give
        // the log line a fitting text.
        readError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        // A healthy file is one short line: anything past a few kilobytes is not one.
        char buf[4096];
        ssize_t n;
        // Stops once 4096 bytes are held, far beyond the 128 allowed, so a huge file ends up as
        // damaged without being read whole.
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
            text.append(buf, static_cast<std::size_t>(n));
        if (n < 0) readError = errno;
    }
    if (readError) {
        ::close(fd);
        return unreadable(readError);
    }
    const std::string secret = withoutLineEnd(text);
    if (usable(secret)) {
        // Any permission for group or others triggers the repair: 0644 does, 0600 does not. The
        // change goes through the open descriptor, so it reaches the very file that was read, and
        // the secret is used even if it fails.
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            out.problems.push_back(
                "the install secret " + name + " was open to other users (mode " + mode + ")" +
                (::fchmod(fd, S_IRUSR | S_IWUSR) == 0
                     ? std::string("; it is now readable by its owner only (0600)")
                     : "; it could not be made owner-only (" + std::string(std::strerror(errno)) +
                           "): tighten it with chmod 600"));
        }
        ::close(fd);
        out.secret = secret;
        return out;
    }
    ::close(fd);
    // Damaged: kept beside, under a name of its own, before a new identity takes its place.
    std::string reason = secret.empty() ? "it is empty"
                         : secret.size() < 32 || secret.size() > 128
                             ? "it holds " + std::to_string(text.size()) +
                                   " bytes, not one line of 32 to 128 hex digits"
                             : "it holds characters that are not hex digits";
    const std::filesystem::path aside = asideName(file, "damaged");
    // The move must succeed before a new secret is made, since makeSecret() renames over whatever
    // holds the name.
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        out.problems.push_back("the install secret " + name + " is damaged (" + reason +
                               ") and cannot be moved aside (" + std::strerror(errno) +
                               "); it is kept, and this run plays without an online identity");
        return out;
    }
    std::string error;
    // If this fails the name is already free, so the next run finds no file and tries again.
    out.secret = makeSecret(file, error);
    out.problems.push_back("the install secret " + name + " is damaged (" + reason +
                           "); it was moved to " + aside.string() +
                           (out.secret.empty()
                                ? " and a new one cannot be made (" + error +
                                      "); this run plays without an online identity"
                                : " and a new one was made: the leaderboard knows this game as a "
                                  "new player"));
    return out;
}

}  // namespace hv

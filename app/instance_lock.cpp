/*
 * Takes an exclusive flock on the data folder and keeps the descriptor open for as long as the
 * lock is wanted. The constructor and reclaim() both go through lockFolder(), and fd_ records the
 * outcome.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hv {

int InstanceLock::lockFolder(std::string& error) const {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the data folder " + dir_.string() + ": " + std::strerror(errno);
        return -1;
    }
    // LOCK_NB makes a second game fail at once with EWOULDBLOCK instead of waiting. The message is
    // built before close(), which could change errno.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? "another Hoopvale is already running with the data folder " + dir_.string() +
                          "; close it first (or use another --data-dir)"
                    : "cannot lock the data folder " + dir_.string() + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The holder's process id, for a person looking at the folder: written whole, then closed.
    const auto note = dir_ / "hoopvale.lock";
    const int out = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::write(out, pid.data(), pid.size()) < 0) {
            // Only informative: the lock itself is what counts.
        }
        ::close(out);
    }
    return fd;
}

InstanceLock::InstanceLock(const std::filesystem::path& dataDir) : dir_(dataDir) {
    fd_ = lockFolder(error_);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

std::string InstanceLock::reclaim() {
    struct stat held {
    }, now{};
    // Device and inode together identify a folder, so a matching pair means the path still leads
    // to the locked one.
    if (fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::stat(dir_.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino)
        return {};
    std::string error;
    const int fd = lockFolder(error);
    if (fd < 0) return error;
    // The old descriptor goes only once the new lock is held: a failed reclaim leaves fd_ as it
    // was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return {};
}

}  // namespace hv

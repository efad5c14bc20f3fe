// One game per data folder: two games writing one progress store would lose each other's
// updates. The lock is a file lock on the data folder itself, held while the holder lives and
// let go by the system when the process ends in any way (a crash or a kill included). A folder
// cannot be deleted while it holds the game's files, unlike a lock file beside them, which a
// tidy-up can remove under a running game. <data-dir>/hoopvale.lock names the holder's process
// for a person looking at the folder; it is not the lock.
#pragma once

#include <filesystem>
#include <string>

namespace hv {

class InstanceLock {
  public:
    // Tries to take the lock; `held()` says whether it did, `error()` why not.
    explicit InstanceLock(const std::filesystem::path& dataDir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // After the folder was deleted and made again under the same name: takes the lock on the
    // new folder, so that a second game is refused there too. Empty when the lock is held on
    // the folder now at the path; otherwise why not (another game took the new folder).
    std::string reclaim();

  private:
    // The lock on the folder at `dir_`: an open descriptor, or -1 with `error` set.
    int lockFolder(std::string& error) const;

    std::filesystem::path dir_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace hv

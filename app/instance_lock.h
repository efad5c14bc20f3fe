// One game per data folder: two games writing one progress store would lose each other's
// updates. The lock is a file lock on <data-dir>/hoopvale.lock, held while the holder lives and
// let go by the system when the process ends in any way (a crash or a kill included).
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

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace hv

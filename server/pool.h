// A pool of connections for the service's worker threads: each request borrows one and gives
// it back, so connections are never shared between threads at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hv::server {

template <class Conn>
class Pool {
  public:
    explicit Pool(std::function<std::unique_ptr<Conn>()> open) : open_(std::move(open)) {}

    class Lease {
      public:
        Lease(Pool& pool, std::unique_ptr<Conn> c) : pool_(pool), conn_(std::move(c)) {}
        ~Lease() {
            if (conn_ && !broken_) pool_.giveBack(std::move(conn_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Conn* operator->() const { return conn_.get(); }
        Conn& operator*() const { return *conn_; }
        // The connection failed: close it rather than hand it to the next request.
        void discard() { broken_ = true; }

      private:
        Pool& pool_;
        std::unique_ptr<Conn> conn_;
        bool broken_ = false;
    };

    Lease borrow() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(c));
            }
        }
        return Lease(*this, open_());
    }

  private:
    void giveBack(std::unique_ptr<Conn> c) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(c));
    }

    std::function<std::unique_ptr<Conn>()> open_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace hv::server

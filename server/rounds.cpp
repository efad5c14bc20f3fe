/*
 * Keeps contest rounds in an SQLite table where a round can be claimed once, and runs proofs
 * through a pool of long-lived child processes. The book's methods share one connection and hold
 * its mutex while they use it. In the pool, check() takes an idle worker or an unused slot, starts
 * a process if it got a slot, writes one line to it and waits for one line back. A worker that
 * answered returns to the idle list; one that failed is killed and its slot freed, so a later
 * check starts a new process.
 */
#include "server/rounds.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "server/secure.h"
#include "server/store.h"

extern char** environ;

namespace hv::server {

// ---- the book -----------------------------------------------------------------------------

namespace {

class SqliteRoundBook : public RoundBook {
  public:
    explicit SqliteRoundBook(const std::filesystem::path& file);
    Round create(const std::string& playerId, int64_t expiresUnix) override;
    Claim claim(const std::string& roundId, const std::string& playerId, int64_t nowUnix,
                uint32_t& seed) override;
    Claim claimOffline(const std::string& recording, const std::string& playerId,
                       int64_t nowUnix) override;

  private:
    struct Db;
    std::unique_ptr<Db> db_;
};

}  // namespace

// One connection and the mutex that guards it. exec() and prepare() do not lock; the round methods
// hold `m` until after their last errmsg or changes call, because both report on whatever the
// connection did last.
struct SqliteRoundBook::Db {
    sqlite3* db = nullptr;
    std::mutex m;
    ~Db() {
        if (db) sqlite3_close(db);
    }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string what = err ? err : "unknown error";
            sqlite3_free(err);
            throw StoreError("rounds: " + what);
        }
    }
    // The caller owns the statement and must finalize it, since sqlite3_close refuses a connection
    // that still has statements open.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw StoreError(std::string("rounds: ") + sqlite3_errmsg(db));
        return st;
    }
};

SqliteRoundBook::SqliteRoundBook(const std::filesystem::path& file) : db_(std::make_unique<Db>()) {
    if (sqlite3_open(file.string().c_str(), &db_->db) != SQLITE_OK)
        throw StoreError("rounds: cannot open " + file.string());
    // A file locked by another connection is waited for up to 5 seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(db_->db, 5000);
    db_->exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS rounds(id TEXT PRIMARY KEY, player TEXT NOT NULL,"
        " seed INTEGER NOT NULL, expires INTEGER NOT NULL, used INTEGER NOT NULL)");
}

// A repeated id would break the primary key, so the INSERT fails and throws instead of replacing
// an earlier round.
RoundBook::Round SqliteRoundBook::create(const std::string& playerId, int64_t expiresUnix) {
    Round r;
    r.id = randomHex(16);
    // Four bytes give eight hex digits, exactly what a uint32_t holds: "000000ff" becomes 255.
    const std::string seedHex = randomHex(4);
    r.seed = static_cast<uint32_t>(std::stoul(seedHex, nullptr, 16));
    r.expiresUnix = expiresUnix;
    std::lock_guard lock(db_->m);
    sqlite3_stmt* st = db_->prepare("INSERT INTO rounds VALUES(?, ?, ?, ?, 0)");
    sqlite3_bind_text(st, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, playerId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, r.seed);
    sqlite3_bind_int64(st, 4, expiresUnix);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw StoreError(std::string("rounds: ") + sqlite3_errmsg(db_->db));
    return r;
}

RoundBook::Claim SqliteRoundBook::claim(const std::string& roundId, const std::string& playerId,
                                        int64_t nowUnix, uint32_t& seed) {
    std::lock_guard lock(db_->m);
    sqlite3_stmt* st = db_->prepare(
        "SELECT seed, expires, used FROM rounds WHERE id = ? AND "
        "player = ?");
    sqlite3_bind_text(st, 1, roundId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, playerId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_finalize(st);
        return Claim::Unknown;
    }
    // Set before the checks below, so a seed also comes back with Used and Expired; callers have
    // to go by the result.
    seed = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    const int64_t expires = sqlite3_column_int64(st, 1);
    const bool used = sqlite3_column_int(st, 2) != 0;
    sqlite3_finalize(st);
    // Tested before the expiry, so a round that is both used and expired reports Used.
    if (used) return Claim::Used;
    // The expiry second itself is too late: expires 1000 at time 1000 is Expired, at 999 still
    // open.
    if (expires <= nowUnix) return Claim::Expired;
    // Used from now on, whatever the check finds: a refused proof cannot be tried again with
    // another score.
    st = db_->prepare("UPDATE rounds SET used = 1 WHERE id = ?");
    sqlite3_bind_text(st, 1, roundId.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw StoreError(std::string("rounds: ") + sqlite3_errmsg(db_->db));
    return Claim::Ok;
}

RoundBook::Claim SqliteRoundBook::claimOffline(const std::string& recording,
                                               const std::string& playerId, int64_t nowUnix) {
    // Beside the handed-out rounds, whose ids are plain hex: "recording:" keeps them apart.
    const std::string id = "recording:" + recording;
    std::lock_guard lock(db_->m);
    // One statement both tests and records, as a repeated id inserts nothing. The row is born
    // used, with seed 0 and the present time in the expiry column.
    sqlite3_stmt* st = db_->prepare("INSERT OR IGNORE INTO rounds VALUES(?, ?, 0, ?, 1)");
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, playerId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, nowUnix);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw StoreError(std::string("rounds: ") + sqlite3_errmsg(db_->db));
    // One row changed means the recording was new, none that it was there before. Another
    // statement on this connection would overwrite the count, so it is read under the lock.
    return sqlite3_changes(db_->db) == 1 ? Claim::Ok : Claim::Used;
}

std::unique_ptr<RoundBook> openSqliteRoundBook(const std::filesystem::path& file) {
    return std::make_unique<SqliteRoundBook>(file);
}

// ---- the checker processes ------------------------------------------------------------------

struct ReplayPool::Worker {
    pid_t pid = -1;
    int in = -1, out = -1;  // our ends: we write proofs to `in`, read answers from `out`
    std::string buffer;
    // Ends the process at once, then waits for it so that no zombie stays behind.
    ~Worker() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// At least one slot, or check() would wait forever for a worker.
ReplayPool::ReplayPool(std::filesystem::path program, int processes, double timeoutSeconds)
    : program_(std::move(program)), timeout_(timeoutSeconds), free_(processes > 0 ? processes : 1) {
    signal(SIGPIPE, SIG_IGN);  // a checker that died is seen by write(), not by a signal
}

// Defined here because destroying idle_ needs the complete Worker type, which the header only
// declares.
ReplayPool::~ReplayPool() = default;

namespace {

std::unique_ptr<ReplayPool::Worker> startWorker(const std::filesystem::path& program,
                                                std::string& error);

}  // namespace

std::string ReplayPool::check(const std::string& proofLine, std::string& error) {
    std::unique_ptr<Worker> w;
    {
        std::unique_lock lock(m_);
        freed_.wait(lock, [&] { return !idle_.empty() || free_ > 0; });
        if (!idle_.empty()) {
            w = std::move(idle_.back());
            idle_.pop_back();
        } else {
            --free_;
        }
    }
    // Must run exactly once on each way out, or the pool loses a slot for good. Idle workers, busy
    // ones and `free_` together always make up the pool's size.
    auto giveBack = [&](bool keep) {
        std::lock_guard lock(m_);
        if (keep)
            idle_.push_back(std::move(w));
        else {
            w.reset();
            ++free_;
        }
        freed_.notify_one();
    };
    if (!w) {
        w = startWorker(program_, error);
        if (!w) {
            giveBack(false);
            return {};
        }
    }
    std::string line = proofLine;
    line += '\n';
    // A pipe may take part of a long line, so writing goes on from where the last call stopped.
    for (std::size_t off = 0; off < line.size();) {
        const ssize_t n = write(w->in, line.data() + off, line.size() - off);
        if (n <= 0) {
            error = "the checker stopped taking rounds";
            giveBack(false);
            return {};
        }
        off += static_cast<std::size_t>(n);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
    for (;;) {
        // Looked for before each read, as the newline may arrive in any chunk; what follows it
        // stays in the buffer.
        if (auto nl = w->buffer.find('\n'); nl != std::string::npos) {
            std::string answer = w->buffer.substr(0, nl);
            w->buffer.erase(0, nl + 1);
            giveBack(true);
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{w->out, POLLIN, 0};
        // With a 20 second limit and 5 gone, poll waits at most 15000 ms. A late worker is not
        // kept: its answer would be read as the next proof's.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            error = "the checker took too long";
            giveBack(false);
            return {};
        }
        char buf[4096];
        const ssize_t n = read(w->out, buf, sizeof buf);
        if (n <= 0) {
            error = "the checker ended while playing a round";
            giveBack(false);
            return {};
        }
        w->buffer.append(buf, static_cast<std::size_t>(n));
    }
}

namespace {

std::unique_ptr<ReplayPool::Worker> startWorker(const std::filesystem::path& program,
                                                std::string& error) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these ends out of other children. The copies made by dup2 as the child's
    // 0 and 1 lose the flag and stay open.
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(toChild[0]);
        close(toChild[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--serve"), nullptr};
    pid_t pid = -1;
    // Returns the error number itself and does not report through errno, hence strerror(rc).
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child has its own copies. With fromChild[1] still open here, read() would never see the
    // end of a checker that died.
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) {
        error = "cannot start the checker " + path + ": " + std::strerror(rc);
        close(toChild[1]);
        close(fromChild[0]);
        return nullptr;
    }
    auto w = std::make_unique<ReplayPool::Worker>();
    w->pid = pid;
    w->in = toChild[1];
    w->out = fromChild[0];
    return w;
}

}  // namespace

}  // namespace hv::server

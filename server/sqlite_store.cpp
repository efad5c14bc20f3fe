// The SQLite storage: one file, WAL mode so that readers on several connections never wait for
// each other, and every best-value update in one immediate transaction.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "server/pool.h"
#include "server/secure.h"
#include "server/store.h"

namespace hv::server {

namespace {

// Keeps players, sessions and best scores in SQLite tables, while top lists and flood buckets stay
// in memory. A store call borrows a `Db` connection from the pool, gets a cached statement from
// it, binds, steps, and resets the statement as the `Stmt` goes out of scope. Calls that write
// take `writeMutex_` after borrowing; a changed score or name then empties the top-list cache.
// Ranking is by value descending, then by `seq`, a number drawn from `counters` at each
// improvement. The constructor must create these tables before any statement is prepared against
// them.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players(
  id TEXT PRIMARY KEY,
  custom_hash TEXT NOT NULL UNIQUE,
  display_name TEXT,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  ticket_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS scores(
  statistic TEXT NOT NULL,
  player_id TEXT NOT NULL,
  value INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY(statistic, player_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS scores_rank ON scores(statistic, value DESC, seq);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql";

// Owns one SQLite connection and the statements prepared on it. The connection is opened with
// NOMUTEX, so SQLite does no locking of its own here and only one thread at a time may use a `Db`.
class Db {
  public:
    explicit Db(const std::string& file) {
        const int rc = sqlite3_open_v2(
            file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (rc != SQLITE_OK) {
            // A failed open can still leave a handle, which holds the message and has to be
            // closed; the text is copied out before the close. The handle is null only when SQLite
            // could not allocate it.
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("cannot open " + file + ": " + msg);
        }
        sqlite3_busy_timeout(db_, 5000);
        // The WAL mode is remembered in the file, but `synchronous` and `foreign_keys` belong to
        // the connection, so each new one sets them again.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    }
    ~Db() {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto& [sql, st] : statements_)
            sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw StoreError("SQLite: " + msg);
        }
    }

    // A prepared statement, kept per connection and reset for each use.
    class Stmt {
      public:
        Stmt(Db& db, sqlite3_stmt* st) : db_(db), st_(st) {}
        // Resetting ends the statement's read or write even when not every row was fetched, and
        // clearing the bindings keeps one call's values out of the next. Two live `Stmt` objects
        // for the same SQL on one connection would share and disturb one statement.
        ~Stmt() {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
        Stmt& bind(int i, const std::string& s) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so `s` may be a temporary. Parameters
            // count from 1, result columns from 0.
            sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Stmt& bind(int i, int64_t v) {
            sqlite3_bind_int64(st_, i, v);
            return *this;
        }
        // True when a row is ready to read, false when the statement has finished; anything else
        // throws. A write without RETURNING does its work in one call.
        bool step() {
            const int rc = sqlite3_step(st_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_.db_));
        }
        int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
        bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
        std::string text(int col) const {
            const auto* p = sqlite3_column_text(st_, col);
            // The length comes from SQLite and not from a terminator, so text with embedded zero
            // bytes comes back whole. NULL becomes an empty string; `optText` keeps the two apart.
            return p ? std::string(reinterpret_cast<const char*>(p),
                                   static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
                     : std::string();
        }
        std::optional<std::string> optText(int col) const {
            if (isNull(col)) return std::nullopt;
            return text(col);
        }

      private:
        Db& db_;
        sqlite3_stmt* st_;
    };

    Stmt prepare(const char* sql) {
        // The map compares pointers, not text, so `sql` must be a string literal or otherwise live
        // unchanged at its address as long as the connection. A buffer refilled with other SQL
        // would find the old statement.
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
                SQLITE_OK)
                throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_));
            it = statements_.emplace(sql, st).first;
        }
        return Stmt(*this, it->second);
    }

  private:
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> statements_;
};

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolling back when it throws.
template <class F>
auto transaction(Db& db, F&& body) {
    // IMMEDIATE takes the write lock at the start, so what the body reads cannot be changed by
    // another writer before the body writes. The body must return a value, and a normal return
    // commits even if it wrote nothing.
    db.exec("BEGIN IMMEDIATE");
    try {
        auto result = body();
        db.exec("COMMIT");
        return result;
    } catch (...) {
        // SQLite may already have rolled back by itself, which makes ROLLBACK fail; that error is
        // dropped so the caller sees the first one.
        try {
            db.exec("ROLLBACK");
        } catch (const StoreError&) {
        }
        throw;
    }
}

class SqliteStore : public Store {
  public:
    explicit SqliteStore(const std::string& file)
        : file_(file), pool_([file] { return std::make_unique<Db>(file); }) {
        auto db = pool_.borrow();
        // Both steps leave existing data alone: on reopening a file the tables stay, and the
        // counter goes on from its stored value, so new scores still rank behind older equal ones.
        db->exec(kSchema);
        db->exec("INSERT OR IGNORE INTO counters(name, value) VALUES('seq', 0)");
    }

    std::optional<PlayerRecord> login(const std::string& customHash, bool create,
                                      bool& created) override {
        created = false;
        auto db = pool_.borrow();
        // Known players return here without queueing for the write lock.
        if (auto p = byCustom(*db, customHash)) return p;
        if (!create) return std::nullopt;
        std::lock_guard write(writeMutex_);
        const std::string id = randomHex(8);
        // Only a clash on `custom_hash` is passed over; a clash on the random `id` is an error and
        // throws.
        auto st = db->prepare(
            "INSERT INTO players(id, custom_hash, created) VALUES(?1, ?2, unixepoch()) "
            "ON CONFLICT(custom_hash) DO NOTHING");
        st.bind(1, id).bind(2, customHash).step();
        // Another request may have created the same player a moment earlier.
        auto p = byCustom(*db, customHash);
        // If two requests race, the loser's insert does nothing and it reads back the winner's id,
        // which differs from its own, so just one of them reports a creation.
        created = p && p->playerId == id;
        return p;
    }

    std::optional<PlayerRecord> player(const std::string& playerId) override {
        auto db = pool_.borrow();
        auto st = db->prepare("SELECT id, display_name FROM players WHERE id = ?1");
        st.bind(1, playerId);
        if (!st.step()) return std::nullopt;
        return PlayerRecord{st.text(0), st.optText(1)};
    }

    void setDisplayName(const std::string& playerId, const std::string& name) override {
        auto db = pool_.borrow();
        std::lock_guard write(writeMutex_);
        db->prepare("UPDATE players SET display_name = ?2 WHERE id = ?1")
            .bind(1, playerId)
            .bind(2, name)
            .step();
        // Cached top lists carry display names, so a rename makes them out of date too.
        forgetTops();
    }

    void addSession(const std::string& ticketHash, const std::string& playerId,
                    int64_t expiresUnix) override {
        auto db = pool_.borrow();
        std::lock_guard write(writeMutex_);
        // Each new session first sweeps out the expired ones, so the table needs no separate
        // cleanup. A session with `expires` 1000 is refused by `session` at 1000 and becomes
        // eligible for deletion at 1001.
        db->prepare("DELETE FROM sessions WHERE expires < unixepoch()").step();
        db->prepare("INSERT INTO sessions(ticket_hash, player_id, expires) VALUES(?1, ?2, ?3)")
            .bind(1, ticketHash)
            .bind(2, playerId)
            .bind(3, expiresUnix)
            .step();
    }

    std::optional<SessionRecord> session(const std::string& ticketHash, int64_t nowUnix) override {
        auto db = pool_.borrow();
        auto st = db->prepare(
            "SELECT player_id, expires FROM sessions WHERE ticket_hash = ?1 AND expires > ?2");
        st.bind(1, ticketHash).bind(2, nowUnix);
        if (!st.step()) return std::nullopt;
        return SessionRecord{st.text(0), st.integer(1)};
    }

    // One instance owns the file, so its buckets live in memory.
    bool tokensInMemory() const override { return true; }

    bool takeToken(const std::string& bucket, double perSecond, double burst) override {
        using namespace std::chrono;
        // The steady clock is unaffected by changes to the system time, which would otherwise fill
        // or starve buckets.
        const double now = duration<double>(steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(bucketsMutex_);
        if (buckets_.size() > 100000) {
            // Forget clients that have been quiet long enough to have a full bucket again.
            std::erase_if(buckets_, [&](const auto& kv) {
                return kv.second.tokens + (now - kv.second.last) * perSecond >= burst;
            });
        }
        // A name not seen before starts with a full bucket.
        auto [it, fresh] = buckets_.try_emplace(bucket, Bucket{burst, now});
        Bucket& b = it->second;
        if (!fresh) {
            // Refills for the time passed, capped at `burst`: at 0.5 a second with burst 5, a
            // bucket holding 1 token has 3 after 4 s, and 5 after a minute.
            b.tokens = std::min(burst, b.tokens + (now - b.last) * perSecond);
            b.last = now;
        }
        // Fractions count towards later calls but buy nothing yet: 0.9 tokens is refused. With
        // `burst` below 1 no call succeeds.
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    }

    bool submit(const std::string& statistic, const std::string& playerId, int64_t value) override {
        auto db = pool_.borrow();
        std::unique_lock write(writeMutex_);
        const bool changed = transaction(*db, [&] {
            {
                // The inner scopes reset each statement before the COMMIT. The UPDATE below needs
                // this most: it is stepped once for its RETURNING row, and a write still in
                // progress would make the commit fail.
                auto st =
                    db->prepare("SELECT value FROM scores WHERE statistic = ?1 AND player_id = ?2");
                st.bind(1, statistic).bind(2, playerId);
                // An equal value is turned away as well, so the player keeps the earlier `seq` and
                // their place in the tie.
                if (st.step() && st.integer(0) >= value) return false;
            }
            int64_t seq = 0;
            {
                auto st = db->prepare(
                    "UPDATE counters SET value = value + 1 WHERE name = 'seq' RETURNING value");
                if (!st.step()) throw StoreError("SQLite: the sequence counter is missing");
                seq = st.integer(0);
            }
            db->prepare(
                  "INSERT INTO scores(statistic, player_id, value, seq) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(statistic, player_id) DO UPDATE SET value = excluded.value, "
                  "seq = excluded.seq")
                .bind(1, statistic)
                .bind(2, playerId)
                .bind(3, value)
                .bind(4, seq)
                .step();
            return true;
        });
        write.unlock();
        // Runs after the commit, so the next read finds the new score; a rejected value leaves the
        // cache as it was.
        if (changed) forgetTops();
        return changed;
    }

    std::vector<Entry> top(const std::string& statistic, int64_t start, int count) override {
        // This instance is the file's only writer, so its answers stay good until it writes.
        const std::string key =
            statistic + '\n' + std::to_string(start) + '\n' + std::to_string(count);
        {
            std::shared_lock lock(cacheMutex_);
            if (auto it = topCache_.find(key); it != topCache_.end()) return it->second;
        }
        std::vector<Entry> out = readTop(statistic, start, count);
        std::unique_lock lock(cacheMutex_);
        if (topCache_.size() > 1000) topCache_.clear();
        // If two threads missed on the same key, the first to arrive stays and the second insert
        // does nothing.
        topCache_.emplace(key, out);
        return out;
    }

    // Reads a page straight from the database, past the cache. Positions follow from the offset:
    // with `start` 10 the first row gets 10, the next 11. The join leaves out scores whose player
    // has no row.
    std::vector<Entry> readTop(const std::string& statistic, int64_t start, int count) {
        auto db = pool_.borrow();
        auto st = db->prepare(
            "SELECT s.player_id, p.display_name, s.value FROM scores s "
            "JOIN players p ON p.id = s.player_id WHERE s.statistic = ?1 "
            "ORDER BY s.value DESC, s.seq LIMIT ?2 OFFSET ?3");
        st.bind(1, statistic).bind(2, static_cast<int64_t>(count)).bind(3, start);
        std::vector<Entry> out;
        while (st.step())
            out.push_back({start + static_cast<int64_t>(out.size()), st.text(0), st.optText(1),
                           st.integer(2)});
        return out;
    }

    std::optional<int64_t> position(const std::string& statistic,
                                    const std::string& playerId) override {
        auto db = pool_.borrow();
        int64_t value = 0, seq = 0;
        {
            auto st = db->prepare(
                "SELECT value, seq FROM scores WHERE statistic = ?1 AND player_id = ?2");
            st.bind(1, statistic).bind(2, playerId);
            if (!st.step()) return std::nullopt;
            value = st.integer(0);
            seq = st.integer(1);
        }
        // Counts the rows ranked ahead, which is the 0-based position. With scores 50 (seq 3), 40
        // (seq 1) and 40 (seq 5), the last has one higher value and one earlier tie ahead of it,
        // so its position is 2.
        auto st = db->prepare(
            "SELECT COUNT(*) FROM scores WHERE statistic = ?1 AND "
            "(value > ?2 OR (value = ?2 AND seq < ?3))");
        st.bind(1, statistic).bind(2, value).bind(3, seq);
        st.step();
        return st.integer(0);
    }

  private:
    static std::optional<PlayerRecord> byCustom(Db& db, const std::string& customHash) {
        auto st = db.prepare("SELECT id, display_name FROM players WHERE custom_hash = ?1");
        st.bind(1, customHash);
        if (!st.step()) return std::nullopt;
        return PlayerRecord{st.text(0), st.optText(1)};
    }

    void forgetTops() {
        std::unique_lock lock(cacheMutex_);
        topCache_.clear();
    }

    std::string file_;
    Pool<Db> pool_;
    // Writers take turns here rather than in SQLite's busy wait, which sleeps.
    std::mutex writeMutex_;
    std::shared_mutex cacheMutex_;
    std::map<std::string, std::vector<Entry>> topCache_;
    struct Bucket {
        double tokens;
        // Steady-clock seconds at which `tokens` was last brought up to date.
        double last;
    };
    // Separate from `writeMutex_`, so taking a token does not wait for a database write.
    std::mutex bucketsMutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace

// The schema is set up before this returns, so a failure there reaches the caller as a
// `StoreError`.
std::unique_ptr<Store> openSqliteStore(const std::string& file) {
    return std::make_unique<SqliteStore>(file);
}

}  // namespace hv::server

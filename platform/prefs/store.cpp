#include "platform/prefs/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/core/aside.h"
#include "platform/core/log.h"

namespace hv {

namespace {

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A file that is there but whose header is not one SQLite reads and writes: the library would
// open it read-only or not at all, on every launch, and nothing would be saved again.
bool headerUnusable(const std::filesystem::path& file, std::string& reason) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) return false;  // missing or empty: SQLite makes a fresh store
    // A flush cut short leaves its journal: SQLite rolls the file back before anyone reads it.
    auto journal = file;
    journal += "-journal";
    if (std::filesystem::file_size(journal, ec) > 0 && !ec) return false;
    unsigned char h[100] = {};
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;  // unreadable: not ours to judge, the open reports it
    const std::size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) {
        reason = "not an SQLite file";
        return true;
    }
    if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2) {
        reason =
            "unknown file format version " + std::to_string(h[18]) + "/" + std::to_string(h[19]);
        return true;
    }
    return false;
}

}  // namespace

PrefStore::PrefStore(std::filesystem::path file) : file_(std::move(file)) {
    if (file_.empty()) return;
    std::string reason;
    OpenResult r = open(reason);
    if (r == OpenResult::Damaged) {
        closeDb();
        values_.clear();
        moveAside(reason);
        r = open(reason);
    }
    if (r != OpenResult::Ok) {
        closeDb();
        values_.clear();
        logError("the progress store " + file_.string() + " cannot be opened (" + reason +
                 "); progress will not be saved this time");
        return;
    }
    rememberFile();
}

PrefStore::~PrefStore() {
    if (!flush() && !lost_.empty()) {
        logError(lost_ + "; it still cannot be used, and " + std::to_string(dirty_) +
                 " value(s) kept in memory are lost with this game");
    }
    closeDb();
}

void PrefStore::rememberFile() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) {
        fileDev_ = static_cast<uint64_t>(st.st_dev);
        fileIno_ = static_cast<uint64_t>(st.st_ino);
    }
    const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : ".";
    if (::stat(dir.c_str(), &st) == 0) {
        folderDev_ = static_cast<uint64_t>(st.st_dev);
        folderIno_ = static_cast<uint64_t>(st.st_ino);
    }
}

std::string PrefStore::whatHappenedToTheFile() const {
    const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : ".";
    std::error_code ec;
    const auto folder = std::filesystem::symlink_status(dir, ec).type();
    if (folder == std::filesystem::file_type::not_found)
        return "the data folder " + dir.string() + " was deleted during the game";
    if (!std::filesystem::is_directory(dir, ec))
        return "the data folder " + dir.string() + " was replaced by a file during the game";
    // A folder of the same name that is not the one the store was opened in: the old one was
    // deleted and something has made a new one since.
    struct stat st {};
    if (folderIno_ != 0 && ::stat(dir.c_str(), &st) == 0 &&
        (static_cast<uint64_t>(st.st_dev) != folderDev_ ||
         static_cast<uint64_t>(st.st_ino) != folderIno_))
        return "the data folder " + dir.string() + " was deleted during the game";
    const bool there = std::filesystem::exists(file_, ec);
    if (ec)
        return "the progress store " + file_.string() + " cannot be reached (" + ec.message() + ")";
    if (!there) return "the progress store " + file_.string() + " was deleted during the game";
    return "the progress store " + file_.string() + " was replaced during the game";
}

bool PrefStore::fileStillUsable() {
    if (file_.empty() || (fileIno_ == 0 && lost_.empty())) return true;  // nothing to watch
    struct stat st {};
    if (lost_.empty() && ::stat(file_.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_dev) == fileDev_ &&
        static_cast<uint64_t>(st.st_ino) == fileIno_)
        return true;
    // The file the store wrote is gone from its place: every value held goes into a new one.
    const std::string what = lost_.empty() ? whatHappenedToTheFile() : lost_;
    closeDb();
    fileDev_ = fileIno_ = 0;
    for (auto& [key, e] : values_)
        e.dirty = true;
    dirty_ = values_.size();
    std::string why;
    const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : ".";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) why = "it cannot be made again: " + ec.message();
    }
    const bool folderThere = why.empty() && std::filesystem::is_directory(dir, ec);
    if (folderThere && claim_) why = claim_();
    std::string movedNote;
    if (folderThere && why.empty() && std::filesystem::exists(file_, ec)) {
        // A file put in the store's place is kept beside, not written over.
        const std::filesystem::path target = asideName(file_, "replaced");
        std::filesystem::rename(file_, target, ec);
        if (ec)
            why = "the file now in its place cannot be moved aside: " + ec.message();
        else
            movedNote = " (the file found in its place was moved to " + target.string() + ")";
    }
    if (folderThere && why.empty()) {
        std::string reason;
        if (open(reason) == OpenResult::Ok) {
            rememberFile();
            for (auto& [key, e] : values_)
                e.dirty = true;
            dirty_ = values_.size();
            if (lost_.empty())
                logError(what + movedNote +
                         "; the store was made again and every value kept in memory is saved "
                         "into it");
            else
                logWarn(file_.string() + " can be used again" + movedNote +
                        ": every value kept in memory is saved into it");
            lost_.clear();
            return true;
        }
        closeDb();
        why = reason;
    }
    if (lost_.empty()) {
        lost_ = what;
        logError(what + "; every value is kept in memory and saved as soon as it can be" +
                 (why.empty() ? std::string() : " (for now " + why + ")"));
    }
    return false;
}

void PrefStore::closeDb() {
    if (upsert_) sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

PrefStore::OpenResult PrefStore::open(std::string& reason) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (headerUnusable(file_, reason)) return OpenResult::Damaged;
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        return OpenResult::Failed;
    }
    sqlite3_busy_timeout(db_, 2000);
    // The file is outside input: its schema may not change what our statements do.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Anything but "the file is not a healthy store" (locked, no permission, disk full) must not
    // move the player's file aside.
    auto failure = [&]() {
        const int code = sqlite3_errcode(db_) & 0xff;
        reason = sqlite3_errmsg(db_);
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? OpenResult::Damaged
                                                               : OpenResult::Failed;
    };
    // A rollback journal with full syncs: a flush either lands whole or not at all, even when
    // the process is killed or the machine loses power in the middle of it.
    if (!exec(db_, "PRAGMA journal_mode=DELETE") || !exec(db_, "PRAGMA synchronous=FULL")) {
        return failure();
    }

    // The full check, not the quick one: a record of a few hundred keys takes well under a
    // millisecond, and only the full check sees rows missing from the key's index, where a
    // later write would add a second row for the key instead of replacing it.
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
        return failure();
    }
    const int rc0 = sqlite3_step(check);
    const bool healthy =
        rc0 == SQLITE_ROW &&
        std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (rc0 != SQLITE_ROW) return failure();
    if (!healthy) {
        reason = "integrity check failed";
        return OpenResult::Damaged;
    }

    if (!exec(db_,
              "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)")) {
        return failure();
    }
    // A "prefs" table must be ours: without the key as its primary key every flush would add a
    // row per key instead of replacing it.
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA table_info(prefs)", -1, &info, nullptr) != SQLITE_OK)
        return failure();
    int columns = 0;
    bool keyIsPrimary = false, hasValue = false;
    while (sqlite3_step(info) == SQLITE_ROW) {
        ++columns;
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
        const std::string_view col = name ? name : "";
        const int pk = sqlite3_column_int(info, 5);
        if (col == "key" && pk == 1) keyIsPrimary = true;
        if (col == "value" && pk == 0) hasValue = true;
    }
    sqlite3_finalize(info);
    if (columns != 2 || !keyIsPrimary || !hasValue) {
        reason = "its table is not the one this game writes";
        return OpenResult::Damaged;
    }
    // Nothing else belongs in the file: a trigger or view could undo or redirect our writes.
    sqlite3_stmt* extra = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT count(*) FROM sqlite_master WHERE NOT (type = 'table' AND "
                           "name = 'prefs') AND NOT (type = 'index' AND tbl_name = 'prefs' AND "
                           "name LIKE 'sqlite_autoindex_prefs_%')",
                           -1, &extra, nullptr) != SQLITE_OK) {
        return failure();
    }
    const bool foreign = sqlite3_step(extra) == SQLITE_ROW && sqlite3_column_int(extra, 0) > 0;
    sqlite3_finalize(extra);
    if (foreign) {
        reason = "it holds tables, views or triggers this game does not write";
        return OpenResult::Damaged;
    }
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, value FROM prefs", -1, &rows, nullptr) != SQLITE_OK) {
        // A "prefs" table of another shape: not a store this game wrote.
        reason = sqlite3_errmsg(db_);
        return OpenResult::Damaged;
    }
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
        const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
        if (!k) continue;
        const int type = sqlite3_column_type(rows, 1);
        if (type == SQLITE_INTEGER) {
            const sqlite3_int64 v = sqlite3_column_int64(rows, 1);
            if (v < std::numeric_limits<int32_t>::min() ||
                v > std::numeric_limits<int32_t>::max()) {
                logWarn(std::string("progress store: key '") + k +
                        "' holds an out-of-range value; ignored");
                continue;
            }
            values_[k] = Entry{static_cast<int32_t>(v), false};
        } else if (type == SQLITE_TEXT) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
            values_[k] = Entry{std::string(t ? t : "", sqlite3_column_bytes(rows, 1)), false};
        } else {
            logWarn(std::string("progress store: key '") + k +
                    "' holds neither an integer nor text; ignored");
        }
    }
    sqlite3_finalize(rows);
    if (rc != SQLITE_DONE) return failure();

    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)", -1,
                           &upsert_, nullptr) != SQLITE_OK) {
        return failure();
    }
    return OpenResult::Ok;
}

void PrefStore::moveAside(const std::string& reason) {
    const std::filesystem::path target = asideName(file_, "damaged");
    std::error_code ec;
    std::filesystem::rename(file_, target, ec);
    std::filesystem::path journal = file_;
    journal += "-journal";
    if (std::filesystem::exists(journal)) {
        std::filesystem::path tj = target;
        tj += "-journal";
        std::filesystem::rename(journal, tj, ec);
    }
    movedAside_ = target;
    // Reported once: through the log, whose errors also reach stderr.
    logError("the progress store " + file_.string() + " is damaged (" + reason +
             "); it was moved to " + target.string() + " and the game starts with an empty record");
}

int32_t PrefStore::getInt(std::string_view key, int32_t absent) const {
    auto it = values_.find(key);
    if (it == values_.end()) return absent;
    const int32_t* v = std::get_if<int32_t>(&it->second.value);
    return v ? *v : absent;
}

std::string_view PrefStore::getString(std::string_view key, std::string_view absent) const {
    auto it = values_.find(key);
    if (it == values_.end()) return absent;
    const std::string* v = std::get_if<std::string>(&it->second.value);
    return v ? std::string_view(*v) : absent;
}

bool PrefStore::hasKey(std::string_view key) const {
    return values_.find(key) != values_.end();
}

PrefStore::Entry* PrefStore::writable(std::string_view key, bool wantInt) {
    auto it = values_.find(key);
    if (it == values_.end()) {
        it = values_.emplace(std::string(key), Entry{}).first;
        if (!wantInt) it->second.value = std::string();
        return &it->second;
    }
    const bool isInt = std::holds_alternative<int32_t>(it->second.value);
    if (isInt != wantInt) {
        // A value of the wrong type (a damaged or hand-edited record) must not lock the player
        // out for good: reads of it give the default, and the first write replaces it.
        if (typeErrorsReported_.insert(std::string(key)).second) {
            logWarn("progress store: key '" + std::string(key) + "' held " +
                    (isInt ? "an integer" : "a string") + "; replaced by " +
                    (wantInt ? "an integer" : "a string"));
        }
        if (wantInt)
            it->second.value = int32_t{0};
        else
            it->second.value = std::string();
    }
    return &it->second;
}

void PrefStore::setInt(std::string_view key, int32_t value) {
    // Writing the value a key already holds changes nothing, so there is nothing to flush (some
    // behaviours write their state every frame).
    if (auto it = values_.find(key); it != values_.end()) {
        const int32_t* held = std::get_if<int32_t>(&it->second.value);
        if (held && *held == value) return;
    }
    Entry* e = writable(key, true);
    if (!e) return;
    std::get<int32_t>(e->value) = value;
    if (!e->dirty) {
        e->dirty = true;
        ++dirty_;
    }
}

void PrefStore::setString(std::string_view key, std::string_view value) {
    if (auto it = values_.find(key); it != values_.end()) {
        const std::string* held = std::get_if<std::string>(&it->second.value);
        if (held && *held == value) return;
    }
    Entry* e = writable(key, false);
    if (!e) return;
    std::get<std::string>(e->value).assign(value);
    if (!e->dirty) {
        e->dirty = true;
        ++dirty_;
    }
}

bool PrefStore::flush() {
    if (!fileStillUsable()) return false;
    if (dirty_ == 0) return true;
    if (!db_ || !upsert_) return false;
    if (!exec(db_, "BEGIN IMMEDIATE")) {
        logError(std::string("progress store: flush failed: ") + sqlite3_errmsg(db_));
        return false;
    }
    bool ok = true;
    for (auto& [key, e] : values_) {
        if (!e.dirty) continue;
        sqlite3_reset(upsert_);
        sqlite3_bind_text(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (const int32_t* v = std::get_if<int32_t>(&e.value)) {
            sqlite3_bind_int64(upsert_, 2, *v);
        } else {
            const std::string& s = std::get<std::string>(e.value);
            sqlite3_bind_text(upsert_, 2, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(upsert_) != SQLITE_DONE) {
            ok = false;
            break;
        }
    }
    sqlite3_reset(upsert_);
    sqlite3_clear_bindings(upsert_);
    if (ok && exec(db_, "COMMIT")) {
        for (auto& [key, e] : values_)
            e.dirty = false;
        dirty_ = 0;
        ++flushesWritten_;
        return true;
    }
    logError(std::string("progress store: flush failed: ") + sqlite3_errmsg(db_));
    exec(db_, "ROLLBACK");
    return false;
}

}  // namespace hv

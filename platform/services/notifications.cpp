#include "platform/services/notifications.h"

#include <sqlite3.h>

#include <cstdio>

#include "platform/services/clock.h"

namespace hv {

namespace {

// The slot is a function static, so it exists on first use whatever the order in which other
// globals are built. It holds a plain pointer and owns nothing.
LocalNotifications*& sharedSlot() {
    static LocalNotifications* slot = nullptr;
    return slot;
}

// AUTOINCREMENT keeps an id from being reused after its row is deleted, so an old id reads as
// Unknown and never as a newer notification. IF NOT EXISTS lets a reopened file keep its rows.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS channels(
  id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL, importance INTEGER NOT NULL,
  bypass_dnd INTEGER NOT NULL, show_badge INTEGER NOT NULL, lights INTEGER NOT NULL,
  vibration INTEGER NOT NULL, lock_screen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS notifications(
  id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, title TEXT NOT NULL,
  text TEXT NOT NULL, fire_time INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('scheduled', 'displayed')));
)sql";

// A statement for one call: bound, stepped, finalized.
struct Stmt {
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        // With no database, or when preparing fails, st stays null: the binds then do nothing, and
        // row() and done() return false.
        if (db) sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    }
    ~Stmt() { sqlite3_finalize(st); }
    Stmt& text(int i, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the step.
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& integer(int i, int64_t v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
    bool done() { return st && sqlite3_step(st) == SQLITE_DONE; }
    std::string col(int c) const {
        // SQLite's pointer is good only until the next step or finalize, hence the copy; a NULL
        // column reads as empty.
        const auto* p = sqlite3_column_text(st, c);
        return p ? reinterpret_cast<const char*>(p) : "";
    }
};

}  // namespace

namespace {
// Until the app hands one over: accepts everything, shows nothing, and answers like a service
// that keeps what it was given.
class UnsetNotifications : public LocalNotifications {
  public:
    void cancelAllDisplayedNotifications() override {}
    void registerNotificationChannel(const NotificationChannel&) override {}
    // Counts up from 1, so the ids look like those of a real store.
    int sendNotification(const Notification&, const std::string&) override { return ++sent_; }
    NotificationStatus checkScheduledNotificationStatus(int) override {
        return NotificationStatus::Scheduled;
    }
    void cancelAllNotifications() override {}

  private:
    int sent_ = 0;
};
}  // namespace

LocalNotifications& LocalNotifications::shared() {
    static UnsetNotifications none;
    LocalNotifications* s = sharedSlot();
    return s ? *s : none;
}

// The caller keeps ownership: the object must outlive its time in the slot, and is taken out by
// setting another or nullptr.
void LocalNotifications::setShared(LocalNotifications* n) {
    sharedSlot() = n;
}

// ---- desktop ----------------------------------------------------------------------------

SqliteNotifications::SqliteNotifications(const std::filesystem::path& file, Show show)
    : show_(show ? std::move(show) : Show(showDesktopNotification)) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so the message is read from it
        // first and the handle closed after.
        error_ = "cannot open " + file.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (!exec(kSchema)) {
        error_ = file.string() + ": " + sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

SqliteNotifications::~SqliteNotifications() {
    // Closing with a batch still open rolls its transaction back.
    sqlite3_close(db_);
}

bool SqliteNotifications::exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteNotifications::cancelAllDisplayedNotifications() {
    // The rows go entirely, so asking for the status of one of them afterwards gives Unknown, not
    // Delivered.
    exec("DELETE FROM notifications WHERE status = 'displayed'");
}

void SqliteNotifications::registerNotificationChannel(const NotificationChannel& c) {
    // The INSERT names no columns, so ?1 to ?9 must follow the order of the table. Registering an
    // id again updates its row in place. The enums are stored by position, so reordering their
    // values would change the meaning of files already written.
    Stmt(db_,
         "INSERT INTO channels VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO "
         "UPDATE SET name = ?2, description = ?3, importance = ?4, bypass_dnd = ?5, "
         "show_badge = ?6, lights = ?7, vibration = ?8, lock_screen = ?9")
        .text(1, c.id)
        .text(2, c.name)
        .text(3, c.description)
        .integer(4, static_cast<int>(c.importance))
        .integer(5, c.canBypassDnd)
        .integer(6, c.canShowBadge)
        .integer(7, c.enableLights)
        .integer(8, c.enableVibration)
        .integer(9, static_cast<int>(c.lockScreenVisibility))
        .done();
}

int SqliteNotifications::sendNotification(const Notification& n, const std::string& channelId) {
    // The lookup is a temporary, finalized before the insert begins. A closed database also ends
    // here, with -1.
    if (!Stmt(db_, "SELECT 1 FROM channels WHERE id = ?1").text(1, channelId).row()) return -1;
    Stmt st(db_,
            "INSERT INTO notifications(channel, title, text, fire_time, status) "
            "VALUES(?1, ?2, ?3, ?4, 'scheduled')");
    st.text(1, channelId)
        .text(2, n.title)
        .text(3, n.text)
        .integer(4, static_cast<int64_t>(n.fireTime));
    if (!st.done()) return -1;
    return static_cast<int>(sqlite3_last_insert_rowid(db_));
}

NotificationStatus SqliteNotifications::checkScheduledNotificationStatus(int id) {
    Stmt st(db_, "SELECT status FROM notifications WHERE id = ?1");
    st.integer(1, id);
    if (!st.row()) return NotificationStatus::Unknown;
    // The table's CHECK allows just two statuses, so anything other than 'scheduled' is
    // 'displayed'.
    return st.col(0) == "scheduled" ? NotificationStatus::Scheduled : NotificationStatus::Delivered;
}

void SqliteNotifications::cancelAllNotifications() {
    exec("DELETE FROM notifications");
}

void SqliteNotifications::beginBatch() {
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not midway through the batch. If it fails, batchOpen_ stays false and the writes commit one
    // by one.
    if (batchDepth_++ == 0) batchOpen_ = exec("BEGIN IMMEDIATE");
}

void SqliteNotifications::endBatch() {
    // Two nested begins take the depth to 2; the first end brings it to 1 and returns, the second
    // reaches 0 and commits. An end without a begin is ignored.
    if (batchDepth_ == 0 || --batchDepth_ > 0 || !batchOpen_) return;
    batchOpen_ = false;
    // A commit that cannot finish (the file locked past the busy timeout) leaves nothing half
    // written: the batch is rolled back, as each of its writes would have failed alone.
    if (!exec("COMMIT")) exec("ROLLBACK");
}

std::vector<SqliteNotifications::Pending> SqliteNotifications::pending() {
    std::vector<Pending> out;
    // Ties in fire time come out in the order they were sent, as ids only grow.
    Stmt st(db_,
            "SELECT id, channel, title, text, fire_time FROM notifications "
            "WHERE status = 'scheduled' ORDER BY fire_time, id");
    while (st.row())
        out.push_back({sqlite3_column_int(st.st, 0), st.col(1), st.col(2), st.col(3),
                       static_cast<uint64_t>(sqlite3_column_int64(st.st, 4))});
    return out;
}

int SqliteNotifications::deliverDue(uint64_t nowTicks) {
    int shown = 0;
    // pending() returns a finished copy, so the updates below do not disturb a query still being
    // read.
    for (const Pending& p : pending()) {
        // The list is sorted by time, so the first one in the future ends the work: with times
        // 100, 200 and 300 and nowTicks 200, two are shown.
        if (p.fireTime > nowTicks) break;
        if (!show_(p.title, p.text)) break;  // nobody to show it to: try again later
        Stmt(db_, "UPDATE notifications SET status = 'displayed' WHERE id = ?1")
            .integer(1, p.id)
            .done();
        ++shown;
    }
    return shown;
}

// ---- time text -------------------------------------------------------------------------------

std::string formatLocalTime(uint64_t ticks) {
    const LocalDateTime t = fromTicks(ticks);
    char buf[32];
    // Zero padding gives 19 characters for a four-digit year, the length parseLocalTime() insists
    // on.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// On false, ticks is left as it was.
bool parseLocalTime(const std::string& s, uint64_t& ticks) {
    // Exactly "YYYY-MM-DD HH:MM:SS", digits where digits belong.
    if (s.size() != 19) return false;
    const char* shape = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
    }
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    LocalDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), 0};
    // February allows 29 here; the leap test below then rejects it in common years. 2000-02-29
    // passes, 1900-02-29 does not.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days[t.month - 1] ||
        t.hour > 23 || t.minute > 59 || t.second > 59)
        return false;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.month == 2 && t.day == 29 && !leap) return false;
    ticks = toTicks(t);
    return true;
}

}  // namespace hv

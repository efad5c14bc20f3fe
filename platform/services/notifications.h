// The seam to a local-notification service: channels, scheduled notifications, their status.
// SqliteNotifications is the desktop implementation: it keeps channels and notifications (with
// their identifiers and statuses) in an SQLite file in the data directory and shows a due one
// through the desktop's notification service when one runs. The test double is in
// tests/doubles.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace hv {

enum class Importance { None, Low, Default, High };
enum class LockScreenVisibility { Secret, Private, Public };

struct NotificationChannel {
    std::string id, name, description;
    Importance importance = Importance::Default;
    bool canBypassDnd = false;
    bool canShowBadge = false;
    bool enableLights = false;
    bool enableVibration = false;
    std::vector<int64_t> vibrationPattern;
    LockScreenVisibility lockScreenVisibility = LockScreenVisibility::Private;
};

// Everything not set here is empty or off: no icons, no style, no group, no repeat.
struct Notification {
    std::string title;
    std::string text;
    uint64_t fireTime = 0;  // local time, 100-ns ticks from year 1 (platform/services/clock.h)
};

enum class NotificationStatus { Unknown, Scheduled, Delivered, Unavailable };

class LocalNotifications {
  public:
    virtual ~LocalNotifications() = default;
    virtual void cancelAllDisplayedNotifications() = 0;
    virtual void registerNotificationChannel(const NotificationChannel& channel) = 0;
    // The identifier of the scheduled notification; -1 when the channel is unknown.
    virtual int sendNotification(const Notification& n, const std::string& channelId) = 0;
    virtual NotificationStatus checkScheduledNotificationStatus(int id) = 0;
    virtual void cancelAllNotifications() = 0;
    // Calls between beginBatch() and endBatch() are kept together: a store on disk writes them
    // in one synced transaction instead of one each. Batches may nest; the outer one counts.
    virtual void beginBatch() {}
    virtual void endBatch() {}

    // The service the game uses; a recording one that keeps nothing unless the app installed
    // the desktop one.
    static LocalNotifications& shared();
    static void setShared(LocalNotifications* n);  // nullptr restores the default
};

class SqliteNotifications : public LocalNotifications {
  public:
    // Shows one notification; false when nobody could show it (no notification daemon).
    using Show = std::function<bool(const std::string& title, const std::string& text)>;
    struct Pending {
        int id;
        std::string channel, title, text;
        uint64_t fireTime;
    };

    // Opens (creating) `file`; `show` defaults to the desktop notification service.
    explicit SqliteNotifications(const std::filesystem::path& file, Show show = {});
    ~SqliteNotifications() override;
    SqliteNotifications(const SqliteNotifications&) = delete;
    SqliteNotifications& operator=(const SqliteNotifications&) = delete;
    // Empty when the file opened; else why it did not (every call then does nothing).
    const std::string& error() const { return error_; }

    void cancelAllDisplayedNotifications() override;
    void registerNotificationChannel(const NotificationChannel& channel) override;
    int sendNotification(const Notification& n, const std::string& channelId) override;
    NotificationStatus checkScheduledNotificationStatus(int id) override;
    void cancelAllNotifications() override;
    void beginBatch() override;
    void endBatch() override;

    // Scheduled notifications, soonest first.
    std::vector<Pending> pending();
    // Shows every scheduled notification due at `nowTicks`; a shown one becomes displayed,
    // one that nobody could show stays scheduled for the next try. Returns how many showed.
    int deliverDue(uint64_t nowTicks);

  private:
    bool exec(const char* sql);
    sqlite3* db_ = nullptr;
    std::string error_;
    Show show_;
    int batchDepth_ = 0;
    bool batchOpen_ = false;  // the outer batch's transaction began
};

// Shows a notification through the desktop notification service (libnotify); false when no
// notification daemon answers.
bool showDesktopNotification(const std::string& title, const std::string& text);

// "LastNotificationTime" and the like: one fixed text form, "2026-12-23 18:00:05", the same in
// every locale, read back to the second.
std::string formatLocalTime(uint64_t ticks);
bool parseLocalTime(const std::string& text, uint64_t& ticks);

}  // namespace hv

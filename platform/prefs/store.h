// The player's progress record: typed key-value preferences served from memory and made
// durable in an SQLite file by flush(), in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace hv {

class PrefStore {
  public:
    // Opens (or creates) the store at `file`. An empty path keeps the store in memory only.
    // A damaged file is moved aside (never deleted), reported once, and the store starts empty.
    explicit PrefStore(std::filesystem::path file);
    ~PrefStore();
    PrefStore(const PrefStore&) = delete;
    PrefStore& operator=(const PrefStore&) = delete;

    // Reads return `absent` when the key does not exist or holds the other type.
    int32_t getInt(std::string_view key, int32_t absent) const;
    // The view stays valid until the key is written again.
    std::string_view getString(std::string_view key, std::string_view absent) const;
    // A key keeps the type of its first write; a write of the other type is refused (logged).
    void setInt(std::string_view key, int32_t value);
    void setString(std::string_view key, std::string_view value);
    bool hasKey(std::string_view key) const;
    // Makes every write so far durable. Returns false (and keeps the writes pending) on failure.
    // When the store's file (or its whole folder) was deleted or replaced since it was opened,
    // the flush says so once and writes every value it holds into a new file in place of the
    // old one, making the folder again when it is gone; while that cannot be done (a file
    // stands where the folder was) the values stay in memory and each flush tries again.
    bool flush();
    // Asked before the store writes into a folder that was made again: empty to go ahead, or
    // the reason not to (another game took the new folder). The app takes its lock and reopens
    // its log here.
    void setFolderClaim(std::function<std::string()> claim) { claim_ = std::move(claim); }

    std::size_t size() const { return values_.size(); }
    std::size_t pendingWrites() const { return dirty_; }
    // Flushes that wrote something, since the store opened (the browser copies the file out
    // after each).
    uint64_t flushesWritten() const { return flushesWritten_; }
    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file was moved to (empty when none was found).
    const std::filesystem::path& movedAside() const { return movedAside_; }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct Entry {
        std::variant<int32_t, std::string> value;
        bool dirty = false;
    };

    enum class OpenResult { Ok, Damaged, Failed };
    // Whether the file at `file_` is still the one opened; if not, gets a new one ready, saying
    // what happened once. False while no file can be used.
    bool fileStillUsable();
    std::string whatHappenedToTheFile() const;
    void rememberFile();
    OpenResult open(std::string& reason);
    void moveAside(const std::string& reason);
    void closeDb();
    Entry* writable(std::string_view key, bool wantInt);

    std::filesystem::path file_;
    std::filesystem::path movedAside_;
    uint64_t fileDev_ = 0, fileIno_ = 0;      // the file opened (0, 0: none)
    uint64_t folderDev_ = 0, folderIno_ = 0;  // the folder it was opened in
    std::string lost_;                        // what happened to the file, while it is unusable
    std::function<std::string()> claim_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> values_;
    std::unordered_set<std::string, Hash, std::equal_to<>> typeErrorsReported_;
    uint64_t flushesWritten_ = 0;
    std::size_t dirty_ = 0;
};

}  // namespace hv

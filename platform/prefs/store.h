// The player's progress record: typed key-value preferences served from memory and made
// durable in an SQLite file by flush(), in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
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
    bool flush();

    std::size_t size() const { return values_.size(); }
    std::size_t pendingWrites() const { return dirty_; }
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
    OpenResult open(std::string& reason);
    void moveAside(const std::string& reason);
    void closeDb();
    Entry* writable(std::string_view key, bool wantInt);

    std::filesystem::path file_;
    std::filesystem::path movedAside_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> values_;
    std::unordered_set<std::string, Hash, std::equal_to<>> typeErrorsReported_;
    std::size_t dirty_ = 0;
};

}  // namespace hv

// The progress store on a real SQLite file in a temporary folder.
#include <gmock/gmock.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <thread>

#include "platform/prefs/store.h"
#include "tests/alloc_counter.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The order of directory entries is unspecified, so callers must not depend on it; subfolders are
// not entered.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        out.push_back(f.path());
    return out;
}

TEST(PrefStore, ReadsSeeWritesAtOnceAndAbsentKeysReadAsTheCallersDefault) {
    // Declared before the store so that it is destroyed after it, once the store has closed its
    // file.
    TempDir dir;
    PrefStore s(dir / "prefs.sqlite");
    EXPECT_EQ(s.getInt("levelsUnlocked", 1), 1);
    // Asking again with another default shows that the first default was not remembered as a
    // value.
    EXPECT_EQ(s.getInt("levelsUnlocked", 0), 0);
    EXPECT_EQ(s.getString("LastTimeClicked", ""), "");
    EXPECT_FALSE(s.hasKey("TotalCoins"));
    s.setInt("TotalCoins", 10);
    s.setString("LastTimeClicked", "638712345678901234");
    EXPECT_TRUE(s.hasKey("TotalCoins"));
    EXPECT_EQ(s.getInt("TotalCoins", 0), 10);
    EXPECT_EQ(s.getString("LastTimeClicked", ""), "638712345678901234");
    // Two keys were written; the reads of absent keys above must not have queued anything.
    EXPECT_EQ(s.pendingWrites(), 2u);
    // Keys are case-sensitive, and prefixes followed by different numbers are different keys.
    s.setInt("PanelShown_1", 1);
    EXPECT_EQ(s.getInt("PanelShown_10", 0), 0);
    EXPECT_EQ(s.getInt("totalcoins", -1), -1);
    // Extreme 32-bit values survive the round trip.
    s.setInt("min", INT32_MIN);
    s.setInt("max", INT32_MAX);
    ASSERT_TRUE(s.flush());
    // This opens the same file while the first store is still open, so what it reads can come only
    // from the flush.
    PrefStore again(dir / "prefs.sqlite");
    EXPECT_EQ(again.getInt("min", 0), INT32_MIN);
    EXPECT_EQ(again.getInt("max", 0), INT32_MAX);
    // Setting the value a key holds leaves nothing to flush (a sound switch written every
    // frame); a new value, or a key of the other type, does.
    again.setInt("max", INT32_MAX);
    again.setString("LastTimeClicked", "638712345678901234");
    EXPECT_EQ(again.pendingWrites(), 0u);
    again.setInt("max", 7);
    again.setString("max", "7");
    // Pending writes are counted by key, not by call: max was set twice, to an integer and then to
    // a string, and counts once.
    EXPECT_EQ(again.pendingWrites(), 1u);
    again.setInt("fresh", 0);
    EXPECT_EQ(again.pendingWrites(), 2u) << "an absent key is written even as 0";
}

TEST(PrefStore, ReadsAndRewritesOfExistingKeysDoNotAllocate) {
    TempDir dir;
    PrefStore s(dir / "prefs.sqlite");
    s.setInt("equipBall17", 1);
    s.setString("LastTimeClicked",
                "638712345678901234567890");  // longer than the small-string buffer
    // The count is taken after both keys exist, so the allocations that inserting them may need
    // are left out.
    const std::size_t before = hv::test::allocationCount();
    int sum = 0;
    for (int i = 0; i < 1000; ++i) {
        sum += s.getInt("equipBall17", 0) + s.hasKey("Music");
        // The value has 24 characters, so returning a copy of it would show up as an allocation on
        // each pass.
        sum += static_cast<int>(s.getString("LastTimeClicked", "").size());
        // Alternating 0 and 1 changes the value each time, starting from the 1 set above, so this
        // measures real rewrites and not the shortcut for an unchanged value.
        s.setInt("equipBall17", i & 1);
    }
    EXPECT_EQ(hv::test::allocationCount(), before);
    // Using the sum keeps the reads from being optimised away and shows that they found real
    // values.
    EXPECT_GT(sum, 0);
}

TEST(PrefStore, AKeyOfTheOtherTypeReadsAsTheDefaultAndAWriteReplacesIt) {
    auto e = makeEngine();  // quiet log
    TempDir dir;
    {
        // A record whose balance and first-visit flag were written as text.
        PrefStore s(dir / "prefs.sqlite");
        s.setString("TotalCoins", "lots");
        s.setString("firstland", "yes");
        s.flush();
    }
    {
        PrefStore s(dir / "prefs.sqlite");
        // The text is neither converted nor read as 0: the caller's 7 comes back.
        EXPECT_EQ(s.getInt("TotalCoins", 7), 7) << "a read of the other type sees no value";
        // The mismatched read above must leave the stored text untouched; only a write replaces
        // it.
        EXPECT_EQ(s.getString("TotalCoins", "absent"), "lots");
        s.setInt("TotalCoins", 30);
        // By now the key holds an integer, so this second write must not log the replacement
        // again.
        s.setInt("TotalCoins", 40);
        EXPECT_EQ(s.getInt("TotalCoins", 0), 40);
        EXPECT_EQ(s.getString("TotalCoins", "absent"), "absent");
        s.setInt("firstland", 1);
        EXPECT_TRUE(s.flush());
    }
    EXPECT_EQ(Log::get().count("key 'TotalCoins' held a string; replaced by an integer"), 1u)
        << "reported once per key";
    // A third store reads the file afresh, which shows that the integers replaced the text on disk
    // and not just in memory.
    PrefStore s(dir / "prefs.sqlite");
    EXPECT_EQ(s.getInt("TotalCoins", 0), 40) << "healed for good";
    EXPECT_EQ(s.getInt("firstland", 0), 1);
}

TEST(PrefStore, SurvivesAProcessRestartOnlyWithWhatWasFlushed) {
    TempDir dir;
    const auto file = dir / "prefs.sqlite";
    // The child is a separate process with its own memory, so the parent can learn its values only
    // from the file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PrefStore s(file);
        s.setInt("TotalCoins", 40);
        s.setString("LastNotificationTime", "12/23/2026 15:20:47");
        s.flush();
        s.setInt("Diamond", 3);  // never flushed: the process dies without its destructor
        // _exit runs no destructors, so neither the store nor the child's copy of the TempDir gets
        // to do any work on the way out.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // This tells a normal exit from death by a signal, so a crash in the child is not taken for
    // the intended ending.
    ASSERT_TRUE(WIFEXITED(status));
    PrefStore s(file);
    EXPECT_EQ(s.getInt("TotalCoins", 0), 40);
    EXPECT_EQ(s.getString("LastNotificationTime", ""), "12/23/2026 15:20:47");
    EXPECT_FALSE(s.hasKey("Diamond"));
}

TEST(PrefStore, EngineFlushesOnSceneLoadPauseAndQuit) {
    TempDir dir;
    const auto file = dir / "prefs.sqlite";
    {
        auto e = makeEngine(file);
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
        e->prefs().setInt("levelsUnlocked", 4);
        ASSERT_TRUE(e->loadScene(1));
        runFrames(*e, 1);
        // A temporary second store reads the disk, independent of the values the engine holds in
        // memory.
        EXPECT_EQ(PrefStore(file).getInt("levelsUnlocked", 0), 4);
        e->prefs().setInt("TotalCoins", 30);
        e->setPaused(true);
        // No frame runs between the pause and this check, so setPaused itself must have flushed.
        EXPECT_EQ(e->prefs().pendingWrites(), 0u);
        EXPECT_EQ(PrefStore(file).getInt("TotalCoins", 0), 30);
        e->setPaused(false);
        e->prefs().setInt("high", 9);
        e->shutdown();
        EXPECT_EQ(PrefStore(file).getInt("high", 0), 9);
    }
}

TEST(PrefStore, ADamagedFileIsMovedAsideReportedOnceAndTheGameStartsEmpty) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::filesystem::path& f) {
             // These 4096 bytes lack the SQLite header, so the file cannot be recognised as a
             // database at all.
             std::ofstream(f, std::ios::binary) << std::string(4096, 'x');
         }},
        {"pages overwritten",
         [](const std::filesystem::path& f) {
             {
                 PrefStore s(f);
                 for (int i = 0; i < 400; ++i)
                     s.setString(numbered("key", i), std::string(100, 'v'));
                 s.flush();
             }
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             // The 400 values take at least 40,000 bytes, so the junk from 4096 to 12288 lands
             // inside the file. The header at the start stays intact, and the damage shows only
             // once later pages are read.
             io.seekp(4096);
             const std::string junk(8192, '\x7f');
             io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"a foreign table",
         [](const std::filesystem::path& f) {
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             // A sound SQLite file whose table has the expected name but other columns, so
             // checking that the table exists is not enough.
             sqlite3_exec(db, "CREATE TABLE prefs (a, b, c)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a table without the key as its primary key",
         [](const std::filesystem::path& f) {
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             // Without a primary key the same key can appear twice, here as 3 and 4, and there is
             // no telling which one is the value.
             sqlite3_exec(db,
                          "CREATE TABLE prefs (key TEXT, value); "
                          "INSERT INTO prefs VALUES ('TotalCoins', 3), ('TotalCoins', 4)",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a trigger that undoes writes",
         [](const std::filesystem::path& f) {
             {
                 PrefStore s(f);
                 s.setInt("TotalCoins", 9);
             }
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             // File and columns are both sound here, but each insert empties the table, so a save
             // could seem to succeed and keep nothing.
             sqlite3_exec(db, "CREATE TRIGGER t AFTER INSERT ON prefs BEGIN DELETE FROM prefs; END",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a bad format byte",
         [](const std::filesystem::path& f) {
             {
                 PrefStore s(f);
                 s.setInt("TotalCoins", 9);
             }
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 18 lies in the SQLite header. With an unknown write version there and a
             // normal read version next to it, the rows can be read but not changed, so reading
             // alone would not reveal the problem.
             io.seekp(18);
             io.put('\x07');  // a write version no reader knows
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto e = makeEngine();  // quiet, fresh log lines
        const auto file = dir / "prefs.sqlite";
        c.damage(file);
        // Measured after the damage and before the store opens, so it is the size the file moved
        // aside must still have.
        const auto original = std::filesystem::file_size(file);
        {
            PrefStore s(file);
            // The store starts empty even in the cases where a value such as the 9 could still
            // have been read.
            EXPECT_EQ(s.size(), 0u);
            EXPECT_EQ(s.getInt("TotalCoins", 0), 0);
            ASSERT_FALSE(s.movedAside().empty());
            EXPECT_EQ(std::filesystem::file_size(s.movedAside()), original)
                << "kept whole, not deleted";
            s.setInt("TotalCoins", 5);
            EXPECT_TRUE(s.flush()) << "the fresh store works";
        }
        EXPECT_EQ(Log::get().count("is damaged"), 1u);
        EXPECT_EQ(PrefStore(file).getInt("TotalCoins", 0), 5);
        EXPECT_EQ(Log::get().count("is damaged"), 1u) << "a healthy file is not reported";
    }
}

TEST(PrefStore, AnUnwritableFolderIsReportedAndNothingIsMovedAside) {
    if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
    TempDir dir;
    // Read and execute without write let the folder be entered and listed, but no file can be
    // created in it.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto e = makeEngine();
    PrefStore s(dir / "prefs.sqlite");
    s.setInt("x", 1);
    EXPECT_FALSE(s.flush());
    EXPECT_EQ(s.getInt("x", 0), 1) << "the game goes on from memory";
    EXPECT_EQ(Log::get().count("cannot be opened"), 1u);
    // Write permission comes back so that the temporary folder can be cleaned up.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
}

// The data folder or the store file deleted or replaced while the game runs: said once, in
// those words, and every value held (flushed before or written since) is saved as soon as the
// folder can be used, into a folder made again when it is gone.
TEST(PrefStore, AVanishedFolderOrFileIsReportedOnceAndEveryValueSavedWhenItCanBe) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> damage;
        // DATA stands for the folder's real path, which is known only once the loop has made the
        // case's TempDir.
        const char* message;
        std::function<void(const fs::path& data)> mend;  // empty: saved at once
        const char* refusal = "";                        // the folder claim's answer at first
    };
    const Case cases[] = {
        {"folder deleted",
         [](const fs::path& d) { fs::remove_all(d); },
         "the data folder DATA was deleted during the game; the store was made again",
         {}},
        {"store deleted",
         [](const fs::path& d) { fs::remove(d / "prefs.sqlite"); },
         "the progress store DATA/prefs.sqlite was deleted during the game",
         {}},
        {"store replaced",
         [](const fs::path& d) {
             // Removing first makes the new file a different one under the same path, rather than
             // the store's own file with new contents.
             fs::remove(d / "prefs.sqlite");
             std::ofstream(d / "prefs.sqlite") << "someone else's file";
         },
         "was replaced during the game (the file found in its place was moved to DATA/"
         "prefs.sqlite.replaced-",
         {}},
        {"folder replaced by a file",
         [](const fs::path& d) {
             // With a plain file at the folder's path, the folder cannot be made again until mend
             // removes that file.
             fs::remove_all(d);
             std::ofstream(d) << "a file";
         },
         "the data folder DATA was replaced by a file during the game; every value is kept in "
         "memory and saved as soon as it can be",
         [](const fs::path& d) { fs::remove(d); }},
        {"folder taken by another game", [](const fs::path& d) { fs::remove_all(d); },
         "every value is kept in memory and saved as soon as it can be (for now another game "
         "holds it)",
         [](const fs::path&) {}, "another game holds it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto e = makeEngine();  // quiet, fresh log lines
        // A folder inside the TempDir, so a case can delete it whole and its parent remains for it
        // to be made in again.
        const fs::path data = dir / "data";
        std::string message = c.message;
        // The search restarts from the beginning after each replacement, so it ends only because
        // the real path does not contain DATA in capitals.
        for (std::size_t at; (at = message.find("DATA")) != std::string::npos;)
            message.replace(at, 4, data.string());
        std::string refusal = c.refusal;
        {
            PrefStore s(data / "prefs.sqlite");
            // The claim reads refusal by reference, so the loop can change the answer later. In
            // the last case it refuses from the start, yet the first flush must succeed: the
            // answer matters only once the folder has gone.
            s.setFolderClaim([&refusal] { return refusal; });
            s.setInt("TotalCoins", 40);
            s.setString("LastTimeClicked", "123");
            ASSERT_TRUE(s.flush());
            c.damage(data);
            // LastTimeClicked is not set again after the damage, so saving only the pending keys
            // would lose it; the store has to write everything it holds.
            s.setInt("TotalCoins", 50);
            s.setInt("high", 7);
            if (c.mend) {
                EXPECT_FALSE(s.flush());
                // A second failing flush checks that the message is not logged again at each
                // attempt.
                EXPECT_FALSE(s.flush());
                if (*c.refusal) {
                    // The path is free in this case, so only the refused claim keeps the store
                    // from making the folder again.
                    EXPECT_FALSE(fs::exists(data / "prefs.sqlite")) << "nothing written";
                }
                c.mend(data);
                // For the folder taken by another game this is the whole mending, as its mend
                // function does nothing.
                refusal.clear();
            }
            EXPECT_TRUE(s.flush());
            EXPECT_EQ(s.pendingWrites(), 0u);
        }
        EXPECT_EQ(Log::get().count(message), 1u) << Log::get().recent().back();
        // This counts every line with these words, so a second report in a different wording fails
        // as well.
        EXPECT_EQ(Log::get().count("during the game"), 1u) << "said once";
        if (c.mend) {
            EXPECT_EQ(Log::get().count("can be used again: every value kept in memory is saved"),
                      1u);
        }
        PrefStore reopened(data / "prefs.sqlite");
        EXPECT_EQ(reopened.getInt("TotalCoins", 0), 50);
        EXPECT_EQ(reopened.getInt("high", 0), 7);
        EXPECT_EQ(reopened.getString("LastTimeClicked", ""), "123") << "flushed before, kept";
    }
}

// A store flushed in a tight loop and killed at random moments must always reopen with one
// whole generation of values, never a mix and never damaged.
TEST(PrefStore, KilledDuringFlushesReopensWithOldOrNewValuesNeverDamaged) {
    TempDir dir;
    const auto file = dir / "prefs.sqlite";
    // Each flush carries 81 values: 40 integers, 40 strings and the generation.
    constexpr int kKeys = 40;
    std::mt19937 rng(12345);
    int previous = -1;
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PrefStore s(file);
            // The child goes on from the last saved generation, so the numbers only rise from
            // round to round.
            int gen = s.getInt("generation", 0);
            // The loop has no exit, so the child never reaches the parent's code below; only the
            // kill ends it.
            for (;;) {
                ++gen;
                s.setInt("generation", gen);
                for (int k = 0; k < kKeys; ++k) {
                    s.setInt(numbered("k", k), gen);
                    s.setString(numbered("s", k), numbered("gen-", gen));
                }
                s.flush();
            }
        }
        // The delay runs from 2 to just under 32 milliseconds, so the kill may come while the
        // store is being opened or in any part of a flush. The fixed seed repeats the delays, not
        // the exact point reached.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone, and its file locks with it, before the parent
        // opens the store.
        waitpid(child, &status, 0);

        auto e = makeEngine();  // fresh log to spot a damage report
        // This store closes at the end of the round, before the next fork, because a SQLite
        // connection must not be carried into a child process.
        PrefStore s(file);
        EXPECT_TRUE(s.movedAside().empty()) << "round " << round << ": store was damaged";
        const int gen = s.getInt("generation", 0);
        // Equality is allowed because a child may be killed before it completes a flush; starting
        // from -1 lets the first round pass with generation 0.
        EXPECT_GE(gen, previous) << "a flushed generation was lost";
        // Generation 0 means that nothing has been flushed yet, so there are no keys to compare.
        if (gen > 0) {
            for (int k = 0; k < kKeys; ++k) {
                // If the generation reads 7, each integer must be 7 and each string "gen-7"; a
                // flush applied in part would leave some of them at 6.
                ASSERT_EQ(s.getInt(numbered("k", k), -1), gen) << "round " << round;
                ASSERT_EQ(s.getString(numbered("s", k), ""), numbered("gen-", gen));
            }
        }
        previous = gen;
    }
    // Without this the test would pass even if each child died before saving anything.
    EXPECT_GT(previous, 0) << "no flush ever completed";
    // The child opens the store first in each round, so a file it had moved aside would not show
    // in the parent's movedAside(); searching the folder finds it.
    for (const auto& f : filesIn(dir.path()))
        EXPECT_THAT(f.string(), Not(HasSubstr("damaged")));
}

}  // namespace
}  // namespace hv::test

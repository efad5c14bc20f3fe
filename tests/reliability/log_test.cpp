// The log reaches its file: at once for warnings and errors, within a second otherwise, and on a
// crash; and a game asked to stop by a signal stops cleanly.
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "tests/support.h"

extern char** environ;

namespace hv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string slurp(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log's clock in this test: moved by hand.
std::chrono::steady_clock::time_point fakeNow;
std::chrono::steady_clock::time_point readFakeClock() {
    return fakeNow;
}

TEST(LogFile, WarningsGoThroughAtOnceAndOtherLinesWithinASecond) {
    using std::chrono::milliseconds;
    TempDir dir;
    resetProcessState();
    fakeNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    Log::get().setClock(&readFakeClock);
    Log::get().open(dir / "game.log");
    logInfo("first info");
    EXPECT_THAT(slurp(dir / "game.log"), Not(HasSubstr("first info"))) << "buffered";
    logWarn("a warning");
    EXPECT_THAT(slurp(dir / "game.log"), HasSubstr("first info\nwarning: a warning\n"));
    logInfo("second info");
    fakeNow += milliseconds(999);
    Log::get().flushIfDue();
    EXPECT_THAT(slurp(dir / "game.log"), Not(HasSubstr("second info"))) << "not yet a second";
    fakeNow += milliseconds(1);
    Log::get().flushIfDue();
    EXPECT_THAT(slurp(dir / "game.log"), HasSubstr("second info\n")) << "a second after the flush";
    // A line written a second or more after the last flush takes the buffer along itself.
    logInfo("third info");
    EXPECT_THAT(slurp(dir / "game.log"), Not(HasSubstr("third info")));
    fakeNow += milliseconds(1500);
    logInfo("fourth info");
    EXPECT_THAT(slurp(dir / "game.log"), HasSubstr("third info\nfourth info\n"));
    Log::get().close();
    Log::get().setClock(nullptr);
}

// The recent lines, oldest first: while the ring grows, once it has wrapped around (the last
// 20,000 lines), and after it is cleared part way through.
TEST(LogFile, TheRecentLinesAreTheLastOnesOldestFirst) {
    resetProcessState();
    const Log& log = Log::get();
    EXPECT_TRUE(log.recent().empty());
    for (int i = 0; i < 3; ++i)
        logInfo("line " + std::to_string(i));
    EXPECT_EQ(log.recent(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    for (int i = 3; i < 20005; ++i)
        logInfo("line " + std::to_string(i));
    std::vector<std::string> lines = log.recent();
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.front(), "line 5");
    EXPECT_EQ(lines.back(), "line 20004");
    EXPECT_EQ(lines[12345], "line 12350");
    Log::get().clearRecent();
    logWarn("after");
    EXPECT_EQ(log.recent(), (std::vector<std::string>{"warning: after"}));
    resetProcessState();
}

TEST(LogFile, AFatalSignalWritesTheBufferedLinesFirst) {
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        EXPECT_EXIT(
            {
                Log::get().setStderr(false);
                Log::get().open(dir / "game.log");
                installSignalHandlers();
                logInfo("the last words");
                if (sig == SIGABRT)
                    std::abort();
                else
                    std::raise(sig);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_THAT(slurp(dir / "game.log"), HasSubstr("the last words\n"));
    }
}

TEST(LogFile, SigtermAndSigintStopTheGameCleanlyWithItsProgressSaved) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const std::string data = (dir / "data").string();
        PrefStore(dir / "data/prefs.sqlite").setInt("TotalCoins", 25);
        std::vector<std::string> args = {HOOPVALE_BIN, "--headless", "--frames",
                                         "100000000",  "--data-dir", data};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, HOOPVALE_BIN, nullptr, nullptr, argv.data(), environ), 0);
        // The lock file names the game once it runs: its signal handlers are in place before it
        // takes the lock, so a signal from then on is a request to quit.
        for (int i = 0; i < 500 && slurp(dir / "data/hoopvale.lock").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(slurp(dir / "data/hoopvale.lock").empty()) << "the game did not start";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string log = slurp(dir / "data/hoopvale.log");
        EXPECT_THAT(log, HasSubstr("hoopvale starting"));
        EXPECT_THAT(log, HasSubstr("stopped by a signal; progress saved"));
        PrefStore store(dir / "data/prefs.sqlite");
        EXPECT_EQ(store.getInt("TotalCoins", 0), 25);
        EXPECT_TRUE(store.movedAside().empty()) << "closed cleanly, not damaged";
    }
}

}  // namespace
}  // namespace hv::test

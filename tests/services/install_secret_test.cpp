// The install secret, the player's identity on the leaderboard, in a real file: never replaced
// without a word, kept when it cannot be read, moved aside when damaged, made owner-only.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/services/device.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// 48 lowercase hex digits, the length and alphabet isNewSecret checks for, so a test can tell this
// secret from a freshly made one only by comparing the two.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads the bytes unchanged, so a CRLF or a missing line end shows up in comparisons. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file type bits and keeps the permissions. A failed stat gives 0, so a missing
// file cannot pass for an owner-only one.
unsigned modeOf(const fs::path& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The order of the result is whatever the directory gives, so callers assert that there is exactly
// one entry before they use the first.
std::vector<fs::path> movedAside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("install-secret.damaged-"))
            out.push_back(e.path());
    return out;
}

// Takes the bare secret: the file also holds a line end, which makes 49 bytes and fails the length
// check, so file contents must be cut to 48 first.
bool isNewSecret(const std::string& s) {
    return s.size() == 48 && s != kSecret &&
           s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstallSecret, NeverReplacedWithoutAWord) {
    // The unreadable row runs in a child; the binary's other tests may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum Outcome { Kept, Made, None };
    // The "a folder" row is picked out by its `what`, so that label must stay in step with the
    // setup below. Its text only marks that something exists, and its nonzero mode keeps it out of
    // the child process.
    struct Case {
        const char* what;
        std::optional<std::string> text;  // absent: no file
        unsigned mode;
        Outcome outcome;
        const char* problem;  // empty: nothing to report
    };
    std::string random48(48, '\0');
    // A fixed sequence (13, 110, 207, 48, ...) makes a failure repeatable. The length is that of a
    // real secret, so only the content can give the damage away.
    for (std::size_t i = 0; i < random48.size(); ++i)
        random48[i] = static_cast<char>((i * 97 + 13) % 256);
    const Case cases[] = {
        {"absent", std::nullopt, 0, Made, ""},
        {"healthy", kSecret + "\n", 0600, Kept, ""},
        {"CRLF", kSecret + "\r\n", 0600, Kept, ""},
        {"no line end", kSecret, 0600, Kept, ""},
        {"open to others", kSecret + "\n", 0644, Kept, "open to other users (mode 0644)"},
        {"empty", "", 0600, Made, "is damaged (it is empty); it was moved to "},
        {"48 random bytes", random48, 0600, Made, "is damaged (it holds"},
        {"too short", "abc123\n", 0600, Made, "is damaged (it holds 7 bytes"},
        {"unreadable", kSecret + "\n", 0000, None, "(Permission denied); it is kept as it is"},
        {"a folder", "folder", 0700, None, "(Is a directory); it is kept as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "install-secret";
        if (c.text && std::string(c.what) == "a folder") {
            fs::create_directory(file);
        } else if (c.text) {
            // The temporary stream is closed at the end of this statement, before the chmod; with
            // mode 0000 set first, a player other than root could not write the text.
            std::ofstream(file, std::ios::binary) << *c.text;
            ::chmod(file.c_str(), c.mode);
        }
        // A lambda, so that the same checks can run here or in a child process. A failed ASSERT
        // leaves only the lambda, and the loop goes on to the next row.
        auto check = [&] {
            const InstallSecret got = loadInstallSecret(file);
            if (*c.problem) {
                ASSERT_EQ(got.problems.size(), 1u);
                EXPECT_THAT(got.problems[0], HasSubstr(c.problem));
                EXPECT_THAT(got.problems[0], HasSubstr(file.string()));
            } else {
                EXPECT_TRUE(got.problems.empty()) << got.problems[0];
            }
            switch (c.outcome) {
                case Kept:
                    EXPECT_EQ(got.secret, kSecret);
                    EXPECT_EQ(slurp(file), *c.text) << "the file is left as it was";
                    break;
                case Made:
                    EXPECT_TRUE(isNewSecret(got.secret)) << got.secret;
                    EXPECT_EQ(slurp(file), got.secret + "\n");
                    break;
                case None:
                    EXPECT_EQ(got.secret, "") << "no identity this run";
                    break;
            }
            // The row that starts at 0644 must end at 0600 too, although its content stays. The
            // None rows are left out because their file or folder is to stay untouched.
            if (c.outcome != None) {
                EXPECT_EQ(modeOf(file), 0600u) << "owner-only";
            }
            const auto aside = movedAside(dir.path());
            // The absent row also makes a secret but has nothing to move, hence the test for text.
            if (c.text && c.outcome == Made) {
                ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept beside";
                EXPECT_EQ(slurp(aside[0]), *c.text);
                EXPECT_THAT(got.problems[0], HasSubstr(aside[0].string()));
            } else {
                EXPECT_TRUE(aside.empty());
            }
        };
        // Failures noted in the child do not reach this process, so its exit code carries them: 0
        // for none, 1 for some, 2 when the account could not be changed. The threadsafe style runs
        // the test again from its start in the child, so the count is compared around this one
        // check. The group is changed first, since after setuid the right to do so is gone.
        if (c.text && c.mode == 0000 && ::geteuid() == 0) {
            // Root reads any file: the player's own account (nobody, here) meets the refusal.
            EXPECT_EXIT(
                {
                    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
                    const auto* result =
                        ::testing::UnitTest::GetInstance()->current_test_info()->result();
                    const int before = result->total_part_count();
                    check();
                    std::_Exit(result->total_part_count() == before ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        } else {
            check();
        }
        if (c.outcome == None && fs::is_regular_file(file)) {
            EXPECT_EQ(slurp(file), *c.text) << "kept";
        }
    }
}

// The game itself: a damaged secret is named in its messages, and one it cannot read leaves the
// leaderboard off for the run instead of logging in as someone new.
TEST(InstallSecret, TheGameSaysWhatItFoundAndDoesNotLogInAsSomeoneNew) {
    TempDir dir;
    auto run = [&](const fs::path& data) {
        {
            // The inner block closes this store before the game opens the same file.
            PrefStore prefs(data / "prefs.sqlite");
            prefs.setInt("firstland", 1);
        }
        // Past the moment the start scene's login goes out.
        const std::string cmd = std::string(HOOPVALE_BIN) + " --headless --frames 90 --data-dir " +
                                data.string() + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 4096> buf;
        std::size_t n;
        // Reads to the end of the output before pclose, so the game cannot stall on a full pipe. A
        // failed popen skips the loop and counts as exit code -1 below.
        while (p && (n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        EXPECT_EQ(p ? WEXITSTATUS(pclose(p)) : -1, 0) << out;
        return out + slurp(data / "hoopvale.log");
    };
    fs::create_directories(dir / "damaged");
    // Two bytes, yet reported as empty: a line end alone holds no secret.
    std::ofstream(dir / "damaged/install-secret") << "\r\n";
    const std::string damaged = run(dir / "damaged");
    ASSERT_EQ(movedAside(dir / "damaged").size(), 1u);
    EXPECT_THAT(damaged, HasSubstr("is damaged (it is empty); it was moved to " +
                                   movedAside(dir / "damaged")[0].string()));
    EXPECT_TRUE(isNewSecret(slurp(dir / "damaged/install-secret").substr(0, 48)));

    // A folder in the file's place cannot be read as a file even by root, so no change of account
    // is needed here.
    fs::create_directories(dir / "unreadable/install-secret");
    const std::string unreadable = run(dir / "unreadable");
    EXPECT_THAT(unreadable, HasSubstr("it is kept as it is, and this run plays without an online"));
    EXPECT_THAT(unreadable, HasSubstr("Offline: no online identity this run"));
    EXPECT_FALSE(fs::exists(dir / "unreadable/leaderboard.sqlite")) << "no account was made";
    EXPECT_TRUE(fs::is_directory(dir / "unreadable/install-secret"));
}

}  // namespace
}  // namespace hv::test

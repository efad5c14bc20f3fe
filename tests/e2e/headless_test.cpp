// The game binary run headless, as a player's machine or CI would run it.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>

#include "app/instance_lock.h"
#include "platform/prefs/store.h"
#include "tests/support.h"

// POSIX leaves this declaration to the program. RunningGame passes it to posix_spawn so that the
// game inherits the test's environment.
extern char** environ;

namespace hv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
    // The exit code, or -1 when the command could not be started or did not exit normally.
    int code;
    std::string out;  // stdout and stderr
};

// Runs the game to its end and collects what it prints. The command passes through a shell, so
// args is split at spaces, and 2>&1 joins stderr to the same pipe.
Outcome run(const std::string& args) {
    const std::string cmd = std::string(HOOPVALE_BIN) + " " + args + " 2>&1";
    Outcome r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    // Reads until the pipe's end before pclose. Closing earlier could end the game with a broken
    // pipe while it is still writing.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int status = pclose(p);
    // pclose returns a wait status, not an exit code, so it has to be unpacked before it can be
    // compared with values such as 2 or 3.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A missing or malformed file makes parse throw, which fails the calling test.
nlohmann::json readJson(const std::filesystem::path& f) {
    std::ifstream in(f);
    return nlohmann::json::parse(in);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurpFile(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data folder of a player who has started a level before (so the start scene stays).
void returningPlayer(const std::filesystem::path& dataDir) {
    // The store is local, so it is gone when the function returns and the test does not hold it
    // while the game runs.
    PrefStore s(dataDir / "prefs.sqlite");
    s.setInt("firstland", 1);
}

TEST(Headless, StartSceneWritesANonBlankPngAndTheState) {
    TempDir dir;
    returningPlayer(dir / "data");
    // Frames are numbered from 0, so with 60 frames the shots 0 and 59 are the first and the last.
    // The state dump reports 60 because it gives the number of frames run.
    const std::string args = "--headless --frames 60 --screenshot " + (dir / "out").string() +
                             " --shots 0,59 --dump-state " + (dir / "out/state.json").string() +
                             " --data-dir " + (dir / "data").string();
    Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("60 frames headless; scene 0"));

    SDL_Surface* img = IMG_Load((dir / "out/frame_00059.png").c_str());
    ASSERT_NE(img, nullptr) << IMG_GetError();
    // Converting to a 32-bit format makes a pixel exactly one uint32_t, whatever layout the PNG
    // was decoded to.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_ABGR8888, 0);
    std::set<uint32_t> colours;
    const auto* px = static_cast<const uint32_t*>(rgba->pixels);
    // Samples every seventh pixel to keep the set cheap. At 540 by 960 that is 74058 of 518400
    // pixels, plenty to tell a drawn scene from a plain one.
    for (int i = 0; i < rgba->w * rgba->h; i += 7)
        colours.insert(px[i]);
    EXPECT_EQ(rgba->w, 540);
    EXPECT_EQ(rgba->h, 960);
    EXPECT_GT(colours.size(), 20u) << "the frame shows more than a cleared screen";
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(img);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/frame_00000.png"));

    const auto state = readJson(dir / "out/state.json");
    EXPECT_EQ(state["activeScene"]["index"], 0);
    EXPECT_EQ(state["timeScale"], 1.0);
    EXPECT_EQ(state["frame"], 60);
    // Becomes true if any text of any object is exactly the game's name, so the test does not
    // depend on which object shows it.
    bool title = false;
    for (const auto& o : state["objects"]) {
        for (const auto& t : o["texts"])
            title = title || t == "Hoopvale";
    }
    EXPECT_TRUE(title) << "the start scene shows the game's name";
    EXPECT_THAT(state["log"].dump(), HasSubstr("scene loaded: 0"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data/hoopvale.log"));
}

TEST(Headless, SandboxShotMovesTheBallAndPlaysBounce) {
    TempDir dir;
    const std::string script =
        std::string(HOOPVALE_CONTENT_DIR) + "/../docs/examples/sandbox-shot.json";
    Outcome r = run("--headless --scene Sandbox --input " + script + " --frames 180 --dump-state " +
                    (dir / "s.json").string() + " --data-dir " + (dir / "data").string());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto state = readJson(dir / "s.json");
    EXPECT_EQ(state["activeScene"]["index"], 100);
    const nlohmann::json* ball = nullptr;
    for (const auto& o : state["objects"]) {
        // The pointer refers into `state`, which is const and outlives it, so it stays valid for
        // the checks below.
        if (o["tag"] == "Player") ball = &o;
    }
    ASSERT_NE(ball, nullptr);
    // It starts on the floor at x 1.5; the shot throws it over to the left half of the court.
    EXPECT_LT((*ball)["position"][0].get<double>(), 0.0) << "the shot moved the ball";
    bool bounce = false, music = false;
    for (const auto& s : state["sounds"]) {
        // A bounce in frame 40 or earlier does not count, so a sound from before the shot cannot
        // satisfy the check.
        bounce = bounce || (s["clip"] == "Bounce" && s["frame"].get<int>() > 40);
        music = music || s["clip"] == "Music";
    }
    EXPECT_TRUE(bounce) << "a bounce after the shot";
    EXPECT_TRUE(music);
}

TEST(Headless, LevelOneClearsWithItsDocumentedScript) {
    TempDir dir;
    const std::string script = std::string(HOOPVALE_CONTENT_DIR) + "/../tests/replays/level1.json";
    Outcome r = run("--headless --scene 1 --input " + script + " --frames 300 --dump-state " +
                    (dir / "s.json").string() + " --data-dir " + (dir / "data").string());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto state = readJson(dir / "s.json");
    // A time scale of 0 means that game time has been halted by the end of the run, where the
    // start scene's dump shows 1.0.
    EXPECT_EQ(state["timeScale"], 0.0);
    EXPECT_THAT(state.dump(), HasSubstr("+ 10 coins"));
    EXPECT_THAT(state["log"].dump(), HasSubstr("nextlevel"));
}

TEST(Headless, ContestRoundWithTheScriptedBasketsEndsOnTheResultPanelWithTheCoinsPaid) {
    TempDir dir;
    const std::string script = std::string(HOOPVALE_CONTENT_DIR) + "/../docs/examples/endless.json";
    Outcome r = run("--headless --scene 47 --input " + script + " --frames 6000 --dump-state " +
                    (dir / "s.json").string() + " --data-dir " + (dir / "data").string());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto state = readJson(dir / "s.json");
    EXPECT_EQ(state["activeScene"]["index"], 47);
    EXPECT_EQ(state["timeScale"], 0.0);
    // Searches the objects alone, so a log line containing the same words cannot stand in for text
    // on the screen.
    const std::string all = state["objects"].dump();
    for (const char* text : {"Score: 2", "0:00", "+ 2 coins", "Your Score:  2", "High Score:  2"})
        EXPECT_THAT(all, HasSubstr(text));
    // Opened after the game has exited, so the values come from disk. The default of 0 differs
    // from the expected 2, which means a key that was never saved fails the test.
    PrefStore stored(dir / "data/prefs.sqlite");
    EXPECT_EQ(stored.getInt("TotalCoins", 0), 2);
    EXPECT_EQ(stored.getInt("high", 0), 2);
}

// Runs the game twice with the same options and compares the last of the 45 frames, number 44,
// byte for byte.
TEST(Headless, RunsAreIdentical) {
    TempDir dir;
    for (const char* name : {"a", "b"}) {
        // Each run has its own data folder. With a shared one, the second run would start from
        // whatever the first had saved.
        Outcome r = run("--headless --frames 45 --screenshot " + (dir / name).string() +
                        " --data-dir " + (dir / name / "data").string());
        ASSERT_EQ(r.code, 0) << r.out;
    }
    auto bytes = [](const std::filesystem::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(dir / "a/frame_00044.png"), bytes(dir / "b/frame_00044.png"));
}

// returningPlayer is deliberately not called. Without the stored firstland value the game moves
// from the start scene to scene 1 within these ten frames.
TEST(Headless, ANewPlayerLandsInLevelOneWithTheTutorial) {
    TempDir dir;
    Outcome r = run("--headless --frames 10 --dump-state " + (dir / "s.json").string() +
                    " --data-dir " + (dir / "data").string());
    ASSERT_EQ(r.code, 0) << r.out;
    const auto state = readJson(dir / "s.json");
    EXPECT_EQ(state["activeScene"]["index"], 1);
    bool panel = false;
    for (const auto& o : state["objects"])
        panel = panel || (o["name"] == "Tutorial Panel 0" && o["active"] == true);
    EXPECT_TRUE(panel) << "the first tutorial panel shows";
}

TEST(Headless, ABadPlayerSettingsFileIsReportedAndTheGameStartsWithTheDefaults) {
    TempDir dir;
    returningPlayer(dir / "data");
    // The data folder must exist before this line, since an output stream creates files but not
    // folders; returningPlayer has seen to that. 1e999 is valid JSON but far beyond the largest
    // double, about 1.8e308, and column 14 is where the number begins.
    std::ofstream(dir / "data/settings.json") << R"({"adAppKey": 1e999})";
    Outcome r = run("--headless --frames 5 --data-dir " + (dir / "data").string());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("settings.json: line 1, column 14: number overflow"));
    EXPECT_THAT(r.out, HasSubstr("the default settings are used"));
    EXPECT_THAT(r.out, HasSubstr("5 frames headless; scene 0"));
}

// The start scene's first frames go by without the network: its login waits a moment. The
// login to the game's own service (on 127.0.0.1) loads no HTTP library at all: libcurl, with
// the thirty-odd libraries under it, is for other services' addresses. Nor does the service it
// starts need a general crypto library (its random ids and hashes are the kernel's and its own).
TEST(Headless, TheFirstFramesLoadNoHttpLibraryAndTheLoginFollowsAMomentLater) {
    TempDir dir;
    returningPlayer(dir / "data");
    // What the dynamic loader reports it opened, on stderr.
    auto loaded = [&](int frames) {
        // Set in the test's own environment because the game inherits it through popen. It is
        // removed again after the run so that later runs do not print the loader's report.
        setenv("LD_DEBUG", "files", 1);
        Outcome r = run("--headless --frames " + std::to_string(frames) + " --data-dir " +
                        (dir / "data").string());
        unsetenv("LD_DEBUG");
        EXPECT_EQ(r.code, 0) << r.out;
        return r.out;
    };
    // The two runs fall on either side of the login: 30 frames end before it and 90 frames leave
    // time for it. The log must lack the service in the first case and show its success in the
    // second.
    const std::string early = loaded(30);
    // Shows that the report was captured. Without it, the checks for absent libraries would also
    // pass on output that has no report in it.
    EXPECT_THAT(early, HasSubstr("libSDL2")) << "the loader's report is there";
    EXPECT_THAT(early, Not(HasSubstr("libcurl")));
    EXPECT_THAT(early, Not(HasSubstr("libgnutls")));
    EXPECT_THAT(slurpFile(dir / "data/hoopvale.log"), Not(HasSubstr("leaderboard service")));
    const std::string later = loaded(90);
    EXPECT_THAT(later, Not(HasSubstr("libcurl")));
    EXPECT_THAT(later, Not(HasSubstr("libgnutls")));
    EXPECT_THAT(later, Not(HasSubstr("libcrypto")));
    EXPECT_THAT(later, Not(HasSubstr("libssl")));
    EXPECT_THAT(slurpFile(dir / "data/hoopvale.log"), HasSubstr("Successful"));
}

// The damaged key's name ends up in a log line and so in the state dump. The JSON library's
// default is to throw when it writes a string that is not UTF-8, so the dump has to cope with such
// bytes.
TEST(Headless, AStateDumpSurvivesLogLinesQuotingBytesThatAreNotUtf8) {
    TempDir dir;
    returningPlayer(dir / "data");
    {
        // Goes to SQLite directly to plant the odd row. The byte FF never occurs in UTF-8, and 41
        // is the letter A, so the key is one invalid byte followed by a readable one.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "data/prefs.sqlite").c_str(), &db);
        // A key of bytes that are not UTF-8 holding a blob: the store reports it by name.
        sqlite3_exec(db, "INSERT INTO prefs VALUES (CAST(X'FF41' AS TEXT), X'00')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    Outcome r = run("--headless --frames 3 --dump-state " + (dir / "s.json").string() +
                    " --data-dir " + (dir / "data").string());
    EXPECT_EQ(r.code, 0) << r.out;
    // Parsing the dump is part of the check: readJson would throw if the odd bytes had made it
    // invalid.
    EXPECT_THAT(readJson(dir / "s.json")["log"].dump(), HasSubstr("holds neither an integer"));
}

TEST(Headless, OneGameAtATimePerDataFolder) {
    TempDir dir;
    returningPlayer(dir / "data");
    {
        // The test process itself holds the folder here, in place of a first game. The inner block
        // ends that hold before the last run.
        InstanceLock first(dir / "data");
        ASSERT_TRUE(first.held()) << first.error();
        // Some kinds of file lock never conflict within a single process, so this case is checked
        // apart from the one with a second process.
        EXPECT_FALSE(InstanceLock(dir / "data").held()) << "refused in one process too";
        Outcome r = run("--headless --frames 5 --data-dir " + (dir / "data").string());
        // Exit code 3 stands for a folder in use and differs from the 2 given for command line
        // errors.
        EXPECT_EQ(r.code, 3) << r.out;
        EXPECT_THAT(r.out, HasSubstr("another Hoopvale is already running with the data folder"));
        EXPECT_THAT(run("--headless --frames 5 --data-dir " + (dir / "other").string()).code, 0)
            << "another folder is free";
    }
    Outcome r = run("--headless --frames 5 --data-dir " + (dir / "data").string());
    EXPECT_EQ(r.code, 0) << r.out << "the lock goes with its holder";
}

// A game running on its own at the start scene: started, then known to be past its start-up
// (the folder held, every store open, the first frame run) once its leaderboard has made its
// file in the folder (seen through inotify, so nothing waits on a clock).
class RunningGame {
  public:
    // Its stdout and stderr go to `output`.
    RunningGame(const std::filesystem::path& dataDir, const std::filesystem::path& output) {
        // The folder has to exist already, because inotify can watch only a path that is there.
        std::filesystem::create_directories(dataDir);
        const int watch = inotify_init1(IN_CLOEXEC);
        // The watch is set before the game is spawned. The other way round, the file could be
        // created before anyone was watching, and the wait would run to its limit.
        inotify_add_watch(watch, dataDir.c_str(), IN_CREATE);
        // The frame count is large enough that the game runs until it is stopped, yet still below
        // the option's maximum of 1000000000.
        std::vector<std::string> args = {HOOPVALE_BIN, "--headless", "--frames",
                                         "100000000",  "--data-dir", dataDir.string()};
        // Holds pointers into the strings of `args`, so that vector must stay unchanged until the
        // spawn. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Makes stderr a copy of stdout. The actions run in the order added, so this must follow
        // the one that opens the file, or stderr would go to the old stdout.
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawn(&pid_, HOOPVALE_BIN, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        // The buffer is read as inotify_event records, so it needs their alignment, which a plain
        // char array does not promise.
        alignas(inotify_event) char buf[4096];
        // The poll's limit only keeps a game that never starts from hanging the test.
        pollfd p{watch, POLLIN, 0};
        // Waits up to 60000 ms, one minute, for each batch of events. A timeout or an error ends
        // the loop with ready_ still false, and the tests assert ready() before going on.
        while (!ready_ && poll(&p, 1, 60000) == 1) {
            const ssize_t n = read(watch, buf, sizeof buf);
            for (ssize_t i = 0; i < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
                // An event without a name has len 0, so the length is checked before the name is
                // read.
                if (ev->len && std::string(ev->name) == "leaderboard.sqlite") ready_ = true;
                // Records vary in length: a fixed header, then len bytes of padded name. With a
                // 16-byte header and a len of 32, the next record starts 48 bytes further on.
                i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        close(watch);
    }
    // Ends the game even when a failed assertion leaves the test early. After an explicit stop()
    // this does nothing.
    ~RunningGame() { stop(); }
    bool ready() const { return ready_; }
    // Freezes the game until resume(), returning once it is stopped, so that a change made to
    // its files meanwhile is complete before the game can look at them.
    void freeze() {
        kill(pid_, SIGSTOP);
        int status = 0;
        // WUNTRACED makes waitpid return when the child is stopped, not only when it ends. The
        // child is not reaped here, so stop() can still wait for it.
        waitpid(pid_, &status, WUNTRACED);
    }
    void resume() { kill(pid_, SIGCONT); }
    // Asks the game to stop (as a desktop's logout does) and returns its exit code.
    int stop() {
        // Guards against a game that never started or has already been stopped. kill with pid 0
        // would signal the test's whole process group.
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Forgets the reaped process, so a second call cannot signal an unrelated process that has
        // been given the same number.
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

// Deleting the lock file lets another process create a new file under the same name. The second
// game must still be refused, so the hold cannot depend on that name alone.
TEST(Headless, TheDataFolderStaysLockedWhenItsLockFileIsDeleted) {
    TempDir dir;
    const auto data = dir / "data";
    returningPlayer(data);
    RunningGame first(data, dir / "first.txt");
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(std::filesystem::remove(data / "hoopvale.lock"));
    Outcome second = run("--headless --frames 5 --data-dir " + data.string());
    EXPECT_EQ(second.code, 3) << second.out;
    EXPECT_THAT(second.out, HasSubstr("another Hoopvale is already running with the data folder"));
    // The exit code 0 shows an orderly shutdown on SIGTERM, as a process killed by the signal
    // would give -1.
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(run("--headless --frames 5 --data-dir " + data.string()).code, 0)
        << "free once the holder has gone";
}

// The data folder deleted, or replaced by a file, under a running game: said in those words;
// a deleted folder is made again and holds the whole progress when the game stops, and a game
// that could not save never says it did.
TEST(Headless, ADataFolderGoneDuringTheGameIsSaidSoAndMadeAgain) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a file" : "deleted");
        TempDir dir;
        const auto data = dir / "data";
        returningPlayer(data);
        // The temporary store is closed at the end of the statement, before the game opens the
        // folder. The 25 coins are the progress that has to survive the deletion.
        PrefStore(data / "prefs.sqlite").setInt("TotalCoins", 25);
        // The output file lies beside the data folder and not inside it, so it is still there
        // after remove_all.
        RunningGame game(data, dir / "out.txt");
        ASSERT_TRUE(game.ready());
        // The game sees the folder only once it is wholly gone or replaced.
        game.freeze();
        std::filesystem::remove_all(data);
        if (replaced) std::ofstream(data) << "not a folder";
        // Must come before stop(). A frozen process does not act on SIGTERM until it is continued,
        // so stop() would wait for it without end.
        game.resume();
        EXPECT_EQ(game.stop(), 0);
        const std::string out = slurpFile(dir / "out.txt");
        if (replaced) {
            EXPECT_THAT(out, HasSubstr("the data folder " + data.string() +
                                       " was replaced by a file during the game"));
            EXPECT_THAT(out, HasSubstr("it still cannot be used, and"));
            EXPECT_THAT(out, HasSubstr("progress could not be saved"));
            EXPECT_THAT(out, Not(HasSubstr("progress saved")));
            EXPECT_EQ(slurpFile(data), "not a folder") << "the file is left alone";
            // The checks after this one read files inside the folder, and in this case the path is
            // a plain file.
            continue;
        }
        EXPECT_THAT(out, HasSubstr("the data folder " + data.string() +
                                   " was deleted during the game; the store was made again"));
        const std::string log = slurpFile(data / "hoopvale.log");
        EXPECT_THAT(log, HasSubstr("was deleted during the game")) << "the new folder's log";
        EXPECT_THAT(log, HasSubstr("stopped by a signal; progress saved"));
        // The old files were removed, so these values can have come only from what the running
        // game still held and wrote into the new store.
        PrefStore store(data / "prefs.sqlite");
        EXPECT_EQ(store.getInt("TotalCoins", 0), 25);
        EXPECT_EQ(store.getInt("firstland", 0), 1);
        EXPECT_FALSE(slurpFile(data / "hoopvale.lock").empty()) << "the new folder is held";
    }
}

TEST(Headless, CommandLineErrorsAreClearAndExitWithTwo) {
    TempDir dir;
    struct Case {
        std::string args;
        const char* message;
    };
    // The one event is a release with no press before it, so the file is valid JSON but an
    // impossible sequence of input.
    std::ofstream(dir / "bad_input.json") << R"({"events":[{"frame":3,"action":"release"}]})";
    // Each message is a part of the expected output. Numbers are tried on both sides of the range,
    // including one too big for 64 bits, and shot 10 is refused with 10 frames because those are
    // numbered 0 to 9.
    const Case cases[] = {
        {"--bogus", "--bogus"},
        {"--headless --frames 0", "--frames"},
        {"--headless --frames ten", "--frames"},
        {"--headless --frames 99999999999999999999",
         "--frames: expected a whole number from 1 to 1000000000, got '99999999999999999999'"},
        {"--headless --frames 1000000001", "from 1 to 1000000000"},
        {"--headless --frames -1", "from 1 to 1000000000"},
        {"--headless --frames 1e400", "from 1 to 1000000000"},
        {"--headless --shots 1,x --screenshot " + dir.path().string(), "'x' is not a frame number"},
        {"--headless --shots 5", "--shots needs --screenshot"},
        {"--headless --frames 10 --shots 10 --screenshot " + dir.path().string(), "never reached"},
        {"--headless --scene 77", "no scene '77'"},
        {"--headless --input " + (dir / "missing.json").string(), "--input"},
        {"--headless --input " + (dir / "bad_input.json").string(),
         "release while the pointer is up"},
        {"--headless --size 12by3", "--size"},
        {"--headless --set nosuchkey=1", "--set: unknown setting 'nosuchkey'"},
        {"--headless --set msToWait=5 --set adappkey=x", "unknown setting 'adappkey'"},
        {"--headless --set =1", "--set: expected KEY=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = run(c.args + " --data-dir " + (dir / "data").string());
        // Code 2 separates a mistake in the command line from a folder in use, which gives 3, and
        // from a missing display, which gives 1.
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.message));
    }
}

// Looks for the option names alone, so the help text can be reworded freely as long as these names
// stay in it.
TEST(Headless, HelpListsEveryOption) {
    Outcome r = run("--help");
    EXPECT_EQ(r.code, 0);
    for (const char* opt :
         {"--headless", "--scene", "--frames", "--input", "--screenshot", "--shots", "--data-dir",
          "--dump-state", "--content", "--font", "--size"}) {
        EXPECT_THAT(r.out, HasSubstr(opt));
    }
}

TEST(Headless, WindowWithoutADisplaySaysSoAndPointsToHeadless) {
    TempDir dir;
    // Leaves out --headless so that the game tries to open a window. The frame limit ends the run
    // on a machine where that works.
    Outcome r = run("--data-dir " + (dir / "data").string() + " --frames 5");
    // An empty DISPLAY counts as none, so the variable's content is tested as well as its
    // presence.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) GTEST_SKIP() << "a display is present";
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("--headless"));
}

}  // namespace
}  // namespace hv::test

// hoopvale-levelcheck: proves levels clearable, measures their first shots and how often a
// player with a human's aim (sigma 15 and 30 design px) clears each in one life.
//   hoopvale-levelcheck [--all | N...] [--jobs J] [--out DIR] [--content DIR] [--step S]
//                       [--quick] [--lives L] [--no-aim]
//   hoopvale-levelcheck --shared [N...] [--out DIR]   (from the recorded figures: the throws
//                                                     levels share, measuring nothing)
//   hoopvale-levelcheck --baskets B 47 [--out DIR]   (the contest: B baskets in a row, written
//                                                     as DIR/endless.json, docs/examples by
//                                                     default)
// Each level is checked in a process of its own, J at a time; the winning shots of each level
// are written as DIR/levelN.json (an input script for --input). Exit code 0 when every level
// was cleared within its shot limit, 1 otherwise, 2 for a bad command line.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "app/paths.h"
#include "tools/levelcheck.h"

namespace {

using nlohmann::json;

// Rounds to three decimals, halves away from zero: 0.12345 becomes 123.45, then 123, then 0.123.
// Grid offsets survive this, since the smallest step the command line allows is 0.02 and
// sharedThrows snaps each offset to its cell again.
double round3(double v) {
    return std::round(v * 1000) / 1000;
}

json aimJson(const hv::AimFigures& a) {
    json dead = json::array();
    for (hv::Vec2 p : a.deadPlaces)
        dead.push_back({round3(p.x), round3(p.y)});
    // Infinite when no life cleared the level. JSON has no number for that, so it goes out as
    // null, and livesOf in main turns the null back into infinity.
    const double lives = a.expectedLives();
    return {{"sigma", a.sigmaPx},
            {"lives", a.lives},
            {"clears", a.clears},
            {"clear", round3(a.clear())},
            {"low", round3(a.low())},
            {"high", round3(a.high())},
            {"expectedLives", std::isfinite(lives) ? json(round3(lives)) : json(nullptr)},
            {"deadSpots", a.deadSpots},
            {"longestWait", round3(a.longestWait)},
            {"waits", a.waits},
            {"longWaits", a.longWaits},
            {"deadPlaces", dead}};
}

// The form in which a child hands its report to the parent, which sees nothing else of it. The
// solution's offsets go out unrounded, because a slightly shifted shot may fly differently; the
// clearing and robust shots are only compared by grid cell, so they are rounded.
json toJson(const hv::LevelReport& r) {
    json shots = json::array();
    for (const hv::Shot& s : r.solution)
        shots.push_back({s.offset.x, s.offset.y, s.wait});
    json aim = json::array();
    for (const hv::AimFigures& a : r.aim)
        aim.push_back(aimJson(a));
    json clearing = json::array();
    for (hv::Vec2 c : r.clearingFirstShots)
        clearing.push_back({round3(c.x), round3(c.y)});
    // Three numbers per shot here against two in the clearing list. throwsOf reads the first two
    // of either, so the wait does it no harm.
    json robust = json::array();
    for (const hv::Shot& c : r.robustFirstShots)
        robust.push_back({round3(c.offset.x), round3(c.offset.y), c.wait});
    // These keys are a contract with main, reportShared and throwsOf. The launcher's spelling
    // matters: throwsOf compares with "drag-power" and takes anything else for a slingshot.
    return {{"index", r.index},
            {"launcher", r.launcher == hv::Launcher::Slingshot ? "slingshot" : "drag-power"},
            {"aim", aim},
            {"clearingFirstShots", clearing},
            {"robustFirstShots", robust},
            {"robustNeighbours", r.robustNeighbours},
            {"name", r.name},
            {"shotLimit", r.shotLimit},
            {"shotsNeeded", r.shotsNeeded},
            {"firstClear", r.firstClear},
            {"firstHazard", r.firstHazard},
            {"seconds", r.seconds},
            {"plays", r.plays},
            {"replay", r.replay},
            {"error", r.error},
            {"shots", shots}};
}

// A pipe may accept only part of a long message, so the rest is offered again from where the last
// write stopped. On an error it gives up silently; a result cut short has no closing newline, and
// the parent then records the level as failed.
void writeAll(int fd, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// One running child as the parent sees it: `fd` is the read end of its pipe, `buffer` holds what
// has arrived but is not yet a whole line, and the two counts come from its latest "P" line.
struct Job {
    int level = 0;
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
    int done = 0, planned = 0;
};

// Runs in the child: checks one level and reports progress and the result through `fd`.
[[noreturn]] void child(int level, const hv::CheckOptions& base, int fd) {
    hv::CheckOptions o = base;
    // Called from within the child's checks. The line must keep the shape "P done planned", which
    // the parent scans with sscanf.
    o.progress = [fd](int done, int planned) {
        writeAll(fd, "P " + std::to_string(done) + " " + std::to_string(planned) + "\n");
    };
    const hv::LevelReport r = hv::checkLevel(level, o);
    // dump() without an indent gives a single line and escapes newlines inside strings, so the one
    // newline added here reliably ends the message.
    writeAll(fd, "R " + toJson(r).dump() + "\n");
    close(fd);
    // Leaves without running exit handlers or flushing stdio, both of which belong to the parent
    // this process was forked from.
    _exit(0);
}

// Takes a share from 0 to 1 and pads it to line up in the table: 0.1234 gives " 12.3%", 1 gives
// "100.0%".
std::string percent(double share) {
    char b[16];
    std::snprintf(b, sizeof b, "%5.1f%%", share * 100);
    return b;
}

// Throws shared between levels, grouped by the levels they clear: those near a repeatable
// winning first shot (robustFirstShots in the figures), then, for information, every clearing grid
// shot with the knife-edge bank shots. Returns the throws that clear more than two levels robustly.
int reportShared(const std::vector<json>& figures, float step) {
    // Maps each set of levels to the number of throws that clear exactly that set and one sample
    // throw. The lists come out of a std::set, sorted, so equal sets give equal keys.
    auto groupsOf = [&](bool allClears) {
        std::vector<hv::LevelThrows> throws;
        for (const json& f : figures)
            throws.push_back(hv::throwsOf(f, allClears));
        std::map<std::vector<int>, std::pair<int, hv::Vec2>> groups;
        // 10 px at 96 px per unit is about 0.104 units. At a step of 0.1 a clearing shot thus
        // covers its own cell and the four beside it; the diagonal ones are 0.141 away and stay
        // out.
        for (const hv::SharedThrow& t : hv::sharedThrows(throws, step, 10, 96)) {
            auto& g = groups[t.levels];
            // A new group starts with a count of 0, so only its first throw becomes the sample;
            // later ones just raise the count.
            if (g.first++ == 0) g.second = t.offset;
        }
        return groups;
    };
    // One line on the groups of `which`; returns the throws that clear more than two levels.
    auto summary = [](const auto& groups, const char* which) {
        std::size_t widest = 0;
        int overTwo = 0;
        for (const auto& [set, g] : groups) {
            widest = std::max(widest, set.size());
            // Counts throws, not groups: a group of levels 3, 5 and 8 with four throws adds 4.
            if (set.size() > 2) overTwo += g.first;
        }
        std::printf(
            "%s that clear more than one level: %zu groups, at most %zu levels; %d "
            "throw(s) clear more than two\n",
            which, groups.size(), widest, overTwo);
        return overTwo;
    };
    const auto robust = groupsOf(false);
    const int robustOverTwo =
        summary(robust, "repeatable throws (within 10 px of a repeatable winning first shot)");
    for (const auto& [set, g] : robust) {
        std::string names;
        for (int l : set)
            names.append(" ").append(std::to_string(l));
        std::printf("  %4d throw(s) like (%.2f, %.2f) clear levels%s%s\n", g.first, g.second.x,
                    g.second.y, names.c_str(), set.size() > 2 ? "   <- more than two" : "");
    }
    summary(groupsOf(true), "for information, every clearing grid shot (knife edges included)");
    // The levels whose repeatable throws are their widest window, not shots that clear with all
    // four neighbours (the count those have in brackets), and figures that list none although
    // a first shot clears (recorded before the checker listed the widest window).
    std::string narrow, none;
    for (const json& f : figures) {
        // Recorded figures name the level "level", a result fresh from a child names it "index";
        // both kinds come through here.
        const std::string level = std::to_string(f.value("level", f.value("index", 0)));
        // Figures without the key count as -1, the same as a level no first shot clears, and so
        // stay off the narrow list.
        const int n = f.value("robustNeighbours", -1);
        const bool listed = !f.value("robustFirstShots", json::array()).empty();
        if (listed && n >= 0 && n < 4)
            narrow.append(" ").append(level).append(" (").append(std::to_string(n)).append(")");
        // Either sign will do: a one-shot solution can come from the finer search between grid
        // points, which leaves the grid's own list empty.
        const bool clears =
            f.value("shotsNeeded", 0) == 1 || !f.value("clearingFirstShots", json::array()).empty();
        // Figures written by main always carry robustNeighbours, so its absence marks the older
        // ones.
        if (!listed && clears && !f.contains("robustNeighbours")) none.append(" ").append(level);
    }
    if (!narrow.empty())
        std::printf(
            "levels whose repeatable throws are their widest window (clearing neighbours, of "
            "4):%s\n",
            narrow.c_str());
    if (!none.empty())
        std::printf(
            "levels whose first shot clears but whose figures list no repeatable throw "
            "(re-record them):%s\n",
            none.c_str());
    // Only the robust count goes back to the caller; the count over every clearing shot was just
    // printed.
    return robustOverTwo;
}

}  // namespace

// Runs one of three modes: --baskets comes before --shared, and that before checking levels. A
// check has two phases: a loop that forks children and gathers their results in whatever order
// they finish, then a pass over the levels in the order asked that prints the table and writes
// replays and figures.
int main(int argc, char** argv) {
    CLI::App app{"Proves levels clearable through the real engine and physics"};
    bool all = false;
    std::vector<int> levels;
    // hardware_concurrency() may return 0 when the count is unknown; no job could then ever start,
    // hence the floor of 1.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string out = HOOPVALE_REPLAY_DIR, content = HOOPVALE_CONTENT_DIR;
    float step = 0.1f;
    int baskets = 0, lives = 200;
    bool quick = false, noAim = false;
    app.add_flag("--all", all, "every built level of the scene table");
    app.add_option("--baskets", baskets, "search the endless contest for this many baskets")
        ->check(CLI::Range(1, 50));
    app.add_option("levels", levels, "build indices of the levels to check");
    app.add_option("--jobs,-j", jobs, "levels checked at once")->check(CLI::Range(1u, 256u));
    app.add_option("--out", out, "folder for the replays (empty: write none)");
    app.add_option("--content", content, "content folder");
    app.add_option("--step", step, "grid step of the first shots, world units")
        ->check(CLI::Range(0.02f, 1.0f));
    app.add_flag("--quick", quick,
                 "a quick measure (fewer lives, a smaller re-aim budget), as CI runs it");
    app.add_option("--lives", lives, "lives the aim model plays per level and sigma")
        ->check(CLI::Range(1, 100000));
    app.add_flag("--no-aim", noAim, "skip the aim model: shares and a solution only");
    bool shared = false;
    app.add_flag("--shared", shared,
                 "measure nothing: the throws the recorded figures (DIR/figures) share between "
                 "levels; exit code 1 when a throw clears more than two");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help through an exception too, and exit() returns 0 for it. Every other
        // parse error becomes 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Without --content the checker looks where the game does: an installed copy beside the
    // program first, then the source tree it was built from.
    const hv::ContentSearch found =
        hv::findContentDir(app.count("--content") ? content : std::string(), HOOPVALE_CONTENT_DIR);
    if (found.found.empty()) {
        std::fprintf(stderr, "hoopvale-levelcheck: %s\n", found.error().c_str());
        return 2;
    }
    content = found.found.string();
    // An installed checker has no source tree to keep replays in: it writes them here.
    if (!app.count("--out") && !std::filesystem::is_directory(out)) out = "replays";
    // The option accepts 1 to 50, so 0 can only mean it was not given.
    if (baskets > 0) {
        if (levels.size() != 1) {
            std::fprintf(stderr, "hoopvale-levelcheck: --baskets takes the contest's index\n");
            return 2;
        }
        const hv::ContestReport r = hv::findBaskets(content, levels[0], baskets, step);
        std::printf("contest %d: %d of %d basket(s)%s%s\n", levels[0], r.baskets, baskets,
                    r.error.empty() ? "" : ": ", r.error.c_str());
        // The waits between shots: after the baskets found, and after any first shot of a
        // coarse grid, as a player's misses and baskets come.
        int longest = 0;
        for (int w : r.waits)
            longest = std::max(longest, w);
        // Twice the step on both axes leaves about a quarter of the grid's shots.
        std::vector<int> waits = hv::contestWaits(content, levels[0], step * 2);
        std::sort(waits.begin(), waits.end());
        if (!waits.empty()) {
            // Picks a quantile from the sorted waits, rounding the index down, and turns frames
            // into seconds at 60 a second. With 12 waits, 0.5 gives index 5, 0.9 gives 9 and 1.0
            // the last, 11. The list must not be empty, or size() - 1 would wrap.
            const auto at = [&](double q) {
                return waits[static_cast<std::size_t>(q * static_cast<double>(waits.size() - 1))] /
                       60.0;
            };
            // 180 frames are 3 s.
            const auto over =
                std::count_if(waits.begin(), waits.end(), [](int w) { return w > 180; });
            std::printf(
                "waits between shots: after the baskets at most %.1f s; after %zu first "
                "shots median %.1f s, 90 %% %.1f s, longest %.1f s, %ld over 3 s\n",
                longest / 60.0, waits.size(), at(0.5), at(0.9), at(1.0), static_cast<long>(over));
        }
        // Returns before anything is written, so a search that falls short leaves an existing
        // endless.json as it was.
        if (r.baskets < baskets) return 1;
        // Replaces whatever `out` was set to above, including the "replays" fallback.
        if (!app.count("--out")) out = HOOPVALE_EXAMPLES_DIR;
        if (!out.empty()) {
            json replay = r.replay;
            replay["comment"] = "Scores " + std::to_string(r.baskets) +
                                " baskets in a row in the endless contest (--scene 47 --frames "
                                "6000 ends on the result panel); written by hoopvale-levelcheck "
                                "--baskets.";
            std::filesystem::create_directories(out);
            std::ofstream(std::filesystem::path(out) / "endless.json") << replay.dump(1) << '\n';
        }
        return 0;
    }
    if (all || shared) {
        // Levels named on the command line win; --all fills the list only when it is empty.
        if (levels.empty()) levels = hv::builtLevels(content);
    } else if (levels.empty()) {
        std::fprintf(stderr, "hoopvale-levelcheck: name levels or --all (see --help)\n");
        return 2;
    }
    if (shared) {
        std::vector<json> figures;
        for (int level : levels) {
            const auto file = std::filesystem::path(out) / "figures" /
                              ("level" + std::to_string(level) + ".json");
            std::ifstream in(file);
            // With exceptions off, broken JSON gives a discarded value and a missing file gives
            // null. Neither is an object, so the test below catches both.
            json f = in ? json::parse(in, nullptr, false) : json();
            if (!f.is_object()) {
                std::fprintf(stderr, "hoopvale-levelcheck: no figures in %s\n", file.c_str());
                return 2;
            }
            if (!f.value("robustFirstShots", json()).is_array())
                std::fprintf(stderr,
                             "hoopvale-levelcheck: %s has no robust shot list: re-record "
                             "it with hoopvale-levelcheck %d\n",
                             file.c_str(), level);
            figures.push_back(std::move(f));
        }
        // The count itself would not do as an exit code: the system keeps only its low 8 bits, and
        // 256 throws would read as success.
        return reportShared(figures, step) > 0 ? 1 : 0;
    }
    hv::CheckOptions o;
    o.contentDir = content;
    o.gridStep = step;
    // Applied before --lives, so that a number of lives given by hand overrides the quick one.
    if (quick) o = hv::quickOptions(o);
    if (app.count("--lives")) o.lives = lives;
    if (noAim) o.sigmas.clear();
    // Taken back from the options, so that the figures and the shared throws below use the step
    // the children measured with.
    step = o.gridStep;

    std::map<int, json> results;
    std::vector<Job> running;
    std::size_t next = 0;
    const bool tty = isatty(STDERR_FILENO);
    auto lastShown = std::chrono::steady_clock::now();
    // Builds a line such as "checked 2/5  L7 120/900  L9 75/900". On a terminal, \r and the erase
    // code overwrite the previous one.
    auto showProgress = [&] {
        std::string line =
            "checked " + std::to_string(results.size()) + "/" + std::to_string(levels.size());
        for (const Job& j : running) {
            line += "  L" + std::to_string(j.level) + " " + std::to_string(j.done) + "/" +
                    std::to_string(j.planned);
        }
        if (tty)
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    while (next < levels.size() || !running.empty()) {
        while (next < levels.size() && running.size() < jobs) {
            int p[2];
            if (pipe(p) != 0) return 1;
            // fork() copies unwritten stdio buffers along with everything else; emptying them
            // first leaves the child no text to print a second time.
            std::fflush(nullptr);
            const pid_t pid = fork();
            // child() never returns, so the new process cannot fall through into the parent's loop
            // and fork children of its own.
            if (pid == 0) {
                close(p[0]);
                child(levels[next], o, p[1]);
            }
            // The pipe reports its end only once every write end is closed. Left open here, this
            // copy would keep the read below from ever returning 0, and later children would
            // inherit it.
            close(p[1]);
            Job j;
            j.level = levels[next++];
            j.pid = pid;
            j.fd = p[0];
            running.push_back(std::move(j));
        }
        // Rebuilt every round, so that fds[i] belongs to running[i].
        std::vector<pollfd> fds;
        for (const Job& j : running)
            fds.push_back({j.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        bool changed = false;
        for (std::size_t i = 0; i < running.size(); ++i) {
            // POLLHUP counts as well: a child that has ended with nothing left to read may raise
            // only that.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            Job& j = running[i];
            char buf[65536];
            const ssize_t n = read(j.fd, buf, sizeof buf);
            if (n > 0) {
                j.buffer.append(buf, static_cast<std::size_t>(n));
                std::size_t nl;
                // A read can stop in the middle of a line or bring several at once. After "P 25
                // 900\nP 5" the first line is handled and "P 5" waits in the buffer for the rest.
                while ((nl = j.buffer.find('\n')) != std::string::npos) {
                    const std::string msg = j.buffer.substr(0, nl);
                    j.buffer.erase(0, nl + 1);
                    if (msg.rfind("P ", 0) == 0) {
                        std::sscanf(msg.c_str(), "P %d %d", &j.done, &j.planned);
                        changed = true;
                    } else if (msg.rfind("R ", 0) == 0) {
                        results[j.level] = json::parse(msg.substr(2), nullptr, false);
                    }
                }
                // The job is finished only when read() finds the end of the pipe; data still in it
                // comes out before that, so a result sent just before the exit is not lost.
                continue;
            }
            close(j.fd);
            int status = 0;
            // Collects the ended child so it does not linger as a zombie. Its status is not looked
            // at: whether a result line arrived is what counts.
            waitpid(j.pid, &status, 0);
            if (!results.count(j.level))
                results[j.level] = {{"index", j.level}, {"error", "the check process failed"}};
            // Both lists lose the same entry to stay in step, and `i` steps back so the job that
            // moved up is not skipped. At 0 the unsigned index wraps, and the loop's ++i brings it
            // back to 0.
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
            changed = true;
        }
        // On a terminal the line is redrawn in place; in a log, a line every few seconds.
        const auto now = std::chrono::steady_clock::now();
        if (changed && (tty || now - lastShown > std::chrono::seconds(5))) {
            showProgress();
            lastShown = now;
        }
    }
    if (tty) std::fprintf(stderr, "\r\033[K");

    std::printf("%-5s %-8s %5s %6s %7s %7s %-19s %-19s %7s %4s %5s %6s  %s\n", "level", "name",
                "limit", "needed", "1st-clr", "1st-haz", "clear s15 [95%]", "clear s30 [95%]",
                "lives15", "dead", "wait", "time", "result");
    int failed = 0;
    double lives15 = 0, lives30 = 0;
    std::vector<json> allFigures;
    for (int level : levels) {
        const json& r = results[level];
        const int needed = r.value("shotsNeeded", 0);
        const int limit = r.value("shotLimit", 0);
        // All three must hold: a solution was found (0 means none), it fits the limit, and no
        // error was reported. A child that died has only an error and fails here.
        const bool ok = needed > 0 && needed <= limit && r.value("error", "").empty();
        failed += !ok;
        char secs[16];
        std::snprintf(secs, sizeof secs, "%5.0fs", r.value("seconds", 0.0));
        const json aim = r.value("aim", json::array());
        // Cell k follows the order of the sigmas: 0 fills the s15 column, 1 the s30 one. A sigma
        // not measured shows as "-".
        auto aimCell = [&](std::size_t k) -> std::string {
            if (aim.size() <= k) return "-";
            char b[40];
            std::snprintf(b, sizeof b, "%5.1f%% [%4.1f-%5.1f]", aim[k].value("clear", 0.0) * 100,
                          aim[k].value("low", 0.0) * 100, aim[k].value("high", 0.0) * 100);
            return b;
        };
        // A null, or a sigma not measured, counts as infinity, so a single level that no life
        // cleared makes the whole sum infinite.
        auto livesOf = [&](std::size_t k) {
            if (aim.size() <= k || aim[k]["expectedLives"].is_null())
                return std::numeric_limits<double>::infinity();
            return aim[k].value("expectedLives", 0.0);
        };
        lives15 += livesOf(0);
        lives30 += livesOf(1);
        // Hides the option variable `lives` until the end of the loop body, which is why the
        // figures below take the number from o.lives.
        char lives[16];
        std::snprintf(lives, sizeof lives, "%7.2f", livesOf(0));
        const int dead = aim.empty() ? 0 : aim[0].value("deadSpots", 0);
        char wait[16];
        std::snprintf(wait, sizeof wait, "%4.1fs",
                      aim.empty() ? 0.0 : aim[0].value("longestWait", 0.0));
        std::printf(
            "%-5d %-8s %5d %6s %7s %7s %-19s %-19s %7s %4d %5s %6s  %s\n", level,
            r.value("name", std::string("?")).c_str(), limit,
            needed ? std::to_string(needed).c_str() : "-",
            percent(r.value("firstClear", 0.0)).c_str(),
            percent(r.value("firstHazard", 0.0)).c_str(), aimCell(0).c_str(), aimCell(1).c_str(),
            aim.empty() ? "-" : lives, dead, wait, secs,
            ok ? "cleared"
               : (r.value("error", "").empty() ? "NOT CLEARED" : r.value("error", "").c_str()));
        // Failed levels go in too; without any throws they add nothing to the shared groups.
        allFigures.push_back(r);
        // A replay already there that still clears the level stays: it may have been picked
        // by hand to be robust (a frame late, a fresh engine), which a search result need not be.
        const std::string file = "level" + std::to_string(level) + ".json";
        bool kept = false;
        if (ok && !out.empty() && std::filesystem::exists(std::filesystem::path(out) / file)) {
            std::string why;
            // An engine of its own for each replay, and the process-wide values put back, so the
            // replay of the level before cannot sway this one.
            auto fresh = hv::makeCheckEngine(content);
            hv::resetGameState();
            kept = hv::replayClears(*fresh, level, std::filesystem::path(out) / file, why);
        }
        if (kept) std::printf("      (the replay in %s still clears it: kept)\n", out.c_str());
        if (ok && !out.empty() && !kept) {
            std::filesystem::create_directories(out);
            json replay = r["replay"];
            // The headless runner plays it: --scene N --input FILE --frames F.
            replay["comment"] = "Clears level " + std::to_string(level) + " in " +
                                std::to_string(needed) + " shot(s), " +
                                replay.value("comment", std::string()) +
                                "; written by hoopvale-levelcheck.";
            std::ofstream(std::filesystem::path(out) / file) << replay.dump(1) << '\n';
        }
        // Written even when the old replay was kept, so the "shots" here are this search's
        // solution and may differ from the replay beside them.
        if (ok && !out.empty()) {
            // The level's figures, for the tests that watch the campaign's curve.
            json figures = {{"level", level},
                            {"name", r.value("name", "")},
                            {"shotLimit", limit},
                            {"shotsNeeded", needed},
                            {"gridStep", step},
                            {"firstClear", r.value("firstClear", 0.0)},
                            {"firstHazard", r.value("firstHazard", 0.0)},
                            {"launcher", r.value("launcher", "")},
                            {"robustFirstShots", r.value("robustFirstShots", json::array())},
                            {"robustNeighbours", r.value("robustNeighbours", -1)},
                            {"shots", r.value("shots", json::array())},
                            {"clearingFirstShots", r.value("clearingFirstShots", json::array())}};
            // With --no-aim the three aim keys are left out altogether instead of being written
            // empty.
            if (!aim.empty()) {
                figures["aim"] = aim;
                figures["aimLives"] = o.lives;
                figures["quick"] = quick;
            }
            std::filesystem::create_directories(std::filesystem::path(out) / "figures");
            std::ofstream(std::filesystem::path(out) / "figures" / file) << figures.dump(1) << '\n';
        }
    }
    // Without two sigmas the sums hold infinity from the missing cells, so the line is printed
    // only when both were measured.
    if (o.sigmas.size() >= 2) {
        std::printf("expected lives for these %zu levels: %.1f at sigma 15, %.1f at sigma 30\n",
                    levels.size(), lives15, lives30);
    }
    // Here the result is dropped: shared throws fail a --shared run, while a check fails only on
    // levels not cleared.
    reportShared(allFigures, step);
    return failed ? 1 : 0;
}

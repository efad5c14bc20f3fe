/*
 * Turns a contest round into a record that can be stored, submitted and played again.
 * RoundRecorder's calls follow one order: sceneReplaced notes the clock and clears the events,
 * inputReady collects pointer events by frame, beginRound settles the seed, draw takes numbers
 * from it and endRound completes the proof. The proof enters the queue before sendQueued submits
 * it, and the backend's answer decides whether it leaves. replayRound switches the recorder to
 * playback, restores the noted clock and feeds the events back, so recording and replay must count
 * frames alike.
 */
#include "game/contest/round.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "game/menus/buttons.h"
#include "game/progress/skins.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/prefs/store.h"
#include "platform/services/backend.h"
#include "platform/services/clock.h"

namespace hv {

using nlohmann::json;

namespace {

constexpr uint32_t kMaxFrames = 60 * 60 * 10;  // ten minutes: far beyond any round
// 14400 events, one for each frame of four minutes at 60 frames a second. inputReady takes no more
// once this count is reached, and decodeEvents refuses a text that goes beyond it.
constexpr std::size_t kMaxEvents = 60 * 60 * 4;
constexpr double kFrame = 1.0 / 60;

// Continues a running FNV-1a hash: h is the result so far, so pieces can be chained, and the first
// call passes the starting value. The xor has to come before the multiplication; swapping them
// gives different hashes for the same content.
uint64_t fnv1a(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(uint64_t v) {
    // Sixteen digits with leading zeros and the terminating null fill the 17 bytes exactly. The
    // fixed width lets recordingKey join two hashes without a separator.
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The shortest text that reads back as v ({fmt}: the browser's standard library has no
// floating-point to_chars).
void appendFloat(std::string& out, float v) {
    fmt::format_to(std::back_inserter(out), "{}", v);
}

// Reads a float written by appendFloat at p (strtof reads back the shortest text exactly; the
// browser's standard library has no floating-point from_chars). Returns the end of the number,
// or nullptr when there is none.
const char* parseFloat(const char* p, const char* end, float& v) {
    // strtof needs a terminated string, while the event text runs on after the number, so at most
    // 39 characters that can belong to a number are copied first. The character list also keeps
    // out nan, inf and hexadecimal forms, which strtof would accept.
    char b[40];
    std::size_t n = 0;
    while (p + n < end && n + 1 < sizeof b &&
           std::string_view("0123456789+-.eE").find(p[n]) != std::string_view::npos) {
        b[n] = p[n];
        ++n;
    }
    b[n] = '\0';
    char* stop = nullptr;
    v = std::strtof(b, &stop);
    if (stop == b) return nullptr;
    // The end follows what strtof used, not what was copied: for "1.5-2" all five characters are
    // in the buffer, but the result points at the minus sign.
    return p + (stop - b);
}

}  // namespace

std::string gameVersion(const std::filesystem::path& contentDir) {
    static std::mutex m;
    static std::map<std::filesystem::path, std::string> known;
    // The lock covers lookup, hashing and storing, so a second thread asking for the same folder
    // waits instead of hashing it again. Results stay for the life of the process, so files
    // changed later do not alter the version.
    std::lock_guard lock(m);
    if (auto it = known.find(contentDir); it != known.end()) return it->second;
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(contentDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), contentDir, ec));
    }
    // Directory listing order differs between systems; sorting the relative paths gives equal
    // folders equal hashes.
    std::sort(files.begin(), files.end());
    uint64_t h = 14695981039346656037ull;
    for (const fs::path& f : files) {
        h = fnv1a(h, f.generic_string());
        std::ifstream in(contentDir / f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size goes in ahead of the bytes so that the border between one file's content and
        // the next file's name is part of what is hashed.
        h = fnv1a(h, std::to_string(bytes.size()));
        h = fnv1a(h, bytes);
    }
    // The game's part: raise it whenever a change to the code plays rounds differently.
    return known[contentDir] = "game-1+content-" + hex(h);
}

// ---- the proof ---------------------------------------------------------------------------

std::string encodeEvents(const std::vector<RoundEvent>& events) {
    std::string out;
    uint32_t last = 0;
    for (const RoundEvent& ev : events) {
        if (!out.empty()) out += ';';
        // The difference is unsigned, so frames must not decrease from one event to the next. A
        // press at frame 120 and a move at frame 122 come out as 120p10.5,20.25;2m11.5,20.25.
        out += std::to_string(ev.frame - last);
        last = ev.frame;
        out += static_cast<char>(ev.kind);
        appendFloat(out, ev.x);
        out += ',';
        appendFloat(out, ev.y);
    }
    return out;
}

std::optional<std::vector<RoundEvent>> decodeEvents(const std::string& text, std::string& error) {
    std::vector<RoundEvent> out;
    const char* p = text.data();
    const char* end = p + text.size();
    uint32_t frame = 0;
    while (p < end) {
        RoundEvent ev;
        uint32_t delta = 0;
        auto r = std::from_chars(p, end, delta);
        // A count that ends the text is refused here, which makes reading the kind below valid.
        // Capping delta before it is added also keeps the sum from wrapping, since neither part
        // exceeds 36000.
        if (r.ec != std::errc() || r.ptr == end || delta > kMaxFrames) {
            error = "event " + std::to_string(out.size()) + ": a frame count is missing";
            return std::nullopt;
        }
        p = r.ptr;
        const char k = *p++;
        if (k != 'p' && k != 'm' && k != 'r') {
            error = "event " + std::to_string(out.size()) + ": the kind is p, m or r";
            return std::nullopt;
        }
        ev.kind = static_cast<RoundEvent::Kind>(k);
        const char* rx = parseFloat(p, end, ev.x);
        // y is read only after a comma. A failure in either number leaves p null, and the next
        // test catches that before p is used again.
        p = rx && rx < end && *rx == ',' ? parseFloat(rx + 1, end, ev.y) : nullptr;
        // Plain digits can still overflow: strtof turns 1e99 into infinity, which isfinite
        // refuses.
        if (!p || !std::isfinite(ev.x) || !std::isfinite(ev.y) || std::abs(ev.x) > 1e5f ||
            std::abs(ev.y) > 1e5f) {
            error = "event " + std::to_string(out.size()) + ": the position is x,y";
            return std::nullopt;
        }
        frame += delta;
        if (frame > kMaxFrames || out.size() >= kMaxEvents) {
            error = "the recording is longer than any round";
            return std::nullopt;
        }
        ev.frame = frame;
        out.push_back(ev);
        if (p < end) {
            if (*p != ';') {
                error = "event " + std::to_string(out.size() - 1) + ": ';' separates events";
                return std::nullopt;
            }
            ++p;
        }
    }
    return out;
}

// score, skin and playedUnix are signed here, while fromJson accepts only numbers held as
// unsigned. A proof therefore has to go through dumped and parsed text before it can be read back.
json RoundProof::toJson() const {
    return {{"roundId", roundId},
            {"offline", offline},
            {"seed", seed},
            {"version", version},
            {"skin", skin},
            {"start",
             {{"time", start.time},
              {"unscaledTime", start.unscaledTime},
              {"accumulator", start.accumulator},
              {"timeScale", start.timeScale},
              {"frameCount", start.frameCount}}},
            {"frames", frames},
            {"events", encodeEvents(events)},
            {"score", score},
            {"playedUnix", playedUnix}};
}

// Each field passes a helper that refuses a missing, mistyped or out-of-range value, and the first
// refusal sets error and ends the reading. An offline that is missing or no boolean counts as
// false. The version is limited in length but not compared with gameVersion here.
std::optional<RoundProof> RoundProof::fromJson(const json& j, std::string& error) {
    auto bad = [&](const char* what) {
        error = what;
        return std::nullopt;
    };
    if (!j.is_object()) return bad("a proof is a JSON object");
    RoundProof p;
    auto str = [&](const char* k, std::string& out, std::size_t max) {
        auto it = j.find(k);
        if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().size() > max)
            return false;
        out = it->get<std::string>();
        return true;
    };
    // The JSON parser stores a whole number without a minus sign as unsigned, so this one test
    // refuses -1, 2.5 and text alike.
    auto uint = [&](const json& o, const char* k, uint64_t max, uint64_t& out) {
        auto it = o.find(k);
        if (it == o.end() || !it->is_number_unsigned() || it->get<uint64_t>() > max) return false;
        out = it->get<uint64_t>();
        return true;
    };
    auto num = [&](const json& o, const char* k, double& out) {
        auto it = o.find(k);
        if (it == o.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
            std::abs(it->get<double>()) > 1e9)
            return false;
        out = it->get<double>();
        return true;
    };
    if (!str("roundId", p.roundId, 64) || p.roundId.empty())
        return bad("roundId must be text of 1-64 characters");
    if (!str("version", p.version, 128)) return bad("version must be text");
    auto off = j.find("offline");
    p.offline = off != j.end() && off->is_boolean() && off->get<bool>();
    uint64_t u = 0;
    if (!uint(j, "seed", UINT32_MAX, u)) return bad("seed must be a 32-bit whole number");
    p.seed = static_cast<uint32_t>(u);
    if (!uint(j, "skin", 19, u)) return bad("skin must be 0-19");
    p.skin = static_cast<int>(u);
    if (!uint(j, "frames", kMaxFrames, u)) return bad("frames is out of range");
    p.frames = static_cast<uint32_t>(u);
    if (!uint(j, "score", 100000, u)) return bad("score must be a whole number 0-100000");
    p.score = static_cast<int>(u);
    // Missing in a proof of a game that did not say when: as if played long ago.
    if (j.contains("playedUnix")) {
        if (!uint(j, "playedUnix", 1ull << 40, u)) return bad("playedUnix must be a time");
        p.playedUnix = static_cast<int64_t>(u);
    }
    auto st = j.find("start");
    if (st == j.end() || !st->is_object()) return bad("start must be an object");
    double ts = 0;
    // frameCount may reach 2 to the power 53, the range in which a double holds each whole number
    // exactly. ts is read as a double and range-checked before it is narrowed to float.
    if (!num(*st, "time", p.start.time) || !num(*st, "unscaledTime", p.start.unscaledTime) ||
        !num(*st, "accumulator", p.start.accumulator) || !num(*st, "timeScale", ts) ||
        !uint(*st, "frameCount", 1ull << 53, p.start.frameCount) || ts < 0 || ts > 1 ||
        p.start.accumulator < 0 || p.start.accumulator > 1)
        return bad("start holds time, unscaledTime, accumulator, timeScale and frameCount");
    p.start.timeScale = static_cast<float>(ts);
    std::string events;
    if (!str("events", events, 1 << 20)) return bad("events must be text");
    auto ev = decodeEvents(events, error);
    if (!ev) return std::nullopt;
    // Frames count from 0, so a round of 5400 frames can have events at 0 to 5399. decodeEvents
    // yields frames that never decrease, so testing the last one covers the rest.
    if (!ev->empty() && ev->back().frame >= p.frames) return bad("an event lies after the end");
    p.events = std::move(*ev);
    return p;
}

std::string recordingKey(const RoundProof& proof) {
    // The proof's text as this game writes it (one spelling of each number), without what
    // may change between two hand-ins of the same round.
    json j = proof.toJson();
    // The JSON object sorts its keys, so equal proofs give equal text. Version, skin, clock start
    // and frame count stay in and take part in the key.
    j.erase("roundId");
    j.erase("offline");
    j.erase("playedUnix");
    const std::string text = j.dump();
    // Two 64-bit FNV-1a hashes from different starting points.
    return hex(fnv1a(14695981039346656037ull, text)) + hex(fnv1a(0x6c62272e07bb0142ull, text));
}

int RoundRandom::below(int n) {
    // This consumes no number from the generator. Drawing one here would shift the later results
    // of the same seed.
    if (n <= 1) return 0;
    const uint32_t un = static_cast<uint32_t>(n);
    // For n = 4 the limit is 4294967292, so the top four values are drawn again and each remainder
    // keeps exactly 1073741823 values.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % un;  // no value more likely than another
    uint32_t v;
    do {
        v = static_cast<uint32_t>(gen_());
    } while (v >= limit);
    return static_cast<int>(v % un);
}

// ---- the queue ---------------------------------------------------------------------------

struct RoundQueue::Db {
    // Null means the queue lives in memory; the methods below branch on it.
    sqlite3* db = nullptr;
    std::vector<std::pair<int64_t, std::string>> memory;  // when no file could be opened
    int64_t next = 1;
    ~Db() {
        if (db) sqlite3_close(db);
    }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == 0; }
};

// An empty path selects the memory queue without a warning. A file that cannot be opened or given
// its table ends in the same state, with a warning.
RoundQueue::RoundQueue(const std::filesystem::path& file) : db_(std::make_unique<Db>()) {
    if (file.empty()) return;
    if (sqlite3_open(file.string().c_str(), &db_->db) != SQLITE_OK ||
        !db_->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS proofs("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, proof TEXT NOT NULL)")) {
        logWarn("rounds: cannot open " + file.string() + ": " +
                (db_->db ? sqlite3_errmsg(db_->db) : "out of memory") +
                "; unsent rounds are kept only while the game runs");
        // SQLite usually hands back a handle even when opening fails, and that handle must still
        // be closed. Setting it to null then switches the queue to memory.
        if (db_->db) sqlite3_close(db_->db);
        db_->db = nullptr;
    }
}

RoundQueue::~RoundQueue() = default;

void RoundQueue::add(const RoundProof& proof) {
    const std::string text = proof.toJson().dump();
    if (!db_->db) {
        db_->memory.emplace_back(db_->next++, text);
        return;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_->db, "INSERT INTO proofs(proof) VALUES(?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
        logWarn(std::string("rounds: cannot keep a round: ") + sqlite3_errmsg(db_->db));
        // Rows in the table get positive ids, so an entry kept beside a working database takes a
        // negative one. Otherwise remove could delete a different round with the same number.
        db_->memory.emplace_back(-(db_->next++), text);
    }
    sqlite3_finalize(st);
}

std::vector<std::pair<int64_t, std::string>> RoundQueue::pending() {
    // The result is a copy, so entries can be removed while a caller still walks the list, as the
    // answers in sendQueued do.
    std::vector<std::pair<int64_t, std::string>> out = db_->memory;
    if (!db_->db) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_->db, "SELECT id, proof FROM proofs ORDER BY id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(sqlite3_column_int64(st, 0),
                         reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return out;
}

void RoundQueue::remove(int64_t id) {
    // Both places are searched because an id does not say where its entry lives; an unknown id
    // changes nothing.
    std::erase_if(db_->memory, [id](const auto& p) { return p.first == id; });
    if (!db_->db) return;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_->db, "DELETE FROM proofs WHERE id = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

RoundQueue& roundQueue(Engine& e) {
    static std::map<std::filesystem::path, std::unique_ptr<RoundQueue>> queues;
    const std::filesystem::path& prefs = e.config().prefsFile;
    const std::filesystem::path file =
        prefs.empty() ? prefs : prefs.parent_path() / "rounds.sqlite";
    // Engines whose stores lie in the same folder share one queue, and those without a store file
    // share the memory queue under the empty path. Entries are not erased here, so the reference
    // stays valid for callbacks that answer later.
    auto& q = queues[file];
    if (!q) q = std::make_unique<RoundQueue>(file);
    return *q;
}

// ---- recording ----------------------------------------------------------------------------

void RoundRecorder::sceneReplaced(Engine& e) {
    // Where the clock stands as the new scene takes over; a contest's first frame is the next.
    armed_ = {e.time.time, e.time.unscaledTime, e.time.accumulator, e.time.timeScale,
              e.time.frameCount};
    armedFrame_ = e.time.frameCount;
    // Clearing keeps the capacity reserved by the constructor.
    events_.clear();
    wasHeld_ = false;
    active_ = false;
}

void RoundRecorder::beginRound(Engine& e) {
    active_ = true;
    drawn_ = false;
    proof_ = {};
    // Relies on sceneReplaced having run for this scene: armed_ holds the clock from before the
    // first frame.
    proof_.start = armed_;
    proof_.skin = equippedSkin(e.prefs());
    // Playback takes its seed from playBack and returns before the backend is asked, so no ticket
    // can replace that seed.
    if (replaying_) {
        proof_.seed = replaySeed_;
        random_.seed(proof_.seed);
        return;
    }
    proof_.version = gameVersion(e.config().contentDir);
    // Played with a seed of our own until the service hands one out; its answer counts only
    // while no hoop has been drawn yet, else the round stays one played offline.
    proof_.offline = true;
    proof_.seed = static_cast<uint32_t>(Random::shared().range(0, 0x7fffffff));
    proof_.roundId = "local-" + std::to_string(proof_.seed) + "-" +
                     std::to_string(Random::shared().range(0, 0x7fffffff));
    random_.seed(proof_.seed);
    // The answer may arrive after the recorder is gone. The callback holds only a weak reference
    // to alive_ and tests it before touching a member through this.
    std::weak_ptr<bool> alive = alive_;
    GameBackend::shared().startRound(
        [this, alive](const RoundTicket& t) {
            if (alive.expired() || !active_ || drawn_) return;
            proof_.roundId = t.roundId;
            proof_.seed = t.seed;
            proof_.offline = false;
            random_.seed(t.seed);
        },
        [](const BackendError& err) { logInfo("round played offline: " + err.report()); });
}

int RoundRecorder::draw(int n) {
    // From here on the seed is fixed: a ticket arriving later is ignored, because a hoop already
    // drawn from the old seed could not be reproduced from the new one.
    drawn_ = true;
    return random_.below(n);
}

void RoundRecorder::inputReady(Engine& e) {
    const Pointer& p = e.input.pointer;
    // With armedFrame_ at 500, the first frame has count 501 and becomes 0, the number at which
    // replayRound's loop starts.
    const uint32_t frame = static_cast<uint32_t>(e.time.frameCount - armedFrame_ - 1);
    if (events_.size() >= kMaxEvents) return;
    auto add = [&](RoundEvent::Kind k) {
        events_.push_back({frame, k, p.screen.x, p.screen.y});
        lastX_ = p.screen.x;
        lastY_ = p.screen.y;
    };
    // The order press, move, release matters when one frame holds several changes: a quick tap
    // gives a press and a release with the same frame number. A pointer held still adds nothing,
    // since moves are compared with the last recorded position.
    if (p.down && !wasHeld_) add(RoundEvent::Press);
    if (p.held && !p.down && (p.screen.x != lastX_ || p.screen.y != lastY_)) add(RoundEvent::Move);
    if (p.up && (wasHeld_ || p.down)) add(RoundEvent::Release);
    wasHeld_ = p.held;
}

void RoundRecorder::endRound(Engine& e, int score) {
    if (!active_) return;
    active_ = false;
    proof_.score = score;
    // One more than the current frame's number: an armedFrame_ of 500 and a count of 5900 give
    // 5400 frames, numbered 0 to 5399.
    proof_.frames = static_cast<uint32_t>(e.time.frameCount - armedFrame_);
    // Copied rather than moved, so events_ keeps its reserved room for the next round.
    proof_.events = events_;
    if (replaying_) return;
    proof_.playedUnix = static_cast<int64_t>(std::time(nullptr));
    // Kept first, so that a round survives a network that is down or a game that quits now.
    roundQueue(e).add(proof_);
    sendQueued(e);
}

void RoundRecorder::sendQueued(Engine& e, std::function<void()> done) {
    RoundQueue& q = roundQueue(e);
    auto pending = q.pending();
    if (pending.empty()) {
        if (done) done();
        return;
    }
    // The full count is set before the first submission, so done cannot run early even if an
    // answer arrives during the loop. Success and failure both count down, and the last answer
    // calls done.
    auto left = std::make_shared<std::size_t>(pending.size());
    auto finished = [left, done] {
        if (--*left == 0 && done) done();
    };
    for (auto& [id, text] : pending) {
        GameBackend::shared().submitRound(
            text,
            [&q, id = id, finished](const RoundVerdict& v) {
                logInfo("round proven: " + std::to_string(v.score) + " (best proven " +
                        std::to_string(v.best) + ")");
                q.remove(id);
                finished();
            },
            [&q, id = id, finished](const BackendError& err) {
                // Refused for good (the service played it and disagreed, or cannot use it):
                // it leaves the queue. Unreachable or failing: it waits for a later start.
                const bool final = err.httpStatus >= 400 && err.httpStatus < 500 &&
                                   err.httpStatus != 401 && err.httpStatus != 429;
                // A status of 400 or 422 removes the entry; 401, 429 and 503 leave it in the
                // queue.
                logInfo(std::string(final ? "round refused: " : "round kept for later: ") +
                        err.report());
                if (final) q.remove(id);
                finished();
            });
    }
}

// ---- playing again ------------------------------------------------------------------------

ReplayResult replayRound(Engine& e, const RoundProof& proof) {
    ReplayResult r;
    RoundRecorder* rec = e.extension<RoundRecorder>();
    if (!rec) {
        r.error = "the engine records no rounds";
        return r;
    }
    // Playback and the skin have to be set before the scene loads, because beginRound reads both
    // when the contest starts. Skin 0 writes nothing and relies on a fresh store.
    rec->playBack(proof.seed);
    if (proof.skin > 0) e.prefs().setInt("equipBall" + std::to_string(proof.skin), 1);
    const SceneEntry* entry = e.sceneTable().byIndex(scenes::kEndless);
    if (!entry || !e.loadSceneNow(*entry)) {
        r.error = "the contest scene cannot be loaded: " + e.lastLoadError();
        return r;
    }
    // The clock as the player's contest found it, so that the fixed steps and the waits fall
    // on the same frames.
    e.time.time = proof.start.time;
    e.time.unscaledTime = proof.start.unscaledTime;
    e.time.accumulator = proof.start.accumulator;
    e.time.timeScale = proof.start.timeScale;
    e.time.frameCount = proof.start.frameCount;
    // Arms the recorder again with the restored clock, so its frame numbers count from
    // proof.start.frameCount rather than from the clock at loading.
    rec->sceneReplaced(e);
    std::size_t next = 0;
    for (uint32_t f = 0; f < proof.frames; ++f) {
        e.input.beginFrame();
        // Events go in before the frame that consumes them, and those sharing a number keep their
        // recorded order. The held checks below drop moves and releases without a press in the
        // recording, such as those of a pointer already down when the scene began.
        for (; next < proof.events.size() && proof.events[next].frame == f; ++next) {
            const RoundEvent& ev = proof.events[next];
            const Vec2 at{ev.x, ev.y};
            if (ev.kind == RoundEvent::Press && !e.input.pointer.held) e.input.press(at);
            if (ev.kind == RoundEvent::Move && e.input.pointer.held) e.input.move(at);
            if (ev.kind == RoundEvent::Release && e.input.pointer.held) e.input.release(at);
        }
        e.input.touchCount = e.input.pointer.held ? 1 : 0;
        e.frame(kFrame);
        if (!rec->active()) break;
    }
    if (rec->active()) {
        r.error = "the round did not end within its frames";
        return r;
    }
    r.ran = true;
    // This is the score counted in this run; comparing it with proof.score is left to the caller.
    r.score = rec->proof().score;
    return r;
}

}  // namespace hv

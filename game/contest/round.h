// Proven contest rounds. A round's score counts on the leaderboard only once the service has
// played the round again and reached the same score, so the game keeps what it takes to play it
// again: the round's seed (every hoop draw comes from it), the equipped skin, the clock's state
// when the contest scene took over, and the primary pointer's presses, moves and releases by
// frame. RoundRecorder keeps that record as the round runs; RoundQueue holds finished proofs in
// the data folder until the service has answered them; replayRound plays a proof again headless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/core/extension.h"

namespace hv {

class Engine;

// The game and content a round was played with: rounds of another version play differently.
// The content part is a hash of every file under `contentDir` (computed once per folder).
std::string gameVersion(const std::filesystem::path& contentDir);

struct RoundEvent {
    enum Kind : char { Press = 'p', Move = 'm', Release = 'r' };
    uint32_t frame = 0;  // counted from the contest scene's first frame
    Kind kind = Press;
    float x = 0, y = 0;  // design pixels
    bool operator==(const RoundEvent&) const = default;
};

// The clock as the contest scene found it: where the fixed steps and the waits stood.
struct RoundStart {
    double time = 0, unscaledTime = 0, accumulator = 0;
    float timeScale = 1;
    uint64_t frameCount = 0;
};

struct RoundProof {
    std::string roundId;   // the service's round, or one made here for a round played offline
    bool offline = false;  // the seed was drawn here, not handed out by the service
    uint32_t seed = 0;
    std::string version;
    int skin = 0;  // 0 the default skin, 1 … 19 the shop's
    RoundStart start;
    uint32_t frames = 0;  // frames the round ran, to its end
    std::vector<RoundEvent> events;
    int score = 0;  // the score the player saw
    // When the round ended, by the player's clock (seconds since 1970): the service takes
    // rounds played offline only for so long.
    int64_t playedUnix = 0;

    nlohmann::json toJson() const;
    // Empty with `error` set when the text is no proof (checked field by field).
    static std::optional<RoundProof> fromJson(const nlohmann::json& j, std::string& error);
};

// What identifies a recording whatever id it is handed in under: a hash of everything that is
// played again and of the score (not of the round's id or when it was played), 32 hex digits.
std::string recordingKey(const RoundProof& proof);

// The events as compact text ("<frames since the last>" "p|m|r" "x,y" joined by ';').
std::string encodeEvents(const std::vector<RoundEvent>& events);
std::optional<std::vector<RoundEvent>> decodeEvents(const std::string& text, std::string& error);

// The round's own draws: the 32-bit Mersenne twister is the same on every target, and the
// reduction to a range is our own, so a seed gives the same hoops wherever it is played.
class RoundRandom {
  public:
    void seed(uint32_t s) { gen_.seed(s); }
    int below(int n);  // uniform in [0, n)

  private:
    std::mt19937 gen_;
};

// Finished proofs waiting for the service's answer, in a small SQLite file (or in memory when
// the file is empty). A proof leaves only when the service has accepted or refused it.
class RoundQueue {
  public:
    explicit RoundQueue(const std::filesystem::path& file);
    ~RoundQueue();
    RoundQueue(const RoundQueue&) = delete;
    RoundQueue& operator=(const RoundQueue&) = delete;

    void add(const RoundProof& proof);
    std::vector<std::pair<int64_t, std::string>> pending();  // (id, proof JSON), oldest first
    void remove(int64_t id);

  private:
    struct Db;
    std::unique_ptr<Db> db_;
};

// Records the contest round of its engine and sends its proof at the round's end. A replaying
// recorder (playBack) plays a given seed and sends nothing.
class RoundRecorder : public EngineExtension {
  public:
    // Room for a long round's events up front: recording a held frame allocates nothing.
    RoundRecorder() { events_.reserve(4096); }
    // ContestMain's start: the round begins in this frame, the contest scene's first.
    void beginRound(Engine& e);
    // The round's end (the clock's): the proof is queued and sent.
    void endRound(Engine& e, int score);
    // A hoop draw of the round in progress.
    int draw(int n);

    void playBack(uint32_t seed) {
        replaying_ = true;
        replaySeed_ = seed;
    }
    bool active() const { return active_; }
    const RoundProof& proof() const { return proof_; }
    // Sends every queued proof; `done` runs when none is on its way any more.
    static void sendQueued(Engine& e, std::function<void()> done = {});

    void inputReady(Engine& e) override;
    void sceneReplaced(Engine& e) override;

  private:
    RoundStart armed_;
    uint64_t armedFrame_ = 0;
    std::vector<RoundEvent> events_;
    bool wasHeld_ = false;
    float lastX_ = 0, lastY_ = 0;
    bool active_ = false, drawn_ = false;
    bool replaying_ = false;
    uint32_t replaySeed_ = 0;
    RoundProof proof_;
    RoundRandom random_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The queue of `e`'s data folder (beside its store), opened once per engine's file.
RoundQueue& roundQueue(Engine& e);

// What playing a proof again gives.
struct ReplayResult {
    bool ran = false;  // false: the proof could not be played (error says why)
    int score = 0;
    std::string error;
};

// Plays `proof` again on a fresh engine made by the caller from the same content (memory
// store, game classes registered), headless at 1/60 s a frame, until the round ends.
ReplayResult replayRound(Engine& e, const RoundProof& proof);

}  // namespace hv

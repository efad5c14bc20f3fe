// The service's proven-round requests: handing out a round, and taking back its proof, which a
// checker process plays again before the score counts.
#include <ctime>
#include <nlohmann/json.hpp>

#include "server/service.h"

namespace hv::server {

using nlohmann::json;

namespace {

// Put before a statistic's name to address a second board: a round that passes its replay is
// submitted both there and under the plain name, and provenBest() reads only the prefixed one.
const std::string kProvenPrefix = "proven:";

int64_t unixNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

// Finds the player's rank, then reads the one entry at that rank: at position 4 it asks for
// top(..., 4, 1) and takes that entry's value. A player who is not on the board gets 0.
int64_t Service::provenBest(const std::string& statistic, const std::string& playerId) {
    const auto pos = store_->position(kProvenPrefix + statistic, playerId);
    if (!pos) return 0;
    const auto entries = store_->top(kProvenPrefix + statistic, *pos, 1);
    return entries.empty() ? 0 : entries.front().value;
}

// Answers 404 when no round book is set up. The book draws the id and seed and keeps them under
// this player, so finishRound() can later look the seed up.
json Service::startRound(const json&, const std::string& playerId) {
    if (!rounds_) throw Refusal{404, "NotFound", "this service checks no rounds"};
    const RoundBook::Round r = rounds_->create(playerId, unixNow() + config_.roundSeconds);
    return json{{"roundId", r.id}, {"seed", r.seed}, {"expiresUnix", r.expiresUnix}};
}

// Cheap checks of the body come first, then the claim, the replay and the score comparison; the
// boards are written last, so a refusal at any step leaves them untouched.
json Service::finishRound(const json& body, const std::string& playerId) {
    if (!rounds_ || !replays_) throw Refusal{404, "NotFound", "this service checks no rounds"};
    json proof = body;
    const auto id = body.find("roundId");
    // is_string() has to come before get_ref(), which throws on a value of another type.
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > 64)
        throw Refusal{400, "InvalidProof", "roundId must be text of 1-64 characters"};
    const std::string roundId = id->get<std::string>();
    const auto score = body.find("score");
    if (score == body.end() || !score->is_number_integer())
        throw Refusal{400, "InvalidProof", "score must be a whole number"};
    const bool offline = body.value("offline", false);
    // Starts as Ok so that an offline round passes the three claim checks below; its own claim
    // follows the replay.
    RoundBook::Claim claim = RoundBook::Claim::Ok;
    if (offline) {
        // Played while the service could not be reached, with a seed the game drew itself: it
        // counts within some days of its play, and each recording once (claimed below, once it
        // has been played again: the key is the checker's).
        if (roundId.rfind("local-", 0) != 0)
            throw Refusal{400, "InvalidProof", "an offline round's id starts with local-"};
        const auto at = body.find("playedUnix");
        // A missing or non-integer time becomes 0, that is 1970, and so falls to the age check
        // below.
        const int64_t playedUnix =
            at != body.end() && at->is_number_integer() ? at->get<int64_t>() : 0;
        const int64_t now = unixNow();
        if (playedUnix > now + 24 * 3600)
            throw Refusal{400, "InvalidProof", "the round was played in the future"};
        // Widened before multiplying: 7 days give 604800 seconds, while a 32-bit product would
        // overflow past 24855 days.
        if (playedUnix < now - int64_t{config_.offlineRoundDays} * 24 * 3600) {
            log("round " + roundId + " refused: played offline at " + std::to_string(playedUnix) +
                ", more than " + std::to_string(config_.offlineRoundDays) + " days ago");
            throw Refusal{410, "RoundTooOld",
                          "a round played offline counts within " +
                              std::to_string(config_.offlineRoundDays) + " days"};
        }
    } else {
        uint32_t seed = 0;
        // Claimed before the replay, so of two requests with the same round only one reaches the
        // checker.
        claim = rounds_->claim(roundId, playerId, unixNow(), seed);
        proof["seed"] = seed;  // the seed handed out, whatever the proof says
    }
    if (claim == RoundBook::Claim::Unknown)
        throw Refusal{404, "UnknownRound", "no such round was handed out to this player"};
    if (claim == RoundBook::Claim::Expired)
        throw Refusal{410, "RoundExpired", "the round came back after its expiry"};
    if (claim == RoundBook::Claim::Used)
        throw Refusal{409, "RoundUsed", "the round has been handed in already"};

    std::string error;
    // Without indentation the dump is a single line, and invalid UTF-8 is replaced instead of
    // making dump() throw.
    const std::string line =
        replays_->check(proof.dump(-1, ' ', false, json::error_handler_t::replace), error);
    if (line.empty()) {
        log("round " + roundId + ": " + error);
        throw Refusal{503, "CheckerUnavailable", "the round cannot be checked now"};
    }
    // With exceptions off, unparsable text yields a discarded value, which is not an object and
    // ends in the 503.
    const json verdict = json::parse(line, nullptr, false);
    if (!verdict.is_object()) throw Refusal{503, "CheckerUnavailable", "the checker failed"};
    if (!verdict.value("ran", false)) {
        const std::string code = verdict.value("code", "InvalidProof");
        log("round " + roundId + " refused: " + code + " " + verdict.value("error", ""));
        throw Refusal{code == "OtherVersion" ? 409 : 400, code, verdict.value("error", "")};
    }
    const int64_t played = verdict.value("score", int64_t{-1});
    if (played != score->get<int64_t>()) {
        log("round " + roundId + " refused: sent " + std::to_string(score->get<int64_t>()) +
            ", played again " + std::to_string(played));
        throw Refusal{409, "NotTheSameScore",
                      "the round played again does not reach the score sent"};
    }
    if (offline) {
        const std::string recording = verdict.value("recording", "");
        if (recording.empty()) throw Refusal{503, "CheckerUnavailable", "the checker failed"};
        // Reached only after the scores agree, so a mismatch does not use the recording up.
        if (rounds_->claimOffline(recording, playerId, unixNow()) == RoundBook::Claim::Used) {
            log("round " + roundId + " refused: its recording was handed in before");
            throw Refusal{409, "RoundUsed", "this recording has been handed in already"};
        }
    }
    store_->submit(kProvenPrefix + config_.provenStatistic, playerId, played);
    store_->submit(config_.provenStatistic, playerId, played);
    // The two can differ: a replay worth 900 after an earlier 1200 answers score 900, best 1200.
    return json{{"score", played}, {"best", provenBest(config_.provenStatistic, playerId)}};
}

}  // namespace hv::server

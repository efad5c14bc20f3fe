// hoopvale-replay: plays contest rounds' proofs again and prints the score each reaches.
//   hoopvale-replay [--content DIR] FILE...     one verdict line per proof file
//   hoopvale-replay [--content DIR] --queue DB  the same for every round a game's data folder
//                                               still holds unsent (its rounds.sqlite)
//   hoopvale-replay [--content DIR] --serve     proofs on stdin, one JSON line each; a verdict
//                                               line each on stdout (the service's checker)
//   hoopvale-replay [--content DIR] --redis ADDR  a worker: checks from the service's Redis
//                                               stream, verdicts back through Redis, until
//                                               stopped (any number, on any machine)
// Given files or a queue, a verdict also says whether the round would be accepted (played
// again, it reaches the score it was sent with); the exit code is 1 when one would not be.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/paths.h"
#include "game/contest/round.h"
#include "server/rounds.h"
#include "tools/replay_check.h"

namespace {
volatile std::sig_atomic_t stopping = 0;
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"hoopvale-replay: plays contest rounds again and prints their scores."};
    std::filesystem::path content, queue;
    bool serve = false;
    std::vector<std::filesystem::path> files;
    app.add_option("--content", content, "The game's content folder");
    app.add_flag("--serve", serve, "Read proofs from stdin, one JSON line each");
    app.add_option("--queue", queue, "A game's rounds.sqlite: check the rounds it holds")
        ->check(CLI::ExistingFile);
    app.add_option("files", files, "Proof files")->check(CLI::ExistingFile);
    std::string redis, prefix = "hoopvale:";
    app.add_option("--redis", redis,
                   "Work for the services on this Redis (HOST:PORT[,...] or unix:PATH)");
    app.add_option("--redis-prefix", prefix, "The services' key prefix (default hoopvale:)");
    double takeOver = 30;
    app.add_option("--take-over-after", takeOver,
                   "With --redis: take over a check another worker left unanswered for this "
                   "many seconds (default 30)")
        ->check(CLI::Range(0.01, 3600.0));
    CLI11_PARSE(app, argc, argv);
    const hv::ContentSearch found = hv::findContentDir(content, HOOPVALE_CONTENT_DIR);
    if (found.found.empty()) {
        std::cerr << "hoopvale-replay: " << found.error() << "\n";
        return 2;
    }
    if (!redis.empty()) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        const std::string me = std::string(host) + "-" + std::to_string(getpid());
        std::signal(SIGTERM, [](int) { stopping = 1; });
        std::signal(SIGINT, [](int) { stopping = 1; });
        try {
            hv::server::runCheckWorker(
                redis, prefix, me,
                [&](const std::string& line) {
                    const auto j = nlohmann::json::parse(line, nullptr, false);
                    return hv::server::checkRound(j, found.found).dump();
                },
                [] { return stopping != 0; }, static_cast<int>(takeOver * 1000));
        } catch (const std::exception& e) {
            std::cerr << "hoopvale-replay: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (serve) {
        std::string line;
        while (std::getline(std::cin, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            std::cout << hv::server::checkRound(j, found.found).dump() << std::endl;
        }
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> proofs;  // (where from, proof text)
    for (const auto& f : files) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        proofs.emplace_back(f.string(), ss.str());
    }
    if (!queue.empty()) {
        hv::RoundQueue q(queue);
        for (auto& [id, text] : q.pending())
            proofs.emplace_back(queue.string() + "#" + std::to_string(id), std::move(text));
    }
    if (proofs.empty()) {
        std::cerr << "hoopvale-replay: no rounds to check (give proof files or --queue)\n";
        return 2;
    }
    int bad = 0;
    for (const auto& [from, text] : proofs) {
        const auto j = nlohmann::json::parse(text, nullptr, false);
        nlohmann::json v = hv::server::checkRound(j, found.found);
        const bool sent = j.is_object() && j.contains("score") && j["score"].is_number_integer();
        v["sent"] = sent ? j["score"] : nlohmann::json();
        v["accepted"] = v.value("ran", false) && sent && v["score"] == j["score"];
        v["proof"] = from;
        if (j.is_object() && j.contains("events") && j["events"].is_string()) {
            std::string err;
            const auto ev = hv::decodeEvents(j["events"].get<std::string>(), err);
            if (ev) v["events"] = ev->size();
        }
        std::cout << v.dump() << "\n";
        if (!v["accepted"].get<bool>()) bad = 1;
    }
    return bad;
}

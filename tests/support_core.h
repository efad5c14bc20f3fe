// Helpers for tests of the engine's core alone (no physics, drawing, sound or store): temporary
// folders, a recording behaviour, an engine on the test fixtures, running frames.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/reflect.h"

namespace hv::test {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("hoopvale-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

  private:
    std::filesystem::path path_;
};

// Writes every lifecycle call it receives into a shared journal: "name:call".
class Recorder : public Behaviour {
  public:
    static inline std::vector<std::string> journal;
    std::string label = "r";
    int value = 0;
    float speed = 1;
    Color tint;

    void note(const std::string& what) { journal.push_back(label + ":" + what); }
    void awake() override { note("awake"); }
    void onEnable() override { note("enable"); }
    void start() override { note("start"); }
    void update() override { note("update"); }
    void fixedUpdate() override { note("fixed"); }
    void onDisable() override { note("disable"); }
    void onDestroy() override { note("destroy"); }
    void onApplicationPause(bool p) override { note(p ? "pause" : "resume"); }
    void Poke() { note("poke"); }

    static void describe(ClassBuilder<Recorder>& c) {
        c.field("label", &Recorder::label)
            .field("value", &Recorder::value)
            .field("speed", &Recorder::speed)
            .field("tint", &Recorder::tint);
        c.op("Poke", &Recorder::Poke);
    }
};

// "prefix" + n + "suffix", built with += (GCC 12 warns falsely, -Wrestrict, on "x" + to_string()).
inline std::string numbered(std::string_view prefix, int n, std::string_view suffix = {}) {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

// Adds a recorder whose label is set before it wakes.
inline Recorder& addRecorder(GameObject& o, std::string label) {
    auto r = std::make_unique<Recorder>();
    r->label = std::move(label);
    return static_cast<Recorder&>(o.addBehaviour(std::move(r)));
}

inline void registerCoreTestClasses() {
    static bool done = false;
    if (!done) {
        ClassRegistry::get().add<Recorder>("Recorder");
        done = true;
    }
}

// Puts the process-wide state every test relies on back to a fresh start: a quiet log with no
// recent lines on the real clock, an empty journal.
inline void resetProcessState() {
    Log::get().setStderr(false);
    Log::get().setClock(nullptr);
    Log::get().clearRecent();
    Recorder::journal.clear();
}

// An engine of the core alone on the test fixtures: only the classes and parts registered so far.
inline std::unique_ptr<Engine> makeCoreEngine(std::filesystem::path content = HOOPVALE_FIXTURES) {
    registerCoreTestClasses();
    resetProcessState();
    return std::make_unique<Engine>(EngineConfig{std::move(content), {}});
}

constexpr double kFrame = 1.0 / 60.0;

inline void runFrames(Engine& e, int n) {
    for (int i = 0; i < n; ++i) {
        e.input.beginFrame();
        e.frame(kFrame);
    }
}

}  // namespace hv::test

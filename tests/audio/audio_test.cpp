// The audio manager, the clips, the mixer and the music, through the real engine, the real
// mixer and master bus, and the level replays and contest script played as the headless
// runner plays them.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>

#include "game/audio/audio_manager.h"
#include "game/menus/buttons.h"
#include "platform/audio/dsp.h"
#include "platform/audio/music.h"
#include "platform/audio/wav.h"
#include "platform/sdl/input_script.h"
#include "platform/services/clock.h"
#include "tests/support.h"
#include "tools/levelcheck.h"

namespace hv::test {
namespace {

using nlohmann::json;

const std::filesystem::path kContent = HOOPVALE_CONTENT_DIR;

json withManager(const char* extra = nullptr) {
    json objs = json::array({json::parse(R"({"template":"AudioManager"})")});
    if (extra) objs.push_back(json::parse(extra));
    return {{"objects", objs}};
}

std::size_t plays(Engine& e, const std::string& clip) {
    return audio(e).countPlayed(clip);
}

float peakOf(const std::vector<float>& s) {
    float m = 0;
    for (float v : s)
        m = std::max(m, std::abs(v));
    return m;
}

double db(double x) {
    return 20 * std::log10(std::max(x, 1e-12));
}

TEST(AudioManager, OneManagerSurvivesLoadsAndTheMusicGoesOnWithoutRestarting) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "One"));
    runFrames(*e, 30);
    AudioManager* first = AudioManager::Instance();
    ASSERT_NE(first, nullptr);
    AudioSource* music = first->musicSource();
    EXPECT_TRUE(music->isPlaying());
    const double position = audio(*e).position(0);
    EXPECT_NEAR(position, 30 / 60.0, 0.01);

    ASSERT_TRUE(e->loadSceneFromJson(withManager(R"({"name":"Other"})"), "Two"));
    runFrames(*e, 30);
    EXPECT_EQ(AudioManager::Instance(), first) << "the copy in the new scene destroyed itself";
    EXPECT_EQ(e->findAllWithTag("Untagged").size(), 4u) << "manager, its two sources, Other";
    EXPECT_EQ(plays(*e, "Music"), 1u);
    EXPECT_NEAR(audio(*e).position(0), 1.0, 0.01) << "the music kept its place";
}

TEST(AudioManager, MuteSwitchesReachTheStoreAFrameLaterAndComeBackAfterARestart) {
    TempDir dir;
    const auto file = dir / "prefs.sqlite";
    {
        auto e = makeGameEngine(file);
        ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
        runFrames(*e, 1);
        EXPECT_TRUE(e->prefs().hasKey("Music"));
        EXPECT_EQ(e->prefs().getInt("Music", -1), 0) << "first run: audible, and written at once";
        EXPECT_EQ(e->prefs().getInt("SFX", -1), 0);
        AudioManager::Instance()->ToggleMusic();
        EXPECT_EQ(e->prefs().getInt("Music", -1), 0);
        runFrames(*e, 1);
        EXPECT_EQ(e->prefs().getInt("Music", -1), 1);
        // The key follows the source whoever changes it.
        AudioManager::Instance()->sfxSource()->setMute(true);
        runFrames(*e, 1);
        EXPECT_EQ(e->prefs().getInt("SFX", -1), 1);
        EXPECT_EQ(Log::get().count("1"), 2u) << "the music flag is logged once a frame";
    }  // quitting flushes
    auto e = makeGameEngine(file);
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
    runFrames(*e, 1);
    AudioManager* m = AudioManager::Instance();
    EXPECT_TRUE(m->musicSource()->mute());
    EXPECT_TRUE(m->sfxSource()->mute());
    EXPECT_TRUE(m->musicSource()->isPlaying());
    ClipLibrary::get().waitUntilReady();
    std::vector<float> block(1024, 1.f);
    audio(*e).mix(block.data(), 1024);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0; }))
        << "silent from the first frame";
    m->PlaySFX("Click");
    EXPECT_TRUE(audio(*e).played().back().muted) << "effects still play, on the muted source";
}

TEST(AudioManager, UnknownNamesAreLoggedAndChangeNothing) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
    runFrames(*e, 10);
    AudioManager* m = AudioManager::Instance();
    const std::size_t before = audio(*e).played().size();
    m->PlaySFX("click");  // names match exactly
    m->PlayMusic("Jazz");
    m->PlaySFX(" Bounce");
    EXPECT_EQ(Log::get().count("Sound Not Found"), 3u);
    EXPECT_EQ(audio(*e).played().size(), before);
    EXPECT_TRUE(m->musicSource()->isPlaying());
    EXPECT_EQ(m->musicSource()->clip.name, "Music");
}

TEST(AudioManager, AnEffectTwiceInARowPlaysTwoOverlappingCopies) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
    runFrames(*e, 1);
    ClipLibrary::get().waitUntilReady();
    AudioManager::Instance()->musicSource()->setMute(true);
    runFrames(*e, 1);
    AudioManager::Instance()->PlaySFX("Net");
    AudioManager::Instance()->PlaySFX("Net");
    EXPECT_EQ(plays(*e, "Net"), 2u);
    // Mix a block before the master bus: both copies sound, and together they are one louder
    // sound (in power, not amplitude: sqrt 2 as strong as one copy, not twice).
    std::vector<float> two(512), one(512);
    audio(*e).mixVoices(two.data(), 512);
    runFrames(*e, 60);  // both copies end
    AudioManager::Instance()->PlaySFX("Net");
    audio(*e).mixVoices(one.data(), 512);
    for (std::size_t i = 100; i < 512; i += 50)
        EXPECT_NEAR(two[i], std::sqrt(2.f) * one[i], 1e-4);
}

// Reference loudness figures, kept like the reference pictures. When a clip changes on purpose:
// HOOPVALE_UPDATE_REFERENCES=1 build/audio_tests --gtest_filter='Clips.*'
const std::filesystem::path kLoudnessFile =
    std::filesystem::path(HOOPVALE_CONTENT_DIR) / ".." / "tests" / "audio" / "loudness.json";

struct Measured {
    dsp::Loudness loudness;
    std::vector<float> samples;
};

Measured measure(const AudioClip& c) {
    Measured m{{}, c.decoded()};
    m.loudness = dsp::measureLoudness(m.samples, kSampleRate, c.name == "Music");
    return m;
}

TEST(Clips, EveryEffectSitsAtOneLoudnessStrikesAtOnceAndRingsOutToSilence) {
    const ClipLibrary& lib = ClipLibrary::get();
    lib.waitUntilReady();
    struct Case {
        const char* name;
        double attackMs;  // full strength (its peak within 3 dB) this soon
    };
    const Case cases[] = {{"Click", 1}, {"Bounce", 2},  {"Boing", 40}, {"Net", 150},
                          {"Cut", 5},   {"Equip", 150}, {"Win", 300},  {"Locked", 5}};
    std::vector<double> loud;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioClip* clip = lib.find(c.name);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->frames(), lib.length(clip)) << "made as long as announced";
        const Measured m = measure(*clip);
        loud.push_back(m.loudness.momentaryMax);
        EXPECT_NEAR(m.loudness.momentaryMax, kEffectLoudness, 0.5);
        EXPECT_LT(m.loudness.peak, 0.9) << "headroom left for the mix";
        const auto& s = m.samples;
        const auto attack = static_cast<std::size_t>(c.attackMs / 1000 * kSampleRate);
        EXPECT_GT(peakOf({s.begin(), s.begin() + static_cast<long>(attack)}),
                  0.7 * m.loudness.peak);
        // The last 20 ms are more than 50 dB under the peak, ending at zero: a tail, not a cut.
        const auto tail = static_cast<std::size_t>(0.02 * kSampleRate);
        EXPECT_LT(db(peakOf({s.end() - static_cast<long>(tail), s.end()}) / m.loudness.peak), -50);
        EXPECT_EQ(s.back(), 0.f);
        EXPECT_EQ(s.front(), 0.f);
    }
    const auto [lo, hi] = std::minmax_element(loud.begin(), loud.end());
    EXPECT_LE(*hi - *lo, 2.0) << "within +-1 LU of each other, well inside +-2";
    // A laptop speaker gives little below 300 Hz: the bounce carries most of itself above.
    EXPECT_LT(dsp::energyBelow(lib.find("Bounce")->samples, 300, kSampleRate), 0.5);
}

// An effect is read from the file rendered at build time the moment it is first played, with
// the very samples the code makes; a file that is not this build's effect is passed over.
TEST(Clips, AnEffectIsReadFromItsRenderedFileWhenFirstPlayedSampleForSample) {
    auto e = makeGameEngine();
    const ClipLibrary& lib = ClipLibrary::get();
    const int ch = audio(*e).openChannel();
    for (const auto& c : lib.clips()) {
        if (c->name == "Music") continue;
        SCOPED_TRACE(c->name);
        audio(*e).playOneShot(ch, c.get(), 1);
        ASSERT_TRUE(lib.ready(c.get())) << "ready as it is played, with no wait";
        EXPECT_THAT(lib.effectSource(c.get()),
                    testing::EndsWith("audio/effects/" + c->name + ".wav"));
        EXPECT_TRUE(c->samples == synthEffect(c->name).samples);
    }
    TempDir dir;
    std::vector<float> s;
    int rate = 0;
    const auto file = dir / "x.wav";
    ASSERT_EQ(writeFloatWav(file, {0.5f, -0.25f, 1e-30f}, 22050), "");
    ASSERT_EQ(readFloatWav(file, s, rate), "");
    EXPECT_EQ(s, (std::vector<float>{0.5f, -0.25f, 1e-30f}));
    EXPECT_EQ(rate, 22050);
    PackedAudio packed;
    EXPECT_THAT(readAdpcmWav(file, packed), testing::HasSubstr("not mono IMA ADPCM"));
    const char cut[] = "RIFF\x10\0\0\0WAVEdata\xff\0\0\0ab";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(cut, sizeof cut - 1);
    EXPECT_THAT(readFloatWav(file, s, rate), testing::HasSubstr("runs past the end"));
    EXPECT_EQ(s, (std::vector<float>{0.5f, -0.25f, 1e-30f})) << "left as it was";
}

// A packed file opened for streaming decodes block by block as read whole; blocks the file
// no longer holds (cut short while playing) are silence, not a crash or stale samples.
TEST(Clips, AStreamedFileDecodesAsReadWholeAndACutOneGoesSilent) {
    TempDir dir;
    std::vector<float> tone(5 * PackedAudio::kBlockSamples + 100);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.01));
    const auto file = dir / "tone.wav";
    ASSERT_EQ(writeAdpcmWav(file, packAdpcm(tone, kSampleRate)), "");
    PackedAudio whole, streamed;
    ASSERT_EQ(readAdpcmWav(file, whole), "");
    ASSERT_EQ(openAdpcmWav(file, streamed), "");
    EXPECT_TRUE(streamed.data.empty());
    ASSERT_EQ(streamed.blocks(), 6u);
    std::vector<float> a, b;
    for (std::size_t k = 0; k < whole.blocks(); ++k) {
        whole.decodeBlock(k, a);
        streamed.decodeBlock(k, b);
        EXPECT_TRUE(a == b) << "block " << k;
    }
    std::filesystem::resize_file(file, streamed.dataOffset + 3 * PackedAudio::kBlockAlign);
    streamed.decodeBlock(2, b);
    whole.decodeBlock(2, a);
    EXPECT_TRUE(a == b) << "what the file still holds";
    streamed.decodeBlock(4, b);
    EXPECT_EQ(b.size(), static_cast<std::size_t>(PackedAudio::kBlockSamples));
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 0; }));
    PackedAudio missing;
    EXPECT_THAT(openAdpcmWav(dir / "none.wav", missing), testing::HasSubstr("No such file"));
}

// The ring between a reader thread and the mixer, both running flat out: whatever the
// interleaving, every sample the mixer plays is the file's sample at the voice's place or,
// where the reader was late, silence that it counts; never a sample from another place.
TEST(Clips, AReaderThreadRacingTheMixerNeverPlaysASampleOutOfPlace) {
    TempDir dir;
    // Three blocks and a short one; no sample decodes to 0, so 0 out is a missed sample.
    std::vector<float> tone(3 * PackedAudio::kBlockSamples + 700);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.45 + 0.4 * std::sin(static_cast<double>(i) * 0.013));
    const auto file = dir / "tone.wav";
    ASSERT_EQ(writeAdpcmWav(file, packAdpcm(tone, kSampleRate)), "");
    PackedAudio whole, streamed;
    ASSERT_EQ(readAdpcmWav(file, whole), "");
    ASSERT_EQ(openAdpcmWav(file, streamed), "");
    AudioClip inMemory, clip;
    inMemory.packed = &whole;
    clip.packed = &streamed;
    const std::vector<float> want = inMemory.decoded();
    ASSERT_EQ(std::count(want.begin(), want.end(), 0.f), 0);

    StreamPool pool;
    ClipStream* stream = pool.claim(&clip, want.size(), true, false);
    ASSERT_NE(stream, nullptr);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            pool.fill();
            std::this_thread::yield();
        }
    });
    while (!stream->primed())
        std::this_thread::yield();
    Voice v = Voice::make(&clip, 0, 1, true, true, 1, 0);
    v.stream = stream;
    const int sizes[] = {256, 1, 777, 4096, 2041, 20000, 64};
    std::vector<float> out;
    std::size_t played = 0, wrong = 0, silent = 0;
    for (int round = 0; round < 600; ++round) {
        const int n = sizes[round % std::size(sizes)];
        out.assign(static_cast<std::size_t>(n), 0.f);
        mixVoice(v, 1, out.data(), n);
        if (round % 50 < 25) std::this_thread::yield();  // the reader keeps up, then not
        for (float s : out) {
            if (s == 0)
                ++silent;
            else if (s != want[played % want.size()])
                ++wrong;
            ++played;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0u) << "of " << played;
    EXPECT_EQ(silent, stream->missed()) << "every silent sample is one the reader missed";
    EXPECT_LT(silent, played);
    EXPECT_EQ(stream->consumed(), played);
    EXPECT_EQ(v.pos, played % want.size());
    std::printf("%zu samples mixed against a reader thread, %zu of them late (silence)\n", played,
                silent);
    // Released, the stream is recycled by the reader's next fill and claimed again afresh.
    StreamPool::release(stream);
    EXPECT_TRUE(pool.busy());
    pool.fill();
    EXPECT_FALSE(pool.busy());
    ClipStream* again = pool.claim(&clip, want.size(), true, false);
    EXPECT_EQ(again, stream);
    EXPECT_EQ(again->consumed(), 0u);
    EXPECT_EQ(pool.missed(), silent) << "the old stream's count is kept";
}

TEST(Clips, TheBandLimitedOscillatorsKeepTheirAliasesFarDown) {
    // A 3.1 kHz saw and square, naive and band-limited, compared at frequencies where no
    // harmonic of the tone lies: what sounds there is aliasing.
    const double hz = 3100, dt = hz / kSampleRate;
    auto aliasShare = [&](auto osc) {
        constexpr std::size_t n = 4096;
        std::vector<double> s(n);
        double phase = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(dsp::kTau * static_cast<double>(i) / n);
            s[i] = osc(phase, dt) * w;
            phase += dt;
            phase -= std::floor(phase);
        }
        // Energy off the harmonics (more than 60 Hz from every multiple of the tone) over all,
        // bin by bin, each bin's kernel turned by a rotation rather than a sine a sample.
        double off = 0, all = 0;
        for (std::size_t k = 1; k < n / 2; ++k) {
            const double f = static_cast<double>(k) * kSampleRate / n;
            const double step = dsp::kTau * static_cast<double>(k) / n;
            const double cr = std::cos(step), ci = -std::sin(step);
            double re = 0, im = 0, wr = 1, wi = 0;
            for (double v : s) {
                re += v * wr;
                im += v * wi;
                const double t = wr * cr - wi * ci;
                wi = wr * ci + wi * cr;
                wr = t;
            }
            const double p = re * re + im * im;
            all += p;
            const double r = std::fmod(f, hz);
            if (std::min(r, hz - r) > 60) off += p;
        }
        return db(std::sqrt(off / all));
    };
    auto naiveSaw = [](double t, double) { return 2 * t - 1; };
    auto naiveSquare = [](double t, double) { return t < 0.5 ? 1.0 : -1.0; };
    const double sawGain = aliasShare(naiveSaw) - aliasShare(dsp::saw);
    const double squareGain = aliasShare(naiveSquare) - aliasShare(dsp::square);
    EXPECT_GT(sawGain, 10) << aliasShare(dsp::saw);
    EXPECT_GT(squareGain, 10) << aliasShare(dsp::square);
}

TEST(Clips, LoudnessFiguresMatchTheReferences) {
    const ClipLibrary& lib = ClipLibrary::get();
    AudioSystem(kContent).capture([](const float*, std::size_t) {});  // the music as played
    json now;
    for (const auto& c : lib.clips()) {
        const Measured m = measure(*c);
        auto round1 = [](double v) { return std::round(v * 10) / 10; };
        now[c->name] = {{"loudest400ms", round1(m.loudness.momentaryMax)},
                        {"integrated", round1(m.loudness.integrated)},
                        {"peakDb", round1(db(m.loudness.peak))}};
    }
    if (std::getenv("HOOPVALE_UPDATE_REFERENCES")) {
        std::ofstream(kLoudnessFile) << now.dump(1) << '\n';
        GTEST_SKIP() << "wrote " << kLoudnessFile;
    }
    std::ifstream in(kLoudnessFile);
    const json want = json::parse(in, nullptr, false);
    ASSERT_TRUE(want.is_object()) << "no reference figures in " << kLoudnessFile;
    for (const auto& [name, figures] : now.items()) {
        for (const auto& [what, value] : figures.items()) {
            ASSERT_TRUE(want.contains(name) && want[name].contains(what)) << name << " " << what;
            EXPECT_NEAR(value.get<double>(), want[name][what].get<double>(), 0.3)
                << name << " " << what
                << " (on purpose? HOOPVALE_UPDATE_REFERENCES=1 build/audio_tests)";
        }
    }
}

// The music, as the game streams it: the file rendered at build time, beside the programs.
class Music : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const ClipLibrary& lib = ClipLibrary::get();
        auto e = makeGameEngine();
        ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
        runFrames(*e, 1);  // the manager starts the music: it is made ready
        lib.waitUntilReady();
        loop_ = lib.find("Music")->decoded();
    }
    static std::vector<float> bars(int from, int to) {
        const std::size_t bar = kMusicFrames / kMusicBars;
        return {loop_.begin() + static_cast<long>(from * bar),
                loop_.begin() + static_cast<long>(to * bar)};
    }
    static inline std::vector<float> loop_;
};

TEST_F(Music, IsStreamedFromTheFileRenderedAtBuildTime) {
    const std::string from = ClipLibrary::get().musicSource();
    EXPECT_THAT(from, testing::EndsWith("music.wav"));
    PackedAudio file;
    ASSERT_EQ(readAdpcmWav(from, file), "");
    EXPECT_EQ(file.frames, kMusicFrames);
    EXPECT_LT(file.data.size(), kMusicFrames) << "compressed: under a byte a sample";
    // Streamed: the playing loop's blocks stay in the file, and decode to what reading the
    // whole file into memory gives.
    const AudioClip* music = ClipLibrary::get().find("Music");
    ASSERT_NE(music->packed, nullptr);
    EXPECT_TRUE(music->packed->data.empty());
    EXPECT_EQ(music->packed->bytes(), file.data.size());
    AudioClip inMemory;
    inMemory.packed = &file;
    EXPECT_TRUE(inMemory.decoded() == loop_);
    // The file holds the loop the code composes, within what 4-bit coding loses.
    const AudioClip made = synthMusic();
    double err = 0, sig = 0;
    for (std::size_t i = 0; i < loop_.size(); ++i) {
        err += std::pow(loop_[i] - made.samples[i], 2);
        sig += std::pow(made.samples[i], 2);
    }
    EXPECT_LT(10 * std::log10(err / sig), -25);
    // Made a slice at a time (as a browser page makes it between frames), it is the same loop.
    MusicMaker sliced;
    int slices = 1;
    for (; !sliced.work(0); ++slices) {
    }
    EXPECT_GT(slices, 100);
    EXPECT_TRUE(sliced.take().samples == made.samples);
}

TEST_F(Music, SitsAFewLuUnderTheEffectsInPlayWithTheLowEndInCheck) {
    const dsp::Loudness l = dsp::measureLoudness(loop_, kSampleRate, true);
    EXPECT_NEAR(l.integrated, kMusicLoudness, 0.5);
    EXPECT_LT(l.peak, 1.0);
    // In a level the music plays at the start button's volume, the effects at their source's.
    const json tmpl = json::parse(std::ifstream(kContent / "templates" / "AudioManager.json"));
    double sfx = 0;
    for (const json& child : tmpl["children"]) {
        if (child["name"] == "SFX Source") sfx = child["components"][0]["volume"];
    }
    ASSERT_GT(sfx, 0);
    const double music = l.integrated + db(StartGameButton::kPlayVolume);
    const double effects = kEffectLoudness + db(sfx);
    EXPECT_GE(effects - music, 3) << "music " << music << " LUFS, effects " << effects;
    EXPECT_LE(effects - music, 8) << "music " << music << " LUFS, effects " << effects;
    EXPECT_LT(dsp::energyBelow(loop_, 100, kSampleRate), 0.3) << "not a distant thump";
}

TEST_F(Music, HasSectionsAMotifThatReturnsAndASeamlessLoop) {
    auto loudness = [](const std::vector<float>& s) {
        return dsp::measureLoudness(s, kSampleRate).integrated;
    };
    auto highShare = [](const std::vector<float>& s) {
        return 1 - dsp::energyBelow(s, 5000, kSampleRate);  // the hats and shakers
    };
    const auto a = bars(0, 8), b = bars(8, 16), brk = bars(16, 20), again = bars(20, 24);
    EXPECT_GT(highShare(b), 1.5 * highShare(a)) << "B's drums are busier";
    EXPECT_LT(loudness(brk), loudness(b) - 2) << "the break drops the drums";
    // The motif's first two bars come back at the end, and B is something else (compared
    // under 500 Hz, where the tones are and little of the drums' noise is).
    auto tones = [](std::vector<float> s) {
        dsp::Biquad a = dsp::Biquad::lowpass(500, 0.7, kSampleRate), b = a;
        for (float& v : s)
            v = static_cast<float>(b.process(a.process(v)));
        return s;
    };
    auto likeness = [&](const std::vector<float>& xs, const std::vector<float>& ys) {
        const auto x = tones(xs), y = tones(ys);
        const double xy = std::inner_product(x.begin(), x.end(), y.begin(), 0.0);
        const double xx = std::inner_product(x.begin(), x.end(), x.begin(), 0.0);
        const double yy = std::inner_product(y.begin(), y.end(), y.begin(), 0.0);
        return xy / std::sqrt(xx * yy);
    };
    EXPECT_GT(likeness(bars(0, 2), bars(20, 22)), 0.7);
    EXPECT_LT(likeness(bars(0, 2), bars(8, 10)), 0.5);
    // The wrap from the last sample to the first is a step like any other in the music.
    std::vector<float> steps(loop_.size() - 1);
    for (std::size_t i = 0; i + 1 < loop_.size(); ++i)
        steps[i] = std::abs(loop_[i + 1] - loop_[i]);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() * 0.999),
                     steps.end());
    EXPECT_LT(std::abs(loop_.front() - loop_.back()), steps[steps.size() * 999 / 1000]);
}

// The music as a device plays it: the mixer takes only what the reader decoded ahead into the
// voice's ring (the sound system is told to leave the reading to fillStreams(), as a reader
// thread would). Past the entry fade the voice's gain is exactly 1, so each sample out is the
// ring's sample.
class StreamedMusic : public Music {
  protected:
    void SetUp() override {
        music_ = ClipLibrary::get().find("Music");
        ASSERT_NE(music_->packed, nullptr) << "streamed from its file";
        a_.readAheadByHand();
        ch_ = a_.openChannel();
        a_.play(ch_, music_, true);
        ClipLibrary::get().waitUntilReady();
    }
    // Mixes `n` samples and counts those that differ from the loop at the voice's place
    // (`silent`: they should be silence). The entry fade's samples are not compared.
    std::size_t mix(int n, bool silent = false) {
        out_.resize(static_cast<std::size_t>(n));
        a_.mixVoices(out_.data(), n);
        std::size_t bad = 0;
        for (float v : out_) {
            if (played_ >= kFaded && v != (silent ? 0.f : loop_[played_ % loop_.size()])) ++bad;
            ++played_;
        }
        return bad;
    }
    static constexpr std::size_t kFaded = 2 * kSampleRate;  // past kMusicEntrySeconds
    const AudioClip* music_ = nullptr;
    AudioSystem a_;
    int ch_ = -1;
    std::vector<float> out_;
    std::size_t played_ = 0;  // samples mixed so far: the voice's place since it started
};

TEST_F(StreamedMusic, ReadAheadThroughTheRingPlaysTheFileExactlyAcrossTheLoopPoint) {
    // Blocks of every size a device may ask for, up to a whole ring, the reader topping the
    // ring up before each: a loop and a fifth, across the loop point.
    const int sizes[] = {1, 1024, 37, 4096, 2041, 2042, 555, ClipStream::kCapacity, 8000, 1023};
    std::size_t bad = 0, blocks = 0;
    for (; played_ < loop_.size() + loop_.size() / 5; ++blocks) {
        a_.fillStreams();
        bad += mix(sizes[blocks % std::size(sizes)]);
    }
    EXPECT_EQ(bad, 0u) << "of " << played_ << " samples in " << blocks << " blocks";
    EXPECT_EQ(a_.streamMissed(), 0u);
    EXPECT_NEAR(a_.position(ch_), static_cast<double>(played_ % loop_.size()) / kSampleRate, 1e-9);
}

TEST_F(StreamedMusic, AReaderThatFallsBehindLeavesSilenceAndTheMusicGoesOnInStep) {
    // Before the reader's first fill the voice is not ready yet: silent, and no underrun.
    EXPECT_EQ(mix(1024), 0u);
    EXPECT_TRUE(std::all_of(out_.begin(), out_.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(a_.streamMissed(), 0u);
    while (played_ < kFaded) {
        a_.fillStreams();
        ASSERT_EQ(mix(1024), 0u);
    }
    // The reader stalls (a cold disk): the callback plays what the ring holds, then silence
    // for the rest, and moves on.
    a_.fillStreams();
    const std::size_t ahead = ClipStream::kCapacity, dry = 20000;
    EXPECT_EQ(mix(static_cast<int>(ahead)), 0u) << "the ring's 743 ms carry it";
    for (std::size_t i = 0; i < dry / 1000; ++i)
        EXPECT_EQ(mix(1000, true), 0u) << "silence";
    EXPECT_EQ(a_.streamMissed(), dry);
    // Back: the music goes on where the time has got to, not where the reader stopped.
    a_.fillStreams();
    EXPECT_EQ(mix(3000), 0u) << "in step";
    EXPECT_EQ(a_.streamMissed(), dry);
    EXPECT_NEAR(a_.position(ch_), static_cast<double>(played_) / kSampleRate, 1e-9);
    // Restarted, the music gets a stream of its own again (the old one is recycled).
    a_.play(ch_, music_, true);
    for (int i = 0; i < 40; ++i) {
        a_.fillStreams();
        a_.mixVoices(out_.data(), 1000);
    }
    EXPECT_EQ(a_.streamMissed(), dry);
    EXPECT_NEAR(a_.position(ch_), 40000.0 / kSampleRate, 1e-9);
}

// A source playing a steady 0.5 through the mixer before the bus: every change glides.
TEST(Mixer, StartsStopsMutesAndVolumeChangesGlideInsteadOfStepping) {
    ClipLibrary::get().waitUntilReady();
    AudioClip steady{"Steady", std::vector<float>(kSampleRate, 0.5f)};
    const float glide = 1.f / static_cast<float>(kGainGlideSeconds * kSampleRate);
    struct Case {
        const char* what;
        void (*change)(AudioSystem&, int ch);
        float after;  // the level it settles at
    };
    const Case cases[] = {
        {"stop", [](AudioSystem& a, int ch) { a.stop(ch); }, 0},
        {"mute", [](AudioSystem& a, int ch) { a.setChannel(ch, 1, true); }, 0},
        {"volume", [](AudioSystem& a, int ch) { a.setChannel(ch, 0.2f, false); }, 0.1f},
        {"close", [](AudioSystem& a, int ch) { a.closeChannel(ch); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioSystem a;
        const int ch = a.openChannel();
        a.play(ch, &steady, false);
        std::vector<float> out(2048);
        a.mixVoices(out.data(), 512);
        EXPECT_EQ(out[0], 0.5f) << "a clip starts at its own first sample";
        c.change(a, ch);
        a.mixVoices(out.data(), 2048);
        float worst = 0;
        for (std::size_t i = 1; i < out.size(); ++i)
            worst = std::max(worst, std::abs(out[i] - out[i - 1]));
        EXPECT_LE(worst, 0.5f * glide * 1.01f);
        EXPECT_GT(out[0], 0.49f);
        EXPECT_NEAR(out[230], c.after, 1e-6) << "settled in a few ms";
    }
    // The music enters with a fade: a quarter of the way in after a quarter of its fade.
    AudioSystem a;
    const int ch = a.openChannel();
    a.play(ch, &steady, true);
    std::vector<float> out(static_cast<std::size_t>(kMusicEntrySeconds * kSampleRate / 4));
    a.mixVoices(out.data(), static_cast<int>(out.size()));
    EXPECT_LT(out[10], 0.001f);
    EXPECT_NEAR(out.back(), 0.125f, 0.002f);
}

TEST(Mixer, TheMasterBusHoldsAnySumUnderFullScaleAndLeavesQuietSoundAlone) {
    ClipLibrary::get().waitUntilReady();
    const ClipLibrary& lib = ClipLibrary::get();
    // Every effect at once, twice, on top of each other: far over full scale before the bus.
    std::vector<float> sum(kSampleRate, 0.f);
    for (int copy = 0; copy < 2; ++copy) {
        for (const auto& c : lib.clips()) {
            for (std::size_t i = 0; i < c->samples.size() && i < sum.size(); ++i)
                sum[i] += c->samples[i] * 0.9f;
        }
    }
    ASSERT_GT(peakOf(sum), 1.5f);
    std::vector<float> out = sum;
    MasterBus bus;
    bus.process(out.data(), static_cast<int>(out.size()));
    EXPECT_LE(peakOf(out), MasterBus::kCeiling);
    // A quiet sine passes through untouched, only later by the look-ahead.
    std::vector<float> quiet(4096);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    std::vector<float> through = quiet;
    MasterBus fresh;
    fresh.process(through.data(), static_cast<int>(through.size()));
    for (std::size_t i = MasterBus::kLookahead; i < quiet.size(); i += 97)
        EXPECT_FLOAT_EQ(through[i], quiet[i - MasterBus::kLookahead] * MasterBus::kGain);
}

// Plays an input script on a fresh engine as the headless runner does, capturing the mix.
struct Played {
    std::vector<float> mix;
    float sumPeak = 0, deepestGain = 1;  // what reached the master bus and what it did
};
Played playScript(int scene, const std::filesystem::path& file, uint64_t extra) {
    auto e = makeCheckEngine(kContent);
    Random::shared().seed(Random::kHeadlessSeed);
    InputScript script;
    EXPECT_EQ(script.load(file), "");
    std::vector<float> out;
    audio(*e).capture([&out](const float* s, std::size_t n) { out.insert(out.end(), s, s + n); });
    const SceneEntry* entry = e->sceneTable().byIndex(scene);
    EXPECT_TRUE(entry && e->loadSceneNow(*entry));
    const uint64_t frames = script.events().empty() ? extra : script.events().back().frame + extra;
    for (uint64_t f = 0; f < frames; ++f) {
        e->input.beginFrame();
        script.apply(f, e->input);
        e->frame(kFrame);
    }
    EXPECT_EQ(out.size(), frames * kSampleRate / 60) << "1/60 s of sound every frame";
    return {out, audio(*e).bus().loudestIn(), audio(*e).bus().deepestGain()};
}

TEST(Mix, EveryLevelReplayAndTheContestStayUnderFullScale) {
    const std::filesystem::path replays = kContent / ".." / "tests" / "replays";
    struct Worst {
        std::string run;
        float peak = 0;
    } worst, worstSum;
    float deepest = 1;
    int runs = 0, limited = 0;
    auto check = [&](const std::string& name, const Played& p) {
        ++runs;
        const float peak = peakOf(p.mix);
        EXPECT_LE(peak, MasterBus::kCeiling) << name;
        EXPECT_GT(dsp::measureLoudness(p.mix, kSampleRate).integrated, -40) << name << " sounds";
        if (peak > worst.peak) worst = {name, peak};
        if (p.sumPeak > worstSum.peak) worstSum = {name, p.sumPeak};
        deepest = std::min(deepest, p.deepestGain);
        limited += p.deepestGain < 1;
    };
    for (int level : builtLevels(kContent)) {
        const auto file = replays / ("level" + std::to_string(level) + ".json");
        check("level " + std::to_string(level), playScript(level, file, 300));
    }
    check("contest", playScript(47, kContent / ".." / "docs" / "examples" / "endless.json", 600));
    EXPECT_GE(runs, 10);
    std::printf(
        "worst peak over %d runs: %.2f dBFS (%s); the sum before the bus at most %.2f dBFS (%s); "
        "the limiter acted in %d runs, by at most %.1f dB\n",
        runs, db(worst.peak), worst.run.c_str(), db(worstSum.peak), worstSum.run.c_str(), limited,
        -db(deepest));
}

TEST(Mix, AudioOutWritesTheSameMixOnEveryRun) {
    TempDir dir;
    const std::string script = (kContent / ".." / "tests" / "replays" / "level1.json").string();
    auto run = [&](const std::string& name) {
        const std::string cmd = std::string(HOOPVALE_BIN) + " --headless --scene 1 --frames 200" +
                                " --input " + script + " --data-dir " + (dir / name).string() +
                                " --audio-out " + (dir / (name + ".wav")).string() +
                                " > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(dir / (name + ".wav"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string first = run("a"), second = run("b");
    ASSERT_EQ(first.size(), 44u + 200 * 735 * 4) << "a float WAV header, 735 samples a frame";
    EXPECT_EQ(first.substr(0, 4), "RIFF");
    EXPECT_EQ(first.substr(8, 4), "WAVE");
    EXPECT_TRUE(first == second) << "the same bytes on every run";
    // The run's shot makes itself heard: the bounces and the net are in the file.
    std::vector<float> s((first.size() - 44) / 4);
    std::memcpy(s.data(), first.data() + 44, s.size() * 4);
    EXPECT_GT(peakOf(s), 0.05f);
    EXPECT_LE(peakOf(s), MasterBus::kCeiling);
    const std::string bad = std::string(HOOPVALE_BIN) + " --audio-out x.wav > /dev/null 2>&1";
    EXPECT_NE(std::system(bad.c_str()), 0) << "a window plays to the sound card, not a file";
}

}  // namespace
}  // namespace hv::test

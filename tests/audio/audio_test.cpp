// The audio manager and the synthesized clips, through the real engine and a real store file.
#include <gmock/gmock.h>

#include <cmath>

#include "game/audio/audio_manager.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

json withManager(const char* extra = nullptr) {
    json objs = json::array({json::parse(R"({"template":"AudioManager"})")});
    if (extra) objs.push_back(json::parse(extra));
    return {{"objects", objs}};
}

std::size_t plays(Engine& e, const std::string& clip) {
    return e.audio().countPlayed(clip);
}

TEST(AudioManager, OneManagerSurvivesLoadsAndTheMusicGoesOnWithoutRestarting) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "One"));
    runFrames(*e, 30);
    AudioManager* first = AudioManager::Instance();
    ASSERT_NE(first, nullptr);
    AudioSource* music = first->musicSource();
    EXPECT_TRUE(music->isPlaying());
    const double position = e->audio().position(0);
    EXPECT_NEAR(position, 30 / 60.0, 0.01);

    ASSERT_TRUE(e->loadSceneFromJson(withManager(R"({"name":"Other"})"), "Two"));
    runFrames(*e, 30);
    EXPECT_EQ(AudioManager::Instance(), first) << "the copy in the new scene destroyed itself";
    EXPECT_EQ(e->findAllWithTag("Untagged").size(), 4u) << "manager, its two sources, Other";
    EXPECT_EQ(plays(*e, "Music"), 1u);
    EXPECT_NEAR(e->audio().position(0), 1.0, 0.01) << "the music kept its place";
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
    std::vector<float> block(1024, 1.f);
    e->audio().mix(block.data(), 1024);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0; }))
        << "silent from the first frame";
    m->PlaySFX("Click");
    EXPECT_TRUE(e->audio().played().back().muted) << "effects still play, on the muted source";
}

TEST(AudioManager, UnknownNamesAreLoggedAndChangeNothing) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
    runFrames(*e, 10);
    AudioManager* m = AudioManager::Instance();
    const std::size_t before = e->audio().played().size();
    m->PlaySFX("click");  // names match exactly
    m->PlayMusic("Jazz");
    m->PlaySFX(" Bounce");
    EXPECT_EQ(Log::get().count("Sound Not Found"), 3u);
    EXPECT_EQ(e->audio().played().size(), before);
    EXPECT_TRUE(m->musicSource()->isPlaying());
    EXPECT_EQ(m->musicSource()->clip.name, "Music");
}

TEST(AudioManager, AnEffectTwiceInARowPlaysTwoOverlappingCopies) {
    auto e = makeGameEngine();
    ASSERT_TRUE(e->loadSceneFromJson(withManager(), "S"));
    runFrames(*e, 1);
    AudioManager::Instance()->PlaySFX("Net");
    AudioManager::Instance()->PlaySFX("Net");
    EXPECT_EQ(plays(*e, "Net"), 2u);
    // Mix a block: both copies sound together, twice as loud as one.
    std::vector<float> two(512), one(512);
    AudioManager::Instance()->musicSource()->setMute(true);
    e->audio().mix(two.data(), 512);
    runFrames(*e, 60);  // both copies end
    AudioManager::Instance()->PlaySFX("Net");
    e->audio().mix(one.data(), 512);
    for (std::size_t i = 100; i < 512; i += 50)
        EXPECT_NEAR(two[i], 2 * one[i], 1e-4);
}

TEST(Clips, EverySoundIsThereAudibleAndTheMusicLoopsWithoutASeam) {
    const ClipLibrary& lib = ClipLibrary::get();
    lib.waitUntilReady();
    for (const char* name : {"Click", "Bounce", "Boing", "Net", "Cut", "Equip", "Music"}) {
        SCOPED_TRACE(name);
        const AudioClip* c = lib.find(name);
        ASSERT_NE(c, nullptr);
        float peak = 0;
        for (float s : c->samples)
            peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.3f);
        EXPECT_LE(peak, 1.f);
    }
    const AudioClip& music = *lib.find("Music");
    EXPECT_GT(music.seconds(), 30);
    const auto& s = music.samples;
    EXPECT_LT(std::abs(s.back() - s.front()), 0.05f) << "the wrap from end to start is smooth";
    EXPECT_LT(lib.find("Click")->seconds(), 0.2) << "a click is short";
}

}  // namespace
}  // namespace hv::test

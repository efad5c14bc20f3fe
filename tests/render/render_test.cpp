// Drawing: bodies drawn between physics poses, anti-aliased edges and the reference screenshots
// of the start scene and the levels, through the real engine and the software renderer.
#include <SDL_image.h>
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dump.h"
#include "platform/physics/components.h"
#include "platform/prefs/store.h"
#include "platform/render/camera.h"
#include "platform/render/components.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"
#include "platform/render/texture_cache.h"
#include "tests/canvas.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

// Steps the scene's world from a fixed update, as the launcher does in script-driven mode.
class WorldStepper : public Behaviour {
  public:
    void fixedUpdate() override {
        physics(engine()).defaultWorld().step(static_cast<float>(engine().time.fixedDeltaTime));
    }
};

TEST(Interpolation, ABodyAtConstantVelocityIsDrawnFurtherOnEveryFrame) {
    for (const bool scriptDriven : {false, true}) {
        SCOPED_TRACE(scriptDriven ? "script-driven physics" : "automatic physics");
        auto e = makeEngine();
        ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
            {"name":"Puck","components":[
                {"type":"Rigidbody","gravityScale":0,"angularDamping":0},
                {"type":"CircleCollider","radius":0.5},
                {"type":"Shape","kind":"circle","radius":0.5}]}]})"),
                                         "Flight"));
        if (scriptDriven) {
            physics(*e).setAutoSimulation(false);
            e->createObject("Stepper").add<WorldStepper>();
        }
        runFrames(*e, 1);
        GameObject* puck = e->findByName("Puck");
        ASSERT_NE(puck, nullptr);
        puck->get<Rigidbody>()->setVelocity({3, 0});
        bodyOf(*puck)->setAngularVelocity(90);
        const Drawable* shape = puck->get<Shape>();
        runFrames(*e, 2);
        float lastDrawn = shape->drawPosition().x, lastTurn = shape->drawRotation();
        float lastBody = puck->worldPosition().x;
        int stills = 0;
        for (int f = 0; f < 60; ++f) {
            runFrames(*e, 1);
            const float drawn = shape->drawPosition().x, body = puck->worldPosition().x;
            EXPECT_GT(drawn, lastDrawn + 0.03f) << "frame " << f;  // 3 units/s is 0.05 a frame
            EXPECT_GT(shape->drawRotation(), lastTurn) << "frame " << f;
            EXPECT_LE(drawn, body + 1e-4f) << "drawn between the last two poses";
            if (body == lastBody) ++stills;
            lastDrawn = drawn;
            lastTurn = shape->drawRotation();
            lastBody = body;
        }
        EXPECT_EQ(stills, 10) << "50 steps a second under 60 frames: one frame in six has none";
        // The simulation is untouched: the dump shows the body's own position.
        const json dump = dumpState(*e);
        for (const json& o : dump["objects"]) {
            if (o["name"] == "Puck") {
                EXPECT_FLOAT_EQ(o["position"][0].get<float>(), lastBody);
            }
        }
        EXPECT_NEAR(lastBody, 3.f * static_cast<float>(e->time.fixedStepCount) * 0.02f, 1e-3f);

        // Moved by game code after its step, an object is drawn where it was put.
        puck->setWorldPosition({-4, 2, 0});
        EXPECT_FLOAT_EQ(shape->drawPosition().x, -4);
    }
}

int channelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 255) -
                                 static_cast<int>((b >> shift) & 255)));
    return d;
}

// The share of pixels that differ clearly (more than a rounding or a half-pixel shift would).
double differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += channelDiff(a[i], b[i]) > 48;
    return static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(1, a.size()));
}

json oneThing(const char* component) {
    json doc = json::parse(R"({"objects":[
        {"name":"Main Camera","tag":"MainCamera","components":[
            {"type":"Camera","orthoSize":10,"background":[0,0,0,255]}]},
        {"name":"Thing","components":[]}]})");
    doc["objects"][1]["components"].push_back(json::parse(component));
    return doc;
}

// The one cache of drawn textures (shapes, pictures, text): a hit makes an entry the most
// recent, and the least recent go first once the count or the bytes pass the limit.
TEST(TextureCaching, TheLeastRecentlyUsedGoFirstByCountAndByBytes) {
    Canvas c;
    auto texture = [&](int w, int h) {
        return SDL_CreateTexture(c.sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    };
    TextureCache byCount(3, SIZE_MAX);
    for (uint64_t k = 1; k <= 3; ++k)
        byCount.add(k, texture(2, 2), 2, 2);
    ASSERT_NE(byCount.find(1), nullptr);  // 1 is now the most recent, 2 the least
    byCount.add(4, texture(2, 2), 2, 2);
    EXPECT_EQ(byCount.size(), 3u);
    EXPECT_EQ(byCount.find(2), nullptr);
    for (uint64_t k : {1, 3, 4})
        EXPECT_NE(byCount.find(k), nullptr) << k;
    EXPECT_EQ(byCount.bytes(), 3u * 16);

    TextureCache byBytes(100, 1000);          // 250 pixels' worth
    byBytes.add(1, texture(10, 10), 10, 10);  // 400 bytes
    byBytes.add(2, texture(10, 10), 10, 10);
    byBytes.add(3, texture(10, 10), 10, 10);  // 1200: the first goes
    EXPECT_EQ(byBytes.find(1), nullptr);
    EXPECT_EQ(byBytes.bytes(), 800u);
    const TextureCache::Entry* big = byBytes.add(4, texture(20, 20), 20, 20);
    ASSERT_NE(big, nullptr) << "an entry over the limit alone is still kept";
    EXPECT_EQ(byBytes.size(), 1u);
    EXPECT_EQ(big->w, 20);
    // The same key again replaces its entry, counted once.
    byBytes.add(4, texture(5, 5), 5, 5);
    EXPECT_EQ(byBytes.size(), 1u);
    EXPECT_EQ(byBytes.bytes(), 100u);
}

// Entries remember the frame they were last used in; big ones unused since a given frame go.
TEST(TextureCaching, BigEntriesIdleSinceAFrameAreDroppedSmallOnesStay) {
    Canvas c;
    auto texture = [&](int w, int h) {
        return SDL_CreateTexture(c.sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    };
    TextureCache cache(100, SIZE_MAX);
    cache.add(1, texture(10, 10), 10, 10);  // big (400 bytes), used in frame 0 only
    cache.add(2, texture(10, 10), 10, 10);  // big, used again in frame 1
    cache.add(3, texture(2, 2), 2, 2);      // small, never used again
    cache.tick();
    ASSERT_NE(cache.find(2), nullptr);
    cache.dropIdle(400, 1);  // not used since the frame before: everything is recent enough
    EXPECT_EQ(cache.size(), 3u);
    cache.dropIdle(400, 0);  // not used in this frame: the big one of frame 0 goes
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(cache.size(), 2u);
    cache.tick();
    cache.tick();
    cache.dropIdle(400, 1);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_NE(cache.find(3), nullptr) << "small entries stay until the limits push them out";
    EXPECT_EQ(cache.bytes(), 16u);
}

// A big sprite lives while it is drawn: left out for a frame it is not kept, and when it comes
// back it is painted again to the same pixels. Small ones live until they go undrawn a while.
TEST(Drawing, ABigSpriteLeftOutForAFrameIsPaintedAgainTheSame) {
    Canvas c;
    const CameraView view{};
    auto frame = [&](bool withCircle) {
        c.r.begin(view, {0, 0, 0, 255});
        c.r.fillCircle({0, 0}, 5, {200, 120, 40, 160});                  // about 480 x 480 pixels
        if (withCircle) c.r.fillCircle({1, 2}, 7, {40, 120, 200, 100});  // about 670 x 670
        c.r.end();
    };
    frame(true);
    const std::vector<uint32_t> first = c.pixels();
    const std::size_t both = c.r.spriteBytes();
    frame(false);
    frame(false);
    EXPECT_LT(c.r.spriteBytes(), both / 2) << "the circle left out is no longer held";
    EXPECT_GT(c.r.spriteBytes(), 0u) << "the one drawn every frame is";
    frame(true);
    EXPECT_EQ(c.pixels(), first);
    // And any sprite left undrawn for half a second goes, however small.
    c.r.begin(view, {0, 0, 0, 255});
    c.r.fillCircle({0, 0}, 0.5f, {200, 120, 40, 160});
    c.r.end();
    for (int i = 0; i < 29; ++i) {
        c.r.begin(view, {0, 0, 0, 255});
        c.r.end();
    }
    EXPECT_GT(c.r.spriteBytes(), 0u);
    for (int i = 0; i < 3; ++i) {
        c.r.begin(view, {0, 0, 0, 255});
        c.r.end();
    }
    EXPECT_EQ(c.r.spriteBytes(), 0u);
}

TEST(Drawing, EdgesAreAntiAliased) {
    // A row of pixels across the edge of a white shape on black passes through greys.
    for (const char* thing : {R"({"type":"Shape","kind":"circle","radius":3})",
                              R"({"type":"BallSprite","radius":3,"pattern":"plain",
                                  "base":[255,255,255,255],"seam":[255,255,255,255]})",
                              R"({"type":"Shape","kind":"box","size":[5,5],"rotation":0})"}) {
        SCOPED_TRACE(thing);
        auto e = makeEngine();
        json doc = oneThing(thing);
        if (std::string(thing).find("box") != std::string::npos) {
            doc["objects"][1]["components"][0].erase("rotation");
            doc["objects"][1]["rotation"] = 30;
        }
        ASSERT_TRUE(e->loadSceneFromJson(doc, "Edge")) << e->lastLoadError();
        runFrames(*e, 1);
        Canvas c;
        drawScene(*e, c.r);
        int greys = 0, whites = 0;
        for (int x = 0; x < 540; ++x) {
            const int v = static_cast<int>(c.at(x, 570) & 255);  // below the centre: a slanted edge
            greys += v > 20 && v < 235;
            whites += v >= 235;
        }
        EXPECT_GT(whites, 100) << "the shape is there";
        EXPECT_GE(greys, 2) << "each edge has pixels of partial cover";
        EXPECT_LE(greys, 8) << "and only the edge";
    }
}

// The first frame as drawn directly; the canvas is then drawn until the scene has settled into
// the cached background.
std::vector<uint32_t> drawnDirectlyThenSettled(Engine& e, Canvas& c) {
    drawScene(e, c.r);
    const auto direct = c.pixels();
    for (int i = 0; i < 30; ++i)
        drawScene(e, c.r);
    return direct;
}

TEST(Drawing, TheCachedBackgroundShowsWhatDirectDrawingShowsAndFollowsChanges) {
    auto e = makeEngine();
    json doc = oneThing(R"({"type":"Shape","kind":"box","size":[4,2],"cornerRadius":0.5,
                            "color":[40,120,220,255]})");
    doc["objects"].push_back(json::parse(R"({"name":"Dot","position":[2,3],"components":[
        {"type":"Shape","kind":"circle","radius":1,"color":[250,200,40,200],"layer":1}]})"));
    doc["objects"].push_back(json::parse(R"({"name":"Label","position":[0,-4],"components":[
        {"type":"Text","text":"Still","size":1.5,"layer":2}]})"));
    ASSERT_TRUE(e->loadSceneFromJson(doc, "Cache")) << e->lastLoadError();
    runFrames(*e, 1);
    Canvas c;
    const auto direct = drawnDirectlyThenSettled(*e, c);
    EXPECT_LT(differing(direct, c.pixels()), 0.001) << "the still scene now comes from the cache";

    e->findByName("Dot")->transform.position = {-3, -1, 0};
    for (int i = 0; i < 30; ++i)
        drawScene(*e, c.r);
    const uint32_t moved = c.at(270 + static_cast<int>(-3 * 48), 480 + 48);
    EXPECT_LT(channelDiff(moved, 0xff000000u), 250) << "the dot shows where it went";
    EXPECT_GT(channelDiff(moved, 0xff000000u), 100);
    EXPECT_EQ(c.at(270 + 2 * 48, 480 - 3 * 48) & 0xffffff, 0u) << "and no longer where it was";
}

// A settled scene is drawn as one blit of its background, without clearing the output first:
// whatever the output held before is gone all the same, the picture is the one drawn directly,
// and a ball, a button and a path at rest join the background while each change still shows.
TEST(Drawing, ASettledSceneIsOneBackgroundThatCoversTheOutputAndFollowsChanges) {
    auto e = makeEngine();
    json doc = oneThing(R"({"type":"Shape","kind":"box","size":[4,2],"color":[40,120,220,255]})");
    doc["objects"].push_back(json::parse(R"({"name":"Ball","position":[-2,2],"components":[
        {"type":"BallSprite","radius":1,"pattern":"plain","layer":1},
        {"type":"LineRenderer","width":0.4,"color":[250,250,250,255],"dots":true,"layer":2}]})"));
    doc["objects"].push_back(json::parse(R"({"name":"Go","position":[540,1500],"components":[
        {"type":"Button","label":"Go","color":[200,60,60,255]}]})"));
    ASSERT_TRUE(e->loadSceneFromJson(doc, "Settled")) << e->lastLoadError();
    LineRenderer* path = e->findByName("Ball")->get<LineRenderer>();
    path->setPositionCount(2);
    path->setPosition(0, {3, -3, 0});
    path->setPosition(1, {4, -4, 0});
    runFrames(*e, 1);
    Canvas c;
    const auto direct = drawnDirectlyThenSettled(*e, c);
    SDL_FillRect(c.surface, nullptr, 0xff00ff00u);  // anything a clear would have wiped
    drawScene(*e, c.r);
    const auto settled = c.pixels();
    EXPECT_LT(differing(direct, settled), 0.001) << "the background covers the whole output";
    EXPECT_EQ(std::count(settled.begin(), settled.end(), 0xff00ff00u), 0);

    const int dotX = 270 + 5 * 48, dotY = 480 + 5 * 48;  // a new third dot at (5, -5)
    const uint32_t before = c.at(dotX, dotY);
    path->setPositionCount(3);
    path->setPosition(2, {5, -5, 0});
    drawScene(*e, c.r);
    EXPECT_GT(channelDiff(c.at(dotX, dotY), before), 100) << "the path's new dot shows at once";
    e->findByName("Ball")->transform.position = {-2, -6, 0};
    for (int i = 0; i < 30; ++i)
        drawScene(*e, c.r);
    EXPECT_GT(channelDiff(c.at(270 - 2 * 48, 480 + 6 * 48), 0xff000000u), 100)
        << "the ball shows where it went";
    EXPECT_EQ(c.at(270 - 2 * 48, 480 - 2 * 48) & 0xffffff, 0u) << "and no longer where it was";
}

// An output that keeps its pixels (a page's canvas) is drawn only where something changed, and
// the page is handed only the changed rectangles: copied onto what it showed, they give the
// picture a whole frame draws, frame after frame, as a dot moves, stops (and joins the
// background), moves on, and after the page lost its pixels.
TEST(Drawing, AnOutputThatKeepsItsPixelsShowsEveryFrameThroughItsChangedRectangles) {
    auto e = makeEngine();
    json doc = oneThing(R"({"type":"Shape","kind":"box","size":[4,2],"cornerRadius":0.5,
                            "color":[40,120,220,255]})");
    // A dot on the screen (not the world's scenery, which goes into the background at once).
    doc["objects"].push_back(json::parse(R"({"name":"Dot","position":[200,600],"components":[
        {"type":"Shape","kind":"circle","radius":60,"color":[250,200,40,200],"screen":true}]})"));
    doc["objects"].push_back(json::parse(R"({"name":"Label","position":[540,700],"components":[
        {"type":"Text","text":"Over it","size":80,"screen":true,"layer":2}]})"));
    // A translucent shade over both, as a panel's dim: blended into the output directly.
    doc["objects"].push_back(json::parse(R"({"name":"Shade","position":[500,900],"components":[
        {"type":"Shape","kind":"box","size":[800,1200],"color":[8,12,28,150],"screen":true,
         "layer":3}]})"));
    ASSERT_TRUE(e->loadSceneFromJson(doc, "Kept")) << e->lastLoadError();
    runFrames(*e, 1);
    Canvas whole, kept;
    kept.r.keepShownFrames(true);
    kept.r.keepPixels(true);
    kept.r.directOutput(kept.surface);
    Shape* shade = e->findByName("Shade")->get<Shape>();
    std::vector<uint32_t> page(540 * 960, 0xff00ff00u);
    GameObject* dot = e->findByName("Dot");
    long changedInMotion = 0;
    for (int f = 0; f < 120; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Moving, then still long enough to join the background, then moving again.
        if (f < 40 || f >= 80) dot->transform.position = {200 + 6.f * f, 600 + 3.f * f, 0};
        // The shade fades in while the dot moves on under it.
        if (f >= 85 && f < 95) shade->color.a = static_cast<uint8_t>(60 + 10 * (f - 85));
        if (f == 100) {
            kept.r.outputLost();
            std::fill(page.begin(), page.end(), 0xff00ff00u);
        }
        drawScene(*e, whole.r);
        if (drawScene(*e, kept.r)) {
            long area = 0;
            for (const SDL_Rect& r : kept.r.changes()) {
                area += static_cast<long>(r.w) * r.h;
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x)
                        page[static_cast<std::size_t>(y) * 540 + x] = kept.at(x, y);
            }
            if (f > 20 && f < 40) changedInMotion = std::max(changedInMotion, area);
        } else {
            EXPECT_TRUE(f >= 40 && f < 80) << "only a still scene is left undrawn";
        }
        const auto want = whole.pixels();
        ASSERT_EQ(std::mismatch(page.begin(), page.end(), want.begin()).first, page.end())
            << "the page shows what a whole frame draws";
    }
    EXPECT_GT(changedInMotion, 0);
    EXPECT_LT(changedInMotion, 540 * 960 / 20) << "a moving dot changes a small part";
}

// The translucent fill blended into the output directly gives SDL's own pixels, for every
// shade over every channel value, on both kinds of 32-bit surface.
TEST(Drawing, ADirectlyBlendedFillIsSdlsFillBitForBit) {
    for (Uint32 format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        // 257 wide: every row has a tail past the last group of four pixels.
        SDL_Surface* mine = SDL_CreateRGBSurfaceWithFormat(0, 257, 256, 32, format);
        SDL_Surface* sdls = SDL_CreateRGBSurfaceWithFormat(0, 257, 256, 32, format);
        SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(sdls);
        SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_BLEND);
        auto fill = [](SDL_Surface* s) {
            for (int y = 0; y < s->h; ++y)
                for (int x = 0; x < s->w; ++x)
                    static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] =
                        (static_cast<uint32_t>((x * 7 + y) & 255) << 24) | ((x & 255) << 16) |
                        (y << 8) | ((x ^ y) & 255);
        };
        for (Color c : {Color{8, 12, 28, 0}, Color{8, 12, 28, 150}, Color{255, 255, 255, 1},
                        Color{0, 0, 0, 254}, Color{200, 17, 99, 77}}) {
            fill(mine);
            fill(sdls);
            SDL_SetRenderDrawColor(sdl, c.r, c.g, c.b, c.a);
            SDL_RenderFillRect(sdl, nullptr);
            SDL_RenderFlush(sdl);
            blendRows(static_cast<uint8_t*>(mine->pixels), mine->pitch, mine->w, mine->h, c,
                      format == SDL_PIXELFORMAT_ARGB8888);
            const auto* a = static_cast<const uint32_t*>(mine->pixels);
            const auto* b = static_cast<const uint32_t*>(sdls->pixels);
            long differ = 0;
            for (int i = 0; i < mine->h * mine->pitch / 4; ++i)
                differ += a[i] != b[i];
            EXPECT_EQ(differ, 0) << "alpha " << int(c.a);
        }
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(mine);
        SDL_FreeSurface(sdls);
    }
}

// The game binary's headless screenshots of the start scene and the levels against the ones
// kept in tests/fixtures/reference. When content changes on purpose, write new references:
//   HOOPVALE_UPDATE_REFERENCES=1 build/render_tests --gtest_filter='Reference*'
TEST(Reference, StartSceneAndLevelsLookAsBefore) {
    const std::filesystem::path refs = std::filesystem::path(HOOPVALE_FIXTURES) / "reference";
    const bool update = std::getenv("HOOPVALE_UPDATE_REFERENCES") != nullptr;
    for (int scene : {0, 1, 2, 3}) {
        SCOPED_TRACE("scene " + std::to_string(scene));
        TempDir dir;
        if (scene == 0) PrefStore(dir / "data/prefs.sqlite").setInt("firstland", 1);
        // The start scene once its login has answered (a new device is asked for a name).
        const int at = scene == 0 ? 99 : 39;
        const std::string cmd = std::string(HOOPVALE_BIN) + " --headless --scene " +
                                std::to_string(scene) + " --frames " + std::to_string(at + 1) +
                                " --shots " + std::to_string(at) + " --screenshot " +
                                (dir / "out").string() + " --data-dir " + (dir / "data").string() +
                                " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05d.png", at);
        const auto shot = dir / "out" / name;
        const auto ref = refs / ("scene" + std::to_string(scene) + ".png");
        if (update) {
            std::filesystem::create_directories(refs);
            std::filesystem::copy_file(shot, ref,
                                       std::filesystem::copy_options::overwrite_existing);
            continue;
        }
        auto load = [](const std::filesystem::path& f) {
            std::vector<uint32_t> px;
            SDL_Surface* raw = IMG_Load(f.c_str());
            if (!raw) return px;
            SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
            for (int y = 0; y < s->h; ++y)
                for (int x = 0; x < s->w; ++x)
                    px.push_back(static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x]);
            SDL_FreeSurface(s);
            return px;
        };
        const auto got = load(shot), want = load(ref);
        ASSERT_FALSE(want.empty()) << "no reference " << ref;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LT(differing(got, want), 0.02)
            << "the screenshot differs from " << ref
            << "; if the content changed on purpose, look at the new shot and write new "
               "references: HOOPVALE_UPDATE_REFERENCES=1 build/render_tests "
               "--gtest_filter='Reference*'";
    }
}

TEST(Camera, ScreenAndWorldConvertBothWays) {
    CameraView v{{2, -3}, 5, {1080, 1920}};
    EXPECT_EQ(v.screenToWorld({540, 960}), Vec2(2, -3));
    const Vec2 topLeft = v.screenToWorld({0, 0});
    EXPECT_FLOAT_EQ(topLeft.y, 2);  // half-height 5 above the centre
    EXPECT_FLOAT_EQ(topLeft.x, 2 - 5 * 1080.f / 1920.f);
    for (Vec2 w : {Vec2(0, 0), Vec2(4.5f, -7.25f), Vec2(-1, 9)}) {
        const Vec2 back = v.screenToWorld(v.worldToScreen(w));
        EXPECT_NEAR(back.x, w.x, 1e-4);
        EXPECT_NEAR(back.y, w.y, 1e-4);
    }
}

}  // namespace
}  // namespace hv::test

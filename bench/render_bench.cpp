// A level's costs: a frame without drawing (pointer free or held), a frame drawn through the
// software renderer at the window's size and at the design size beside its anchor (plain SDL
// drawing a scene like it), the level load, and the PNG encoding of a screenshot.
// Run: build/bench_render (scripts/bench prints them with targets).
#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"
#include "platform/render/camera.h"
#include "platform/render/png.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"
#include "tools/levelcheck.h"

namespace hv {
namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::unique_ptr<Engine> level(int index) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    e->loadSceneNow(*e->sceneTable().byIndex(index));
    for (int i = 0; i < 60; ++i)
        e->frame(1.0 / 60);
    return e;
}

// A level frame without drawing: the level's behaviours, its physics, and with the pointer held
// on the ball, the aim and its predicted path.
void BM_LevelFrame(benchmark::State& state) {
    auto e = level(2);
    const bool held = state.range(0) != 0;
    const GameObject* ball = e->findWithTag("Player");
    const Camera* cam = mainCamera(*e);
    const Vec2 at = ball && cam ? cam->worldToScreen(ball->worldPosition().xy()) : Vec2{540, 1500};
    if (held) {
        e->input.beginFrame();
        e->input.press(at);
        e->frame(1.0 / 60);
    }
    int i = 0;
    for (auto _ : state) {
        e->input.beginFrame();
        if (held)
            e->input.move({at.x - static_cast<float>(i % 80), at.y + static_cast<float>(i % 60)});
        e->frame(1.0 / 60);
        ++i;
    }
}
BENCHMARK(BM_LevelFrame)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Loading a level scene from its file, as the level buttons do.
void BM_LevelLoad(benchmark::State& state) {
    auto e = level(1);
    const SceneEntry& entry = *e->sceneTable().byIndex(3);
    for (auto _ : state)
        e->loadSceneNow(entry);
}
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMillisecond);

// A software renderer on a surface, as headless runs and GPU-less windows draw.
struct Canvas {
    SDL_Surface* surface;
    SDL_Renderer* sdl;
    Canvas(int w, int h)
        : surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)),
          sdl(SDL_CreateSoftwareRenderer(surface)) {}
    ~Canvas() {
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(surface);
    }
};

// Drawing only: the level stands still between frames except for what moves on its own, as
// a level waiting for the player's shot does. The first frames paint the caches.
void timeDrawing(benchmark::State& state, Engine& e, int w, int h) {
    Canvas c(w, h);
    Renderer r(c.sdl, kFont);
    for (int i = 0; i < 40; ++i)
        drawScene(e, r);
    for (auto _ : state) {
        drawScene(e, r);
        SDL_RenderPresent(c.sdl);
    }
}

void BM_LevelFrameSoftware(benchmark::State& state) {
    auto e = level(static_cast<int>(state.range(0)));
    timeDrawing(state, *e, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}
BENCHMARK(BM_LevelFrameSoftware)
    ->ArgNames({"level", "w", "h"})
    ->Args({1, 540, 960})
    ->Args({2, 540, 960})
    ->Args({3, 540, 960})
    ->Args({1, 1080, 1920})
    ->Unit(benchmark::kMillisecond);

// The endless contest's first seconds: the start panel's translucent cover over the court while
// the countdown runs.
void BM_ContestStartPanel(benchmark::State& state) {
    auto e = makeCheckEngine(HOOPVALE_CONTENT_DIR);
    e->loadSceneNow(*e->sceneTable().byIndex(47));
    for (int i = 0; i < 30; ++i)
        e->frame(1.0 / 60);
    timeDrawing(state, *e, 540, 960);
}
BENCHMARK(BM_ContestStartPanel)->Unit(benchmark::kMillisecond);

// The anchor for drawing: a scene like level 1 as a plain SDL program draws it every frame,
// through the same software renderer at 540 x 960: clear, a court of bands (the court's big arc
// left out, which alone costs plain SDL half as much again), floor and walls as
// rectangles, the hoop, the ball and its seams, the finger, rounded panels and buttons as
// triangle fans, and the HUD's and the panel's texts from textures rendered once.
class PlainScene {
  public:
    explicit PlainScene(SDL_Renderer* r) : r_(r) {
        if (!TTF_WasInit()) TTF_Init();
        TTF_Font* big = TTF_OpenFont(kFont, 34);
        TTF_Font* small = TTF_OpenFont(kFont, 20);
        const std::pair<TTF_Font*, const char*> texts[] = {
            {small, "Level 1"},        {big, "x6"},
            {small, "0 coins"},        {small, "Home"},
            {small, "Press anywhere"}, {small, "and hold"},
            {small, "1 / 3"},          {small, "Tap to continue"}};
        for (const auto& [font, text] : texts) {
            SDL_Surface* s =
                font ? TTF_RenderUTF8_Blended(font, text, {230, 236, 255, 255}) : nullptr;
            if (!s) continue;
            texts_.push_back({SDL_CreateTextureFromSurface(r_, s), s->w, s->h});
            SDL_FreeSurface(s);
        }
        if (big) TTF_CloseFont(big);
        if (small) TTF_CloseFont(small);
    }
    ~PlainScene() {
        for (const Text& t : texts_)
            SDL_DestroyTexture(t.texture);
    }
    void draw() {
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
        color(18, 26, 52, 255);
        SDL_RenderClear(r_);
        for (int band = 0; band < 16; ++band) {  // the court's dusk gradient
            color(24 + band, 30 + band, 66 - band, 255);
            rect(0, band * 60, 540, 60);
        }
        color(128, 136, 152, 255);
        rect(0, 915, 540, 45);  // floor
        color(70, 76, 100, 255);
        rect(452, 778, 10, 137);  // hoop post
        color(255, 96, 32, 255);
        rect(0, 288, 17, 115);  // lava
        color(255, 200, 80, 255);
        rect(0, 288, 17, 18);
        color(150, 160, 200, 255);
        rect(438, 670, 9, 110);  // backboard
        color(255, 110, 50, 255);
        rect(360, 765, 80, 6);                                                       // rim
        quad({362, 771}, {436, 771}, {428, 828}, {370, 828}, {120, 124, 140, 200});  // net
        for (int k = 0; k < 4; ++k) {
            color(220, 220, 230, 255);
            SDL_RenderDrawLine(r_, 380 + 14 * k, 771, 375 + 16 * k, 828);
        }
        circle(116, 895, 22, {240, 130, 40, 255}, 32);  // ball
        color(60, 30, 10, 255);
        SDL_RenderDrawLine(r_, 94, 895, 138, 895);
        SDL_RenderDrawLine(r_, 116, 873, 116, 917);
        circle(117, 642, 17, {200, 200, 210, 160}, 24);  // finger
        roundBox(95, 645, 44, 98, 14, {255, 224, 196, 255});
        roundBox(195, 537, 310, 115, 22, {36, 48, 100, 230});  // tutorial panel
        roundBox(443, 31, 84, 47, 14, {72, 88, 150, 255});     // Home button
        circle(210, 64, 15, {240, 140, 40, 255}, 24);          // shots icon
        const int at[][2] = {{30, 38},   {238, 44},  {428, 96},  {452, 44},
                             {238, 556}, {288, 586}, {330, 626}, {265, 662}};
        for (std::size_t k = 0; k < texts_.size(); ++k) {
            const SDL_Rect dst{at[k][0], at[k][1], texts_[k].w, texts_[k].h};
            SDL_RenderCopy(r_, texts_[k].texture, nullptr, &dst);
        }
    }

  private:
    struct Text {
        SDL_Texture* texture;
        int w, h;
    };
    void color(int r, int g, int b, int a) {
        SDL_SetRenderDrawColor(r_, static_cast<Uint8>(r), static_cast<Uint8>(g),
                               static_cast<Uint8>(b), static_cast<Uint8>(a));
    }
    void rect(int x, int y, int w, int h) {
        const SDL_Rect q{x, y, w, h};
        SDL_RenderFillRect(r_, &q);
    }
    static SDL_Vertex vertex(float x, float y, SDL_Color c) { return {{x, y}, c, {0, 0}}; }
    void fan(const std::vector<SDL_FPoint>& ring, SDL_FPoint mid, SDL_Color c) {
        verts_.clear();
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const SDL_FPoint a = ring[k], b = ring[(k + 1) % ring.size()];
            verts_.push_back(vertex(mid.x, mid.y, c));
            verts_.push_back(vertex(a.x, a.y, c));
            verts_.push_back(vertex(b.x, b.y, c));
        }
        SDL_RenderGeometry(r_, nullptr, verts_.data(), static_cast<int>(verts_.size()), nullptr, 0);
    }
    void circle(float x, float y, float radius, SDL_Color c, int segments) {
        ring_.clear();
        for (int k = 0; k < segments; ++k) {
            const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(segments);
            ring_.push_back({x + radius * std::cos(a), y + radius * std::sin(a)});
        }
        fan(ring_, {x, y}, c);
    }
    void roundBox(float x, float y, float w, float h, float radius, SDL_Color c) {
        ring_.clear();
        const SDL_FPoint corners[4] = {{x + w - radius, y + radius},
                                       {x + w - radius, y + h - radius},
                                       {x + radius, y + h - radius},
                                       {x + radius, y + radius}};
        for (int k = 0; k < 4; ++k) {
            for (int s = 0; s <= 6; ++s) {
                const float a =
                    1.5707963f * (static_cast<float>(k) - 1 + static_cast<float>(s) / 6);
                ring_.push_back(
                    {corners[k].x + radius * std::cos(a), corners[k].y + radius * std::sin(a)});
            }
        }
        fan(ring_, {x + w / 2, y + h / 2}, c);
    }
    void quad(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_FPoint d, SDL_Color col) {
        ring_ = {a, b, c, d};
        fan(ring_, {(a.x + c.x) / 2, (a.y + c.y) / 2}, col);
    }

    SDL_Renderer* r_;
    std::vector<Text> texts_;
    std::vector<SDL_FPoint> ring_;
    std::vector<SDL_Vertex> verts_;
};

void BM_PlainSdlScene(benchmark::State& state) {
    Canvas c(540, 960);
    PlainScene scene(c.sdl);
    for (auto _ : state) {
        scene.draw();
        SDL_RenderPresent(c.sdl);
    }
}
BENCHMARK(BM_PlainSdlScene)->Unit(benchmark::kMillisecond);

void BM_PngEncode(benchmark::State& state) {
    auto e = level(1);
    Canvas c(540, 960);
    Renderer r(c.sdl, kFont);
    drawScene(*e, r);
    SDL_RenderPresent(c.sdl);
    std::vector<uint8_t> png;
    for (auto _ : state)
        benchmark::DoNotOptimize(encodePng(c.surface, png));
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();

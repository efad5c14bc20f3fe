// hoopvale-icon OUTDIR SIZE...: draws the application icon with the game's own art code (the
// ball sprite and shapes of the scenes) and writes OUTDIR/SIZExSIZE/apps/hoopvale.png for each
// size, laid out like the hicolor icon theme. Run at build time, so no image file is kept.
#include <SDL.h>
#include <SDL_image.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/camera.h"
#include "platform/render/renderer.h"
#include "platform/render/scene_draw.h"

namespace {

// A square court tile with a ball dropping into a rim. World units; the camera shows a square of
// 2.2 units across in the middle of the portrait frame.
const char* kIconScene = R"({
  "objects": [
    {"name": "Camera", "tag": "MainCamera", "position": [0, 0, -10],
     "components": [{"type": "Camera", "orthoSize": 1.9556, "background": "#00000000"}]},
    {"name": "Tile", "components": [{"type": "Shape", "kind": "box", "size": [2.06, 2.06],
      "cornerRadius": 0.42, "color": "#1d2a5c", "layer": 0}]},
    {"name": "Glow", "position": [0, 0.1], "components": [{"type": "Shape", "kind": "circle",
      "radius": 0.8, "color": "#3a4f9a60", "layer": 1}]},
    {"name": "Board", "position": [0.66, 0.22], "components": [{"type": "Shape", "kind": "box",
      "size": [0.1, 0.9], "cornerRadius": 0.03, "color": "#dfe8ff", "layer": 2}]},
    {"name": "Net", "position": [0.1, -0.38], "components": [{"type": "Shape", "kind": "polygon",
      "points": [[-0.4, 0.3], [0.4, 0.3], [0.24, -0.22], [-0.24, -0.22]], "color": "#ffffffa0",
      "layer": 2}]},
    {"name": "Ball", "position": [0.02, 0.3], "rotation": -25, "components": [
      {"type": "BallSprite", "radius": 0.4, "layer": 3}]},
    {"name": "Rim", "position": [0.12, -0.08], "components": [{"type": "Shape", "kind": "box",
      "size": [0.98, 0.1], "cornerRadius": 0.05, "color": "#ff5a3c", "layer": 4}]}
  ]
})";

bool parseSize(const char* s, int& out) {
    const char* end = s + std::char_traits<char>::length(s);
    auto [p, ec] = std::from_chars(s, end, out);
    return ec == std::errc() && p == end && out >= 16 && out <= 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hoopvale-icon OUTDIR SIZE...\n");
        return 2;
    }
    const std::filesystem::path outDir = argv[1];
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) {
        int s = 0;
        if (!parseSize(argv[i], s)) {
            std::fprintf(stderr, "hoopvale-icon: bad size '%s' (16-1024)\n", argv[i]);
            return 2;
        }
        sizes.push_back(s);
    }
    hv::Log::get().setStderr(false);
    hv::registerPlatformClasses();
    hv::registerGameClasses();
    if (SDL_Init(0) != 0) return 1;
    int code = 0;
    {
        hv::Engine engine(hv::EngineConfig{});
        if (!engine.loadSceneFromJson(nlohmann::json::parse(kIconScene), "Icon")) {
            std::fprintf(stderr, "hoopvale-icon: %s\n", engine.lastLoadError().c_str());
            return 1;
        }
        engine.frame(0);
        for (int size : sizes) {
            // The design frame is portrait; draw a frame whose width is the icon and keep its
            // middle square.
            const int h = size * 16 / 9 + 1;
            SDL_Surface* frame =
                SDL_CreateRGBSurfaceWithFormat(0, size, h, 32, SDL_PIXELFORMAT_ARGB8888);
            SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(frame);
            {
                hv::Renderer renderer(sdl, "");
                drawScene(engine, renderer);
                SDL_RenderPresent(sdl);
            }
            SDL_Surface* icon =
                SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_ARGB8888);
            SDL_Rect src{0, (h - size) / 2, size, size};
            SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
            SDL_BlitSurface(frame, &src, icon, nullptr);
            const auto dir = outDir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
            std::filesystem::create_directories(dir);
            const auto file = dir / "hoopvale.png";
            if (IMG_SavePNG(icon, file.c_str()) != 0) {
                std::fprintf(stderr, "hoopvale-icon: cannot write %s: %s\n", file.c_str(),
                             SDL_GetError());
                code = 1;
            }
            SDL_FreeSurface(icon);
            SDL_DestroyRenderer(sdl);
            SDL_FreeSurface(frame);
        }
    }
    SDL_Quit();
    return code;
}

// A software renderer on a surface with the game's font, as headless runs draw: for tests that
// draw or measure text.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/render/renderer.h"

namespace hv::test {

struct Canvas {
    // The surface and SDL's renderer on it, destroyed after `r` (members go in reverse
    // order): the renderer's textures are SDL's renderer's, and must go first.
    struct Target {
        SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
        ~Target() {
            SDL_DestroyRenderer(sdl);
            SDL_FreeSurface(surface);
        }
    } target;
    SDL_Surface* surface = target.surface;
    SDL_Renderer* sdl = target.sdl;
    Renderer r{sdl, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    uint32_t at(int x, int y) const {
        return static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x];
    }
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out;
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x)
                out.push_back(at(x, y));
        return out;
    }
};

}  // namespace hv::test

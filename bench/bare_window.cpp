// The anchor for start-up and memory: the least an SDL program does to show a window. It opens
// a window of the game's size, presents one cleared frame and quits. With --software it draws
// through SDL's software renderer on the window's own surface, as the game does on a machine
// without a GPU; without it, through SDL's default (usually OpenGL) renderer.
// With HOOPVALE_PRESENT_STAMP set it reports the moment of its first present like the game does.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    const bool software = argc > 1 && std::strcmp(argv[1], "--software") == 0;
    // Like the game, it launches no session bus where none runs (SDL's X11 video would have
    // libdbus try): the anchor measures a window, not a bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 540,
                                     960, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, software ? SDL_RENDERER_SOFTWARE : 0) : nullptr;
    if (!r) return 1;
    SDL_SetRenderDrawColor(r, 18, 26, 52, 255);
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    if (std::getenv("HOOPVALE_PRESENT_STAMP")) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(stderr, "first-present %lld\n",
                     static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    }
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

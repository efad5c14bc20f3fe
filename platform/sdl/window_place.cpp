/*
 * Turns the window settings into a usable window rectangle and back again. The restoring side
 * settles the size first, because the test for which display the window lies on needs it, then
 * picks a display, and last shrinks the window to that display. The display list comes from SDL
 * and is passed in, so the choice itself asks SDL nothing.
 */
#include "platform/sdl/window_place.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/core/settings.h"

namespace hv {

namespace {

// The whole value must be one integer that fits an int: "540px", " 540" and an empty value give
// nothing, while "-20" is accepted, as a window may lie left of the main display.
std::optional<int> number(const Settings& s, std::string_view key) {
    const std::string v = s.get(key);
    int n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

// A window smaller than this is no window to play in.
constexpr int kMinSide = 160;
// How much of the window must lie on a display for the place to count as on it.
constexpr int kOnDisplay = 64;

// Length shared by two spans, negative when a gap lies between them. A window at 1900, 540 wide,
// on a display from 0 to 1920 gives 1920 - 1900 = 20, under kOnDisplay.
int overlap(int a, int aw, int b, int bw) {
    return std::min(a + aw, b + bw) - std::max(a, b);
}

}  // namespace

WindowPlace rememberedPlace(const Settings& s, WindowPlace place,
                            const std::vector<DisplayArea>& displays) {
    const auto w = number(s, "windowWidth"), h = number(s, "windowHeight");
    // Both sides are taken or neither, so a saved width never pairs with a default height.
    if (w && h && *w >= kMinSide && *h >= kMinSide) {
        place.width = *w;
        place.height = *h;
    }
    place.fullscreen = s.get("fullscreen") == "1";
    const auto x = number(s, "windowX"), y = number(s, "windowY");
    const DisplayArea* on = nullptr;
    if (x && y) {
        for (const DisplayArea& d : displays) {
            // Both axes must overlap enough, and the first display in the list that passes wins,
            // even if a later one holds more of the window.
            if (overlap(*x, place.width, d.x, d.w) >= kOnDisplay &&
                overlap(*y, place.height, d.y, d.h) >= kOnDisplay) {
                on = &d;
                break;
            }
        }
    }
    if (on) {
        place.x = *x;
        place.y = *y;
    } else {
        place.x = place.y = SDL_WINDOWPOS_CENTERED;
        // With no displays known, `on` stays null and the size is left unfitted.
        if (!displays.empty()) on = &displays.front();
    }
    if (on) {
        // Never larger than the display it opens on, the portrait shape kept.
        const float k = std::min({1.f, static_cast<float>(on->w) / static_cast<float>(place.width),
                                  static_cast<float>(on->h) / static_cast<float>(place.height)});
        // A 540 x 960 window on a 1366 x 720 display has k = 0.75 and becomes 405 x 720.
        place.width = std::max(kMinSide, static_cast<int>(static_cast<float>(place.width) * k));
        place.height = std::max(kMinSide, static_cast<int>(static_cast<float>(place.height) * k));
    }
    return place;
}

std::vector<DisplayArea> currentDisplays() {
    std::vector<DisplayArea> out;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect r{};
        // The full bounds are asked for only when the usable ones fail; a display that gives
        // neither is left out.
        if (SDL_GetDisplayUsableBounds(i, &r) == 0 || SDL_GetDisplayBounds(i, &r) == 0)
            out.push_back({r.x, r.y, r.w, r.h});
    }
    return out;
}

std::string saveWindowPlace(const std::filesystem::path& file, const WindowPlace& p) {
    return Settings::saveOverrides(file, {{"windowX", std::to_string(p.x)},
                                          {"windowY", std::to_string(p.y)},
                                          {"windowWidth", std::to_string(p.width)},
                                          {"windowHeight", std::to_string(p.height)},
                                          {"fullscreen", p.fullscreen ? "1" : "0"}});
}

}  // namespace hv

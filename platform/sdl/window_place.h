// Where the window was: its size, place and fullscreen state, kept in the player's settings file
// ("windowX", "windowY", "windowWidth", "windowHeight", "fullscreen") and restored at the next
// start, on a display that is still there.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class Settings;

struct WindowPlace {
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    int width = 540, height = 960;
    bool fullscreen = false;
};

struct DisplayArea {
    int x, y, w, h;  // a display's usable area, in desktop coordinates
};

// The remembered place, fitted to the displays there are now: a window whose place is on no
// display any more (unplugged, rearranged) is centred on the first one, and one larger than
// its display shrinks to fit it. Settings that are missing or not numbers leave the defaults.
WindowPlace rememberedPlace(const Settings& settings, WindowPlace defaults,
                            const std::vector<DisplayArea>& displays);
// The usable areas of the displays SDL knows.
std::vector<DisplayArea> currentDisplays();
// Writes the place into the settings file; returns an error message or empty.
std::string saveWindowPlace(const std::filesystem::path& settingsFile, const WindowPlace& place);

}  // namespace hv

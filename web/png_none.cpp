// The browser build saves no screenshot files: a page has no folder to write them to.
#include "platform/render/png.h"

namespace hv {

std::string writePng(SDL_Surface*, const std::filesystem::path&) {
    return "screenshots are not saved in the browser";
}

}  // namespace hv

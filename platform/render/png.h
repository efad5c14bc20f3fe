// Screenshots as PNG files, written at a fast compression level: a run that saves every frame
// stays quick, and the files stay small because the game's frames are mostly flat colour.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hv {

// Writes a 32-bit surface (any SDL pixel format with 4 bytes a pixel) as an opaque RGB PNG.
// Returns an empty string, or what went wrong.
std::string writePng(SDL_Surface* surface, const std::filesystem::path& file);
// The same, into memory.
std::string encodePng(SDL_Surface* surface, std::vector<uint8_t>& out);

}  // namespace hv

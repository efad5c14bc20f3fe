#include "platform/render/png.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace hv {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// One chunk: its length, type and data, and the CRC of type and data. The data is already at
// the end of `out` when `len` is given with a null `data`.
void chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t len) {
    put32(out, static_cast<uint32_t>(len));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (data) out.insert(out.end(), data, data + len);
    put32(out, static_cast<uint32_t>(libdeflate_crc32(0, out.data() + at, len + 4)));
}

}  // namespace

std::string encodePng(SDL_Surface* surface, std::vector<uint8_t>& out) {
    out.clear();
    if (!surface || surface->format->BytesPerPixel != 4) return "not a 32-bit surface";
    const int w = surface->w, h = surface->h;
    const std::size_t stride = static_cast<std::size_t>(w) * 3 + 1;  // a filter byte, RGB
    // Kept between calls: a run saving every frame reuses one buffer and one compressor.
    static thread_local std::vector<uint8_t> rows;
    rows.resize(stride * static_cast<std::size_t>(h));
    if (SDL_LockSurface(surface) != 0) return SDL_GetError();
    const SDL_PixelFormat* f = surface->format;
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * surface->pitch);
        uint8_t* px = rows.data() + static_cast<std::size_t>(y) * stride;
        *px++ = 0;  // no row filter
        if (f->format == SDL_PIXELFORMAT_ARGB8888 || f->format == SDL_PIXELFORMAT_RGB888) {
            for (int x = 0; x < w; ++x, px += 3) {
                const uint32_t p = row[x];
                px[0] = static_cast<uint8_t>(p >> 16);
                px[1] = static_cast<uint8_t>(p >> 8);
                px[2] = static_cast<uint8_t>(p);
            }
            continue;
        }
        for (int x = 0; x < w; ++x, px += 3) {
            const uint32_t p = row[x];
            px[0] = static_cast<uint8_t>((p & f->Rmask) >> f->Rshift);
            px[1] = static_cast<uint8_t>((p & f->Gmask) >> f->Gshift);
            px[2] = static_cast<uint8_t>((p & f->Bmask) >> f->Bshift);
        }
    }
    SDL_UnlockSurface(surface);

    // Level 1 without row filters: flat colour compresses well as it is, and on the game's
    // frames filtering costs time and even makes the files larger.
    using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
    static thread_local Compressor deflate(libdeflate_alloc_compressor(1),
                                           &libdeflate_free_compressor);
    if (!deflate) return "out of memory";
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.assign(kSignature, kSignature + sizeof kSignature);
    uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 2;  // truecolour; compression, filter method and interlacing stay 0
    chunk(out, "IHDR", ihdr, sizeof ihdr);
    // The image data is one zlib stream, compressed straight into its chunk.
    const std::size_t header = out.size();
    const std::size_t bound = libdeflate_zlib_compress_bound(deflate.get(), rows.size());
    out.resize(header + 8 + bound);
    const std::size_t len = libdeflate_zlib_compress(deflate.get(), rows.data(), rows.size(),
                                                     out.data() + header + 8, bound);
    if (len == 0) return "the image does not compress";
    out.resize(header + 8 + len);
    const uint8_t head[8] = {static_cast<uint8_t>(len >> 24),
                             static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 8),
                             static_cast<uint8_t>(len),
                             'I',
                             'D',
                             'A',
                             'T'};
    std::copy(head, head + 8, out.begin() + static_cast<std::ptrdiff_t>(header));
    put32(out, static_cast<uint32_t>(libdeflate_crc32(0, out.data() + header + 4, len + 4)));
    chunk(out, "IEND", nullptr, 0);
    return {};
}

std::string writePng(SDL_Surface* surface, const std::filesystem::path& file) {
    std::vector<uint8_t> png;
    if (std::string err = encodePng(surface, png); !err.empty()) return err;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    if (!out) return "cannot open the file for writing";
    if (std::fwrite(png.data(), 1, png.size(), out.get()) != png.size() ||
        std::fflush(out.get()) != 0)
        return "write failed";
    return {};
}

}  // namespace hv

#include "platform/render/png.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace hv {

std::string encodePng(SDL_Surface* surface, std::vector<uint8_t>& out) {
    out.clear();
    if (!surface || surface->format->BytesPerPixel != 4) return "not a 32-bit surface";
    const int w = surface->w, h = surface->h;
    // Kept between calls: a run saving every frame reuses one buffer.
    static thread_local std::vector<uint8_t> rgb;
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    if (SDL_LockSurface(surface) != 0) return SDL_GetError();
    const SDL_PixelFormat* f = surface->format;
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * surface->pitch);
        uint8_t* px = rgb.data() + static_cast<std::size_t>(y) * w * 3;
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

    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       &spng_ctx_free);
    if (!ctx) return "out of memory";
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(w);
    ihdr.height = static_cast<uint32_t>(h);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // Level 1 without row filters: flat colour compresses well as it is, and on the game's
    // frames filtering costs time and even makes the files larger.
    int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
    if (!err) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    if (!err) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    if (!err)
        err = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
    if (err) return spng_strerror(err);
    std::size_t len = 0;
    void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
    if (!buf) return spng_strerror(err);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    out.assign(bytes, bytes + len);
    std::free(buf);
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

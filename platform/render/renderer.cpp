#include "platform/render/renderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/core/log.h"

namespace hv {

namespace {

constexpr float kPi = 3.14159265f;
constexpr std::size_t kTextCacheSize = 256;
constexpr std::size_t kMaxTextBytes = 8u << 20;
// Frames a cached sprite or text line may go undrawn before it is destroyed. Half a second for
// a sprite: the title's spinning ball leaves a new angle every few frames, none of which comes
// back within that time, and a sprite that does come back later is painted again (a small one
// in well under a millisecond).
constexpr uint64_t kSpriteIdleFrames = 30;
constexpr uint64_t kTextIdleFrames = 600;
// Enough for every shape of a few scenes at 1080 x 1920; the least recently used go first.
constexpr std::size_t kMaxSprites = 2048;
constexpr std::size_t kMaxSpriteBytes = 24u << 20;
constexpr int kMaxSpriteSide = 4096;
constexpr Color kWhite{255, 255, 255, 255};

// Cache keys hold sizes in quarter pixels: finer than the eye can tell, coarse enough that a
// shape drawn again at the same place finds its texture.
int32_t quarter(float v) {
    return static_cast<int32_t>(std::lround(std::clamp(v * 4, -1e9f, 1e9f)));
}

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void setColor(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// ARGB pixels between cairo's premultiplied alpha and the straight alpha of SDL's surfaces and
// blending, row by row from `src` to `dst` (the same rows to convert in place).
void convertAlpha(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int w, int h,
                  bool premultiply) {
    // Translucent flat colour is common: a pixel like the last one converted converts like it.
    uint32_t lastIn = 0, lastOut = 0;
    bool last = false;
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(src + std::ptrdiff_t{y} * srcPitch);
        auto* out = reinterpret_cast<uint32_t*>(dst + std::ptrdiff_t{y} * dstPitch);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = in[x], a = p >> 24;
            if (a == 255 || (a == 0 && !premultiply)) {
                out[x] = p;
                continue;
            }
            if (last && p == lastIn) {
                out[x] = lastOut;
                continue;
            }
            auto ch = [&](int shift) {
                const uint32_t v = (p >> shift) & 255;
                return premultiply ? (v * a + 127) / 255 : std::min(255u, (v * 255 + a / 2) / a);
            };
            lastIn = p;
            lastOut = (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
            last = true;
            out[x] = lastOut;
        }
    }
}

// A texture from a cairo surface, its alpha un-premultiplied as SDL's blending expects.
SDL_Texture* toTexture(SDL_Renderer* sdl, cairo_surface_t* img) {
    cairo_surface_flush(img);
    const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    const int stride = cairo_image_surface_get_stride(img);
    uint8_t* data = cairo_image_surface_get_data(img);
    convertAlpha(data, stride, data, stride, w, h, false);
    SDL_Texture* t =
        SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) return nullptr;
    SDL_UpdateTexture(t, nullptr, data, stride);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

// x / 255 for x in [0, 255 * 255], without a division.
inline uint32_t div255(uint32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

}  // namespace

// `c` blended over `w` x `h` pixels of 32-bit ARGB (or XRGB: `alpha` false) rows, exactly as
// SDL's software renderer blends a filled rectangle: each channel d becomes
// d * (255 - a) / 255 + s * a / 255 (integer divisions), and without alpha the top byte is 0.
void blendRows(uint8_t* rows, int pitch, int w, int h, Color c, bool alpha) {
    const uint32_t a = c.a, inva = 255 - a;
    const uint32_t pr = c.r * a / 255, pg = c.g * a / 255, pb = c.b * a / 255;
    const uint32_t add = (alpha ? a << 24 : 0) | (pr << 16) | (pg << 8) | pb;
    const uint32_t keep = alpha ? 0xffffffffu : 0x00ffffffu;
#ifdef __SSE2__
    const __m128i vinva = _mm_set1_epi16(static_cast<short>(inva));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i vadd = _mm_set1_epi32(static_cast<int>(add));
    const __m128i vkeep = _mm_set1_epi32(static_cast<int>(keep));
    const __m128i zero = _mm_setzero_si128();
    auto scale = [&](__m128i v) {  // 8 channels: v * inva / 255
        const __m128i x = _mm_mullo_epi16(v, vinva);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
#endif
    for (int y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<uint32_t*>(rows + std::ptrdiff_t{y} * pitch);
        int x = 0;
#ifdef __SSE2__
        for (; x + 4 <= w; x += 4) {
            const __m128i d =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i*>(px + x)), vkeep);
            const __m128i lo = scale(_mm_unpacklo_epi8(d, zero));
            const __m128i hi = scale(_mm_unpackhi_epi8(d, zero));
            const __m128i out = _mm_add_epi8(_mm_packus_epi16(lo, hi), vadd);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), out);
        }
#endif
        for (; x < w; ++x) {
            const uint32_t d = px[x] & keep;
            px[x] = ((div255(((d >> 24) & 255) * inva) << 24) |
                     (div255(((d >> 16) & 255) * inva) << 16) |
                     (div255(((d >> 8) & 255) * inva) << 8) | div255((d & 255) * inva)) +
                    add;
        }
    }
}

void mergeRects(std::vector<SDL_Rect>& rects, std::size_t maxRects) {
    constexpr long kSlack = 4096;  // pixels of a box that neither covers, still worth one copy
    auto area = [](const SDL_Rect& r) { return static_cast<long>(r.w) * r.h; };
    std::erase_if(rects, [](const SDL_Rect& r) { return r.w <= 0 || r.h <= 0; });
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                SDL_Rect box;
                SDL_UnionRect(&rects[i], &rects[j], &box);
                if (area(box) > area(rects[i]) + area(rects[j]) + kSlack) continue;
                rects[i] = box;
                rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                break;
            }
        }
    }
    if (rects.size() > maxRects) {
        SDL_Rect box = rects[0];
        for (const SDL_Rect& r : rects)
            SDL_UnionRect(&box, &r, &box);
        rects.assign(1, box);
    }
}

Renderer::Renderer(SDL_Renderer* sdl, std::filesystem::path fontFile)
    : sdl_(sdl),
      fontFile_(std::move(fontFile)),
      texts_(kTextCacheSize, kMaxTextBytes),
      sprites_(kMaxSprites, kMaxSpriteBytes) {
    if (!TTF_WasInit() && TTF_Init() != 0) {
        logError(std::string("text rendering unavailable: ") + TTF_GetError());
        fontOk_ = false;
    }
    if (fontOk_ && !std::filesystem::exists(fontFile_)) {
        logError("font not found: " + fontFile_.string() + " (set --font or HOOPVALE_FONT)");
        fontOk_ = false;
    }
    // The renderer maps design pixels to output pixels itself, so that cached textures are
    // blitted one to one, never scaled.
    SDL_RenderSetLogicalSize(sdl_, 0, 0);
    SDL_RenderSetScale(sdl_, 1, 1);
    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
    SDL_RendererInfo info{};
    software_ = SDL_GetRendererInfo(sdl_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
}

Renderer::~Renderer() {
    // The painting surface may lie over the texture's pixels: it goes first.
    if (bg_) cairo_destroy(bg_);
    if (bgSurface_) cairo_surface_destroy(bgSurface_);
    if (bgTexture_) SDL_DestroyTexture(bgTexture_);
    if (font_) TTF_CloseFont(font_);
#ifndef __EMSCRIPTEN__
    if (fontMap_) ::munmap(fontMap_, fontMapBytes_);
#endif
}

void Renderer::begin(const CameraView& view, Color clear, bool clearNow) {
    view_ = view;
    screenSpace_ = false;
    clear_ = clear;
    fitOutput();
    shownKey_ = 0;
    cleared_ = false;
    drawn_.clear();
    whole_ = false;
    // Big sprites live while they are drawn: one that missed a frame is painted again if it
    // comes back, rather than held in memory meanwhile.
    // Any sprite not drawn for half a second, or text line for ten, goes too: what a long game
    // leaves behind (the angles of a spinning ball, a countdown's numbers) is not held to the
    // limits.
    sprites_.tick();
    sprites_.dropIdle(largeSpriteBytes(), 1);
    sprites_.dropIdle(0, kSpriteIdleFrames);
    texts_.tick();
    texts_.dropIdle(0, kTextIdleFrames);
    // A browser's canvas starts every frame cleared by the page itself: there, as on a
    // software renderer, a background that covers the output needs no clear under it.
    if (clearNow || (!software_ && !keepShown_)) this->clear();
}

void Renderer::fitOutput() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    if (w != outW_ || h != outH_) {
        outW_ = w;
        outH_ = h;
        bgValid_ = false;
        baseValid_ = false;
    }
    // Letterboxed: the whole design area is visible, centred, at the largest scale that fits.
    scale_ = std::min(static_cast<float>(w) / kDesignWidth, static_cast<float>(h) / kDesignHeight);
    if (scale_ <= 0) scale_ = 1;
    offset_ = {(static_cast<float>(w) - kDesignWidth * scale_) / 2,
               (static_cast<float>(h) - kDesignHeight * scale_) / 2};
}

void Renderer::clear() {
    if (cleared_) return;
    cleared_ = true;
    whole_ = true;
    baseValid_ = false;
    SDL_SetRenderDrawColor(sdl_, clear_.r, clear_.g, clear_.b, 255);
    SDL_RenderClear(sdl_);
}

void Renderer::end() {
    screenSpace_ = false;
}

void Renderer::keepPixels(bool on) {
    keepPixels_ = on;
    outputLost();
}

void Renderer::outputLost() {
    baseValid_ = false;
    shownKey_ = 0;
}

void Renderer::drawn(const SDL_Rect& r) {
    if (!keepPixels_ && !measure_) return;
    const SDL_Rect out{0, 0, outW_, outH_};
    SDL_Rect in;
    if (SDL_IntersectRect(&r, &out, &in)) drawn_.push_back(in);
}

SDL_Rect Renderer::drawnBox(std::size_t from) const {
    SDL_Rect box{0, 0, 0, 0};
    for (std::size_t i = from; i < drawn_.size(); ++i) {
        if (box.w <= 0 || box.h <= 0)
            box = drawn_[i];
        else
            SDL_UnionRect(&box, &drawn_[i], &box);
    }
    return box;
}

std::span<const SDL_Rect> Renderer::changes() {
    if (whole_) changes_.assign(1, SDL_Rect{0, 0, outW_, outH_});
    return changes_;
}

void Renderer::redrawIn(const SDL_Rect& r) {
    clipped_ = true;
    clip_ = r;
    SDL_RenderSetClipRect(sdl_, &r);
    SDL_RenderCopy(sdl_, bgTexture_, &r, &r);
}

void Renderer::redrawDone(std::span<const SDL_Rect> changed) {
    clipped_ = false;
    SDL_RenderSetClipRect(sdl_, nullptr);
    changes_.assign(changed.begin(), changed.end());
    whole_ = false;
}

Vec2 Renderer::outputToDesign(Vec2 px) const {
    return {(px.x - offset_.x) / scale_, (px.y - offset_.y) / scale_};
}

Vec2 Renderer::toOutput(Vec2 p) const {
    const Vec2 d = screenSpace_ ? p : view_.worldToScreen(p);
    return {offset_.x + d.x * scale_, offset_.y + d.y * scale_};
}

// ---- shapes --------------------------------------------------------------------------------

void Renderer::fillCircle(Vec2 center, float radius, Color c) {
    Outline s{Outline::Circle, toOutput(center), std::abs(radius) * outputPerUnit(), {}, 0, {}};
    emit(s, c);
}

void Renderer::fillRect(Vec2 center, Vec2 size, float rotationDeg, Color c) {
    const float r = rotationDeg * kPi / 180.f;
    const float cs = std::cos(r), sn = std::sin(r);
    const float hx = size.x / 2, hy = size.y / 2;
    if (!bg_ && std::fmod(std::abs(rotationDeg), 180.f) == 0) {
        // Upright: a plain filled rectangle with its edges on whole pixels is both exact and the
        // cheapest thing a software renderer draws.
        const Vec2 a = toOutput({center.x - hx, center.y - hy});
        const Vec2 b = toOutput({center.x + hx, center.y + hy});
        const float x0 = std::round(std::min(a.x, b.x)), x1 = std::round(std::max(a.x, b.x));
        const float y0 = std::round(std::min(a.y, b.y)), y1 = std::round(std::max(a.y, b.y));
        if (x1 <= x0 || y1 <= y0 || c.a == 0) return;
        const SDL_Rect rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                            static_cast<int>(y1 - y0)};
        if (!measure_ && !blendDirect(rect, c)) {
            SDL_SetRenderDrawColor(sdl_, c.r, c.g, c.b, c.a);
            SDL_RenderFillRect(sdl_, &rect);
        }
        drawn(rect);
        return;
    }
    const Vec2 corners[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    Vec2 pts[4];
    for (int i = 0; i < 4; ++i) {
        pts[i] = {center.x + corners[i].x * cs - corners[i].y * sn,
                  center.y + corners[i].x * sn + corners[i].y * cs};
    }
    fillPolygon(pts, c);
}

void Renderer::fillRoundedRect(Vec2 c, Vec2 size, float radius, Color col) {
    const float k = outputPerUnit();
    const Vec2 half{std::abs(size.x) / 2 * k, std::abs(size.y) / 2 * k};
    radius = std::clamp(radius * k, 0.f, std::min(half.x, half.y));
    Outline s{Outline::RoundBox, toOutput(c), radius, half, 0, {}};
    emit(s, col);
}

void Renderer::fillPolygon(std::span<const Vec2> points, Color c) {
    if (points.size() < 3) return;
    scratch_.clear();
    for (Vec2 p : points)
        scratch_.push_back(toOutput(p));
    Outline s{Outline::Polygon, {}, 0, {}, 0, scratch_};
    emit(s, c);
}

void Renderer::line(Vec2 a, Vec2 b, float width, Color c) {
    const Vec2 pts[2] = {a, b};
    line(pts, width, c);
}

void Renderer::line(std::span<const Vec2> points, float width, Color c) {
    if (points.size() < 2) return;
    scratch_.clear();
    for (Vec2 p : points)
        scratch_.push_back(toOutput(p));
    Outline s{Outline::Polyline, {}, 0, {}, width * outputPerUnit(), scratch_};
    emit(s, c);
}

bool Renderer::blendDirect(const SDL_Rect& rect, Color c) {
    // Worth it for big shades (a panel's dim, the pause's); small ones stay queued in SDL.
    constexpr long kMinPixels = 16384;
    if (!direct_ || c.a == 255 || static_cast<long>(rect.w) * rect.h < kMinPixels) return false;
    const Uint32 format = direct_->format->format;
    const bool alpha = format == SDL_PIXELFORMAT_ARGB8888;
    if (!alpha && format != SDL_PIXELFORMAT_RGB888) return false;
    SDL_Rect box{0, 0, direct_->w, direct_->h};
    if (!SDL_IntersectRect(&box, &rect, &box)) return true;
    if (clipped_ && !SDL_IntersectRect(&box, &clip_, &box)) return true;
    // What SDL has queued lands first.
    SDL_RenderFlush(sdl_);
    blendRows(static_cast<uint8_t*>(direct_->pixels) + std::ptrdiff_t{box.y} * direct_->pitch +
                  std::ptrdiff_t{box.x} * 4,
              direct_->pitch, box.w, box.h, c, alpha);
    return true;
}

void Renderer::trace(cairo_t* cr, const Outline& s, Vec2 shift) {
    switch (s.kind) {
        case Outline::Circle:
            cairo_new_sub_path(cr);
            cairo_arc(cr, s.center.x - shift.x, s.center.y - shift.y, s.radius, 0, 2 * kPi);
            break;
        case Outline::RoundBox: {
            const double x0 = s.center.x - s.half.x - shift.x, x1 = s.center.x + s.half.x - shift.x;
            const double y0 = s.center.y - s.half.y - shift.y, y1 = s.center.y + s.half.y - shift.y;
            const double r = s.radius;
            cairo_new_sub_path(cr);
            cairo_arc(cr, x1 - r, y0 + r, r, -kPi / 2, 0);
            cairo_arc(cr, x1 - r, y1 - r, r, 0, kPi / 2);
            cairo_arc(cr, x0 + r, y1 - r, r, kPi / 2, kPi);
            cairo_arc(cr, x0 + r, y0 + r, r, kPi, 3 * kPi / 2);
            cairo_close_path(cr);
            break;
        }
        case Outline::Polygon:
        case Outline::Polyline:
            cairo_move_to(cr, s.points[0].x - shift.x, s.points[0].y - shift.y);
            for (std::size_t i = 1; i < s.points.size(); ++i)
                cairo_line_to(cr, s.points[i].x - shift.x, s.points[i].y - shift.y);
            if (s.kind == Outline::Polygon) cairo_close_path(cr);
            break;
    }
}

void Renderer::emit(const Outline& s, Color c) {
    if (c.a == 0) return;
    // Nothing that is not a number reaches cairo or a cast.
    if (!finite(s.center) || !finite(s.half) || !std::isfinite(s.radius) || !std::isfinite(s.width))
        return;
    for (Vec2 p : s.points) {
        if (!finite(p)) return;
    }
    auto paint = [](cairo_t* cr, const Outline& shape, Vec2 shift, Color col) {
        trace(cr, shape, shift);
        setColor(cr, col);
        if (shape.kind == Outline::Polyline) {
            cairo_set_line_width(cr, shape.width);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    };
    if (bg_) {
        // Every layer of the background starts from the same drawing state, whether it is
        // painted after the layers under it or onto a kept painting of them.
        cairo_save(bg_);
        paint(bg_, s, {0, 0}, c);
        cairo_restore(bg_);
        return;
    }
    // The shape's box in output pixels, a pixel of margin for the anti-aliased edge.
    float minX, minY, maxX, maxY;
    if (s.kind == Outline::Circle || s.kind == Outline::RoundBox) {
        const Vec2 h = s.kind == Outline::Circle ? Vec2{s.radius, s.radius} : s.half;
        minX = s.center.x - h.x;
        maxX = s.center.x + h.x;
        minY = s.center.y - h.y;
        maxY = s.center.y + h.y;
    } else {
        minX = maxX = s.points[0].x;
        minY = maxY = s.points[0].y;
        for (Vec2 p : s.points) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        const float pad = s.width / 2;
        minX -= pad;
        maxX += pad;
        minY -= pad;
        maxY += pad;
    }
    if (maxX < 0 || maxY < 0 || minX > static_cast<float>(outW_) ||
        minY > static_cast<float>(outH_) || !(maxX >= minX) || !(maxY >= minY))
        return;  // off screen (or not a number)
    // Sprites carry their colour, translucency included: on a software renderer a tinted or
    // faded blit is several times slower than a plain blended one.
    KeyHash key;
    key.add(s.kind);
    Vec2 origin;
    int w, h;
    const bool small = maxX - minX < 1024 && maxY - minY < 1024;
    if (small && (s.kind == Outline::Circle || s.kind == Outline::RoundBox)) {
        // Centred shapes snap to the nearest pixel, so one texture serves every place.
        const Vec2 at{std::round(s.center.x), std::round(s.center.y)};
        const Vec2 h2{std::ceil(maxX - s.center.x) + 1, std::ceil(maxY - s.center.y) + 1};
        origin = at - h2;
        w = static_cast<int>(2 * h2.x);
        h = static_cast<int>(2 * h2.y);
        key.add(quarter(s.radius)).add(quarter(s.half.x)).add(quarter(s.half.y));
        Outline centred = s;
        centred.center = at;
        const TextureCache::Entry* sp = sprite(key.add(w).add(h).add(c).h, w, h,
                                               [&](cairo_t* cr) { paint(cr, centred, origin, c); });
        if (sp) blit(*sp, static_cast<int>(origin.x), static_cast<int>(origin.y), kWhite);
        return;
    }
    // Anything else is keyed by its outline relative to its box, clipped to the output.
    const float x0 = std::floor(std::max(minX - 1, -1.f));
    const float y0 = std::floor(std::max(minY - 1, -1.f));
    const float x1 = std::ceil(std::min(maxX + 1, static_cast<float>(outW_) + 1));
    const float y1 = std::ceil(std::min(maxY + 1, static_cast<float>(outH_) + 1));
    origin = {x0, y0};
    w = static_cast<int>(x1 - x0);
    h = static_cast<int>(y1 - y0);
    if (w <= 0 || h <= 0 || w > kMaxSpriteSide || h > kMaxSpriteSide) return;
    key.add(w).add(h).add(quarter(s.width)).add(quarter(s.radius));
    key.add(quarter(s.center.x - x0)).add(quarter(s.center.y - y0));
    key.add(quarter(s.half.x)).add(quarter(s.half.y));
    for (Vec2 p : s.points)
        key.add(quarter(p.x - x0)).add(quarter(p.y - y0));
    const TextureCache::Entry* sp =
        sprite(key.add(c).h, w, h, [&](cairo_t* cr) { paint(cr, s, origin, c); });
    if (sp) blit(*sp, static_cast<int>(x0), static_cast<int>(y0), kWhite);
}

void Renderer::picture(uint64_t key, Vec2 center, float halfExtent, const PicturePainter& paint) {
    const float k = outputPerUnit();
    const Vec2 at = toOutput(center);
    auto draw = [&](cairo_t* cr, Vec2 where) {
        cairo_save(cr);
        cairo_translate(cr, where.x, where.y);
        cairo_scale(cr, k, screenSpace_ ? k : -k);
        paint(cr);
        cairo_restore(cr);
    };
    if (bg_) {
        draw(bg_, at);
        return;
    }
    if (!(halfExtent * k < kMaxSpriteSide / 2) || !finite(at)) return;
    const int half = static_cast<int>(std::ceil(halfExtent * k)) + 1;
    if (half <= 0 || 2 * half > kMaxSpriteSide) return;
    const Vec2 snapped{std::round(at.x), std::round(at.y)};
    const uint64_t h = KeyHash().add(key).add(half).add(quarter(k * 16)).add(screenSpace_).h;
    const TextureCache::Entry* sp = sprite(h, 2 * half, 2 * half, [&](cairo_t* cr) {
        draw(cr, {static_cast<float>(half), static_cast<float>(half)});
    });
    if (sp)
        blit(*sp, static_cast<int>(snapped.x) - half, static_cast<int>(snapped.y) - half,
             {255, 255, 255, 255});
}

const TextureCache::Entry* Renderer::sprite(uint64_t key, int w, int h,
                                            const std::function<void(cairo_t*)>& paint) {
    if (const TextureCache::Entry* e = sprites_.find(key)) return e;
    SDL_Texture* t = nullptr;
    if (software_) {
        // A software texture is a plain surface in memory: painted in place, with no second
        // copy of its pixels on the way.
        t = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (cairo_surface_t* img = t ? paintInto(t) : nullptr) {
            cairo_t* cr = cairo_create(img);
            // Cleared through cairo, so that cairo knows the surface is clear and draws on it
            // exactly as on a surface of its own making (it takes other, slightly different
            // paths over pixels it cannot know are clear).
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(img);
            uint8_t* data = cairo_image_surface_get_data(img);
            const int stride = cairo_image_surface_get_stride(img);
            convertAlpha(data, stride, data, stride, w, h, false);
            cairo_surface_destroy(img);
            SDL_UnlockTexture(t);
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        } else if (t) {
            SDL_DestroyTexture(t);
            t = nullptr;
        }
    }
    if (!t) {
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(img);
        paint(cr);
        cairo_destroy(cr);
        t = toTexture(sdl_, img);
        cairo_surface_destroy(img);
    }
    if (!t) return nullptr;
    return sprites_.add(key, t, w, h);
}

cairo_surface_t* Renderer::paintInto(SDL_Texture* t) {
    int w = 0, h = 0;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_QueryTexture(t, nullptr, nullptr, &w, &h) != 0 ||
        SDL_LockTexture(t, nullptr, &pixels, &pitch) != 0)
        return nullptr;
    // SDL's ARGB8888 is cairo's ARGB32 word for word; only the row length must agree.
    if (pitch != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w)) {
        SDL_UnlockTexture(t);
        return nullptr;
    }
    cairo_surface_t* img = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                               CAIRO_FORMAT_ARGB32, w, h, pitch);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        SDL_UnlockTexture(t);
        return nullptr;
    }
    return img;
}

void Renderer::blit(const TextureCache::Entry& s, int x, int y, Color c) {
    const SDL_Rect dst{x, y, s.w, s.h};
    if (!measure_) {
        SDL_SetTextureColorMod(s.texture, c.r, c.g, c.b);
        SDL_SetTextureAlphaMod(s.texture, c.a);
        SDL_RenderCopy(sdl_, s.texture, nullptr, &dst);
    }
    drawn(dst);
}

// ---- text ----------------------------------------------------------------------------------

TTF_Font* Renderer::font(int pixelSize) {
    if (!fontOk_) return nullptr;
    if (font_) {
        // One face serves every size: a face of its own per size costs FreeType's and
        // HarfBuzz's tables each time over, for the same pixels.
        if (pixelSize != fontSize_) {
            if (TTF_SetFontSize(font_, pixelSize) != 0) {
                logError("cannot size the font to " + std::to_string(pixelSize) +
                         " pixels: " + TTF_GetError());
                fontSize_ = 0;
                return nullptr;
            }
            fontSize_ = pixelSize;
        }
        return font_;
    }
    // The file is mapped rather than read: only the parts the text in use needs come into
    // memory.
    SDL_RWops* src = nullptr;
#ifndef __EMSCRIPTEN__
    if (const int fd = ::open(fontFile_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < INT_MAX) {
            void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                             fd, 0);
            if (m != MAP_FAILED) {
                fontMap_ = m;
                fontMapBytes_ = static_cast<std::size_t>(st.st_size);
                src = SDL_RWFromConstMem(m, static_cast<int>(st.st_size));
            }
        }
        ::close(fd);
    }
#endif
    TTF_Font* f =
        src ? TTF_OpenFontRW(src, 1, pixelSize) : TTF_OpenFont(fontFile_.c_str(), pixelSize);
    if (!f) {
        logError("cannot open font " + fontFile_.string() + ": " + TTF_GetError());
        fontOk_ = false;
        return nullptr;
    }
    font_ = f;
    fontSize_ = pixelSize;
    return f;
}

float Renderer::textWidth(std::string_view s, float height) {
    if (s.empty()) return 0;
    const float k = pixelsPerUnit();
    if (!(height * k < 2048)) return 0;
    TTF_Font* f = font(std::max(4, static_cast<int>(std::lround(height * k))));
    int w = 0, h = 0;
    if (!f || TTF_SizeUTF8(f, std::string(s).c_str(), &w, &h) != 0) return 0;
    return static_cast<float>(w) / k;
}

const TextureCache::Entry* Renderer::textEntry(std::string_view s, int px, Color c) {
    const uint64_t key = KeyHash().add(s).add(px).add(c.r).add(c.g).add(c.b).h;
    if (const TextureCache::Entry* e = texts_.find(key)) return e;
    TTF_Font* f = font(px);
    if (!f) return nullptr;
    SDL_Surface* surf = TTF_RenderUTF8_Blended(f, std::string(s).c_str(), {c.r, c.g, c.b, 255});
    if (!surf) return nullptr;
    SDL_Texture* tex = SDL_CreateTextureFromSurface(sdl_, surf);
    const int w = surf->w, h = surf->h;
    SDL_FreeSurface(surf);
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    return texts_.add(key, tex, w, h);
}

void Renderer::text(std::string_view s, Vec2 at, float height, Color c, TextAlign align) {
    if (s.empty() || c.a == 0) return;
    // Rasterised at the size it shows in the output: sharp, and never scaled per frame.
    const float size = height * outputPerUnit();
    const Vec2 p = toOutput(at);
    if (!(size < 2048) || !finite(p)) return;
    const int px = std::max(4, static_cast<int>(std::lround(size)));
    if (bg_) {
        TTF_Font* f = font(px);
        SDL_Surface* raw =
            f ? TTF_RenderUTF8_Blended(f, std::string(s).c_str(), {c.r, c.g, c.b, 255}) : nullptr;
        SDL_Surface* surf =
            raw ? SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
        if (raw) SDL_FreeSurface(raw);
        if (!surf) return;
        // Cairo wants premultiplied pixels.
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, surf->w, surf->h);
        convertAlpha(static_cast<const uint8_t*>(surf->pixels), surf->pitch,
                     cairo_image_surface_get_data(img), cairo_image_surface_get_stride(img),
                     surf->w, surf->h, true);
        cairo_surface_mark_dirty(img);
        float x = std::round(p.x - (align == TextAlign::Center  ? surf->w / 2.f
                                    : align == TextAlign::Right ? static_cast<float>(surf->w)
                                                                : 0.f));
        const float y = std::round(p.y - surf->h / 2.f);
        cairo_set_source_surface(bg_, img, x, y);
        cairo_paint_with_alpha(bg_, c.a / 255.0);
        cairo_surface_destroy(img);
        SDL_FreeSurface(surf);
        return;
    }
    const TextureCache::Entry* e = textEntry(s, px, c);
    if (!e) return;
    float x = p.x;
    if (align == TextAlign::Center) x -= static_cast<float>(e->w) / 2;
    if (align == TextAlign::Right) x -= static_cast<float>(e->w);
    const SDL_Rect dst{static_cast<int>(std::round(x)),
                       static_cast<int>(std::round(p.y - static_cast<float>(e->h) / 2)), e->w,
                       e->h};
    if (!measure_) {
        SDL_SetTextureAlphaMod(e->texture, c.a);
        SDL_RenderCopy(sdl_, e->texture, nullptr, &dst);
    }
    drawn(dst);
}

// ---- background ----------------------------------------------------------------------------

void Renderer::beginBackground(uint64_t key) {
    if (bg_) return;
    bgKey_ = key;
    bgValid_ = false;
    // Big sprites not drawn yet in this frame mostly go into this very picture: they are not
    // kept beside it.
    sprites_.dropIdle(largeSpriteBytes(), 0);
    const int w = std::max(1, outW_), h = std::max(1, outH_);
    int tw = 0, th = 0;
    if (bgTexture_) SDL_QueryTexture(bgTexture_, nullptr, nullptr, &tw, &th);
    if (bgTexture_ && (tw != w || th != h)) {
        SDL_DestroyTexture(bgTexture_);
        bgTexture_ = nullptr;
    }
    if (software_) {
        // On a software renderer the picture is painted straight into its texture.
        if (!bgTexture_) {
            bgTexture_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, w, h);
            if (bgTexture_) SDL_SetTextureBlendMode(bgTexture_, SDL_BLENDMODE_NONE);
        }
        if (bgTexture_) bgSurface_ = paintInto(bgTexture_);
        bgInTexture_ = bgSurface_ != nullptr;
    }
    if (!bgSurface_) bgSurface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    bg_ = cairo_create(bgSurface_);
    setColor(bg_, clear_.withAlpha(255));
    cairo_paint(bg_);
}

uint64_t Renderer::keptBackground() const {
    // On a software renderer the background is painted into its texture, which keeps it.
    return keepPixels_ && software_ && bgValid_ && bgTexture_ ? bgKey_ : 0;
}

bool Renderer::continueBackground(uint64_t kept, uint64_t key) {
    if (bg_ || kept == 0 || keptBackground() != kept) return false;
    bgSurface_ = paintInto(bgTexture_);
    if (!bgSurface_) return false;
    bgInTexture_ = true;
    bgKey_ = key;
    bgValid_ = false;
    sprites_.dropIdle(largeSpriteBytes(), 0);  // as beginBackground() does
    bg_ = cairo_create(bgSurface_);
    return true;
}

void Renderer::endBackground() {
    if (!bg_) return;
    cairo_destroy(bg_);
    bg_ = nullptr;
    cairo_surface_flush(bgSurface_);
    if (bgInTexture_) {
        SDL_UnlockTexture(bgTexture_);
        bgValid_ = true;
    } else {
        const int w = cairo_image_surface_get_width(bgSurface_);
        const int h = cairo_image_surface_get_height(bgSurface_);
        if (!bgTexture_) {
            bgTexture_ =
                SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
            if (bgTexture_) SDL_SetTextureBlendMode(bgTexture_, SDL_BLENDMODE_NONE);
        }
        if (bgTexture_) {
            SDL_UpdateTexture(bgTexture_, nullptr, cairo_image_surface_get_data(bgSurface_),
                              cairo_image_surface_get_stride(bgSurface_));
            bgValid_ = true;
        }
    }
    baseValid_ = false;  // what the output holds under the last frame is another picture
    // The picture lives on in the texture; a painting surface of its own is not kept.
    cairo_surface_destroy(bgSurface_);
    bgSurface_ = nullptr;
    bgInTexture_ = false;
}

bool Renderer::drawBackground() {
    if (!bgValid_ || !bgTexture_) return false;
    // Painted over the clear colour at full opacity and the output's size: it replaces every
    // pixel, which is why the frame needs no clear under it.
    if (SDL_RenderCopy(sdl_, bgTexture_, nullptr, nullptr) != 0) return false;
    if (keepPixels_) {
        whole_ = true;
        baseValid_ = true;
        baseKey_ = bgKey_;
    }
    return true;
}

}  // namespace hv

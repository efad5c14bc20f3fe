// Draws world-space shapes, lines and text through an SDL renderer (a window's, or a software
// renderer on a surface for headless frames). Coordinates given to it are world units, or design
// pixels in screen space; the renderer maps them to output pixels itself (letterboxed, portrait).
//
// Everything is anti-aliased and cheap on a software renderer: each shape is rasterised once by
// cairo, at output pixel size, into a cached texture that later frames blit one to one; text is
// rasterised at output size and cached.
// A scene's static layers are painted once, straight into a background picture, and blitted
// whole while nothing in them changes (see platform/render/scene_draw.h).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/render/camera.h"
#include "platform/render/texture_cache.h"

namespace hv {

enum class TextAlign { Left, Center, Right };

// A picture painter for Renderer::picture: called with cairo's origin at the picture's centre,
// one cairo unit being one world unit (y up) or one design pixel in screen space (y down).
using PicturePainter = std::function<void(cairo_t*)>;

class Renderer {
  public:
    explicit Renderer(SDL_Renderer* sdl, std::filesystem::path fontFile);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Starts a frame: maps the design resolution into the output and clears it to `clear`,
    // or, with `clearNow` false, leaves the clearing to the caller (clear(), or a valid
    // background that covers the whole output anyway). A GPU renderer is always cleared: there
    // a clear costs nothing and tells the driver the last frame's pixels are not needed; but
    // not a browser's canvas (keepShownFrames), which the page clears for every frame itself.
    void begin(const CameraView& view, Color clear, bool clearNow = true);
    // Follows the output's size (begin() does this too): the scale and offset of the design in
    // it, and a background that no longer fits is dropped.
    void fitOutput();
    // Where the output keeps showing the last frame until the next one is presented (a
    // browser's canvas), a frame that would draw exactly what is shown may be left out:
    // shown(key) says the frame just drawn was the background `key` alone, and
    // showing(key) whether that is still on screen. Any other drawing (begin()) forgets it.
    void keepShownFrames(bool on) { keepShown_ = on; }
    bool showing(uint64_t key) const { return keepShown_ && key != 0 && shownKey_ == key; }
    void shown(uint64_t key) { shownKey_ = key; }
    // The output is a picture of our own that keeps its pixels from frame to frame (a page's
    // canvas is shown from it): a frame over the same background puts the background back only
    // where the frame before drew over it. changes() then names the rectangles of the output,
    // in output pixels, that may differ from the frame before: what must be shown again. Ask
    // once per frame drawn, after its last drawing.
    void keepPixels(bool on);
    bool keepsPixels() const { return keepPixels_; }
    std::span<const SDL_Rect> changes();
    // Where each drawable over the background was drawn in the frame the output holds (kept
    // with keepPixels on): who drew, its look, its box in output pixels.
    struct Item {
        const void* who;
        uint64_t look;
        SDL_Rect box;
    };
    std::vector<Item>& items() { return items_; }
    // The output holds a whole frame drawn over the valid background `key` (keepPixels).
    bool holdsFrameOver(uint64_t key) const {
        return keepPixels_ && baseValid_ && baseKey_ == key && backgroundValid(key);
    }
    // The surface SDL's software renderer draws into (a window's surface): big translucent
    // rectangles are then blended into it here, bit for bit as SDL blends them but several
    // pixels at a time. Null: every drawing goes through SDL.
    void directOutput(SDL_Surface* surface) { direct_ = surface; }
    // Drawing calls after measureOnly(true) only note where they would draw (what they would
    // draw is cached as usual).
    void measureOnly(bool on) { measure_ = on; }
    // The box of what was drawn (or measured) since mark `from` of drawnMark(); empty if none.
    std::size_t drawnMark() const { return drawn_.size(); }
    SDL_Rect drawnBox(std::size_t from) const;
    // Redraws the frame inside `r` only: the background is put back there and later drawing
    // is clipped to it, until redrawDone(), after which changes() names `changed`.
    void redrawIn(const SDL_Rect& r);
    void redrawDone(std::span<const SDL_Rect> changed);
    // The output lost its pixels (a canvas resized): the next frame is drawn and shown whole.
    void outputLost();
    // Clears the output unless this frame already was.
    void clear();
    void end();
    const CameraView& view() const { return view_; }
    // In screen space coordinates are design pixels (y down) and sizes are pixels.
    void setScreenSpace(bool on) { screenSpace_ = on; }
    bool screenSpace() const { return screenSpace_; }
    // Design pixels per unit of the current space (1 in screen space).
    float pixelsPerUnit() const { return screenSpace_ ? 1.f : view_.pixelsPerUnit(); }
    // Output pixels per design pixel, and where the design area sits in the output.
    float outputScale() const { return scale_; }
    Vec2 outputToDesign(Vec2 outputPixel) const;

    void fillCircle(Vec2 center, float radius, Color c);
    void fillRect(Vec2 center, Vec2 size, float rotationDeg, Color c);
    void fillRoundedRect(Vec2 center, Vec2 size, float radius, Color c);
    // A convex polygon (points in world space, any winding).
    void fillPolygon(std::span<const Vec2> points, Color c);
    // A polyline `width` world units thick.
    void line(std::span<const Vec2> points, float width, Color c);
    void line(Vec2 a, Vec2 b, float width, Color c);
    // Text `height` world units tall, anchored at `at` (its vertical centre).
    void text(std::string_view s, Vec2 at, float height, Color c,
              TextAlign align = TextAlign::Center);
    // How wide `s` is when drawn `height` units tall, in the same units (0 without a font).
    float textWidth(std::string_view s, float height);
    // A many-coloured picture `halfExtent` units around `center`, painted once per `key` and
    // output size. The same key must always paint the same picture.
    void picture(uint64_t key, Vec2 center, float halfExtent, const PicturePainter& paint);

    // The static background: while `key` is the key it was painted for, drawBackground() blits
    // it; otherwise paint it between beginBackground() and endBackground(), with the usual calls.
    bool backgroundValid(uint64_t key) const { return bgValid_ && bgKey_ == key; }
    void beginBackground(uint64_t key);
    void endBackground();
    // With keepPixels on a software renderer the last background stays in its texture, and
    // one that begins with the same layers (keptBackground() names them) goes on from it,
    // painting only the layers over them. False when there is none to go on from.
    uint64_t keptBackground() const;
    bool continueBackground(uint64_t kept, uint64_t key);
    // Blits the background over the whole output, which it covers opaquely (so nothing drawn
    // before it shows). False when there is no valid background.
    bool drawBackground();

    SDL_Renderer* sdl() const { return sdl_; }
    // The pixel bytes of the shapes and pictures cached as textures.
    std::size_t spriteBytes() const { return sprites_.bytes(); }
    bool fontLoaded() const { return !fontFile_.empty() && fontOk_; }

  private:
    // A shape in output pixels.
    struct Outline {
        enum Kind : uint8_t { Circle, Polygon, RoundBox, Polyline } kind;
        Vec2 center;   // circle, round box
        float radius;  // circle, round box corners
        Vec2 half;     // round box
        float width;   // polyline
        std::span<const Vec2> points;
    };

    TTF_Font* font(int pixelSize);
    Vec2 toOutput(Vec2 p) const;
    float outputPerUnit() const { return pixelsPerUnit() * scale_; }
    void emit(const Outline& s, Color c);
    static void trace(cairo_t* cr, const Outline& s, Vec2 shift);
    const TextureCache::Entry* sprite(uint64_t key, int w, int h,
                                      const std::function<void(cairo_t*)>& paint);
    // A cairo surface over a streaming texture's pixels (locked until SDL_UnlockTexture);
    // null when the texture cannot be painted in place.
    static cairo_surface_t* paintInto(SDL_Texture* t);
    // A sprite this big (an eighth of the output) is not kept once nothing draws it.
    std::size_t largeSpriteBytes() const {
        return std::max<std::size_t>(std::size_t{64} << 10,
                                     static_cast<std::size_t>(outW_) * outH_ * 4 / 8);
    }
    void blit(const TextureCache::Entry& s, int x, int y, Color c);
    const TextureCache::Entry* textEntry(std::string_view s, int px, Color c);
    // Output pixels drawn over the background this frame (only while keepPixels is on).
    void drawn(const SDL_Rect& r);

    SDL_Renderer* sdl_;
    std::filesystem::path fontFile_;
    bool fontOk_ = true;
    bool screenSpace_ = false;
    CameraView view_;
    float scale_ = 1;
    Vec2 offset_;  // output pixels of the design area's top-left corner
    int outW_ = 0, outH_ = 0;

    // One font for every text size (resized as asked), over the file mapped into memory.
    TTF_Font* font_ = nullptr;
    int fontSize_ = 0;
#ifndef __EMSCRIPTEN__
    void* fontMap_ = nullptr;  // (a page reads the file from its own memory file system)
    std::size_t fontMapBytes_ = 0;
#endif
    TextureCache texts_;
    TextureCache sprites_;
    std::vector<Vec2> scratch_;
    std::vector<SDL_Vertex> verts_;

    // Background painting goes straight into a cairo surface of the output's size.
    cairo_surface_t* bgSurface_ = nullptr;
    cairo_t* bg_ = nullptr;  // set while painting the background
    SDL_Texture* bgTexture_ = nullptr;
    bool bgInTexture_ = false;  // bgSurface_ paints bgTexture_'s own pixels (software)
    uint64_t bgKey_ = 0;
    bool bgValid_ = false;
    Color clear_;
    bool software_ = false;  // SDL's software renderer: every pixel written costs
    bool cleared_ = false;   // this frame
    bool keepShown_ = false;
    uint64_t shownKey_ = 0;  // the background alone is on screen
    // keepPixels: the background the output holds under what was drawn (baseKey_, while
    // baseValid_), the rectangles drawn over it this frame and the frame before, and whether
    // this frame replaced every pixel.
    bool keepPixels_ = false;
    bool baseValid_ = false;
    uint64_t baseKey_ = 0;
    bool whole_ = false;
    bool measure_ = false;
    SDL_Surface* direct_ = nullptr;
    bool clipped_ = false;  // drawing is clipped to clip_ (redrawIn)
    SDL_Rect clip_{};
    // Blends `c` over `rect` of direct_; false when it cannot (then SDL draws it).
    bool blendDirect(const SDL_Rect& rect, Color c);
    std::vector<SDL_Rect> drawn_, changes_;
    std::vector<Item> items_;
};

// Folds rectangles that overlap, touch or nearly fill their common box into that box, so that a
// few merged rectangles cover what many small ones did (each costs a copy of its own); past
// `maxRects`, one box holds them all.
void mergeRects(std::vector<SDL_Rect>& rects, std::size_t maxRects = 16);
// `c` blended over a block of 32-bit pixels as SDL's software renderer fills a rectangle
// (see Renderer::directOutput): ARGB rows, or XRGB rows (`alpha` false).
void blendRows(uint8_t* rows, int pitch, int w, int h, Color c, bool alpha);

// A 64-bit FNV-1a hash builder for cache keys.
struct KeyHash {
    uint64_t h = 1469598103934665603ull;
    KeyHash& add(const void* data, std::size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
        return *this;
    }
    template <class T>
    KeyHash& add(const T& v) {
        return add(&v, sizeof v);
    }
    KeyHash& add(std::string_view s) { return add(s.data(), s.size()).add(s.size()); }
    KeyHash& add(const std::string& s) { return add(std::string_view(s)); }
    KeyHash& add(Color c) { return add(&c, sizeof c); }
};

}  // namespace hv

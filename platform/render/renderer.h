// Draws world-space shapes, lines and text through an SDL renderer (a window's, or a software
// renderer on a surface for headless frames). Coordinates given to it are world units.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/math.h"
#include "platform/render/camera.h"

namespace hv {

enum class TextAlign { Left, Center, Right };

class Renderer {
  public:
    // `sdl` must have its logical size set to the design resolution by its owner.
    Renderer(SDL_Renderer* sdl, std::filesystem::path fontFile);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void begin(const CameraView& view, Color clear);
    void end() {}
    const CameraView& view() const { return view_; }
    // In screen space coordinates are design pixels (y down) and sizes are pixels.
    void setScreenSpace(bool on) { screenSpace_ = on; }
    bool screenSpace() const { return screenSpace_; }
    float pixelsPerUnit() const { return screenSpace_ ? 1.f : view_.pixelsPerUnit(); }

    void fillCircle(Vec2 center, float radius, Color c, int segments = 0);
    void fillRect(Vec2 center, Vec2 size, float rotationDeg, Color c);
    void fillRoundedRect(Vec2 center, Vec2 size, float radius, Color c);
    // A convex polygon (points in world space, any winding).
    void fillPolygon(std::span<const Vec2> points, Color c);
    void fillTriangles(std::span<const SDL_Vertex> screenVertices);
    // A polyline `width` world units thick; per-point colours allow fading lines.
    void line(std::span<const Vec2> points, float width, Color c);
    void line(Vec2 a, Vec2 b, float width, Color c);
    // Text `height` world units tall, anchored at `at` (its vertical centre).
    void text(std::string_view s, Vec2 at, float height, Color c,
              TextAlign align = TextAlign::Center);
    // How wide `s` is when drawn `height` units tall, in the same units (0 without a font).
    float textWidth(std::string_view s, float height);

    SDL_Renderer* sdl() const { return sdl_; }
    bool fontLoaded() const { return !fontFile_.empty() && fontOk_; }

  private:
    TTF_Font* font(int pixelSize);
    SDL_FPoint toScreen(Vec2 w) const;

    struct TextEntry {
        SDL_Texture* texture;
        int w, h;
        std::list<std::string>::iterator lru;
    };

    SDL_Renderer* sdl_;
    std::filesystem::path fontFile_;
    bool fontOk_ = true;
    bool screenSpace_ = false;
    CameraView view_;
    std::unordered_map<int, TTF_Font*> fonts_;
    std::unordered_map<std::string, TextEntry> texts_;
    std::list<std::string> lru_;
    std::vector<SDL_Vertex> verts_;
    std::vector<int> indices_;
};

}  // namespace hv

#include "platform/render/renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/core/log.h"

namespace hv {

namespace {
constexpr float kPi = 3.14159265f;
constexpr std::size_t kTextCacheSize = 256;

SDL_Color sdlColor(Color c) {
    return {c.r, c.g, c.b, c.a};
}
}  // namespace

Renderer::Renderer(SDL_Renderer* sdl, std::filesystem::path fontFile)
    : sdl_(sdl), fontFile_(std::move(fontFile)) {
    if (!TTF_WasInit() && TTF_Init() != 0) {
        logError(std::string("text rendering unavailable: ") + TTF_GetError());
        fontOk_ = false;
    }
    if (fontOk_ && !std::filesystem::exists(fontFile_)) {
        logError("font not found: " + fontFile_.string() + " (set --font or HOOPVALE_FONT)");
        fontOk_ = false;
    }
    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
}

Renderer::~Renderer() {
    for (auto& [key, e] : texts_)
        SDL_DestroyTexture(e.texture);
    for (auto& [size, f] : fonts_)
        TTF_CloseFont(f);
}

void Renderer::begin(const CameraView& view, Color clear) {
    view_ = view;
    screenSpace_ = false;
    SDL_SetRenderDrawColor(sdl_, clear.r, clear.g, clear.b, 255);
    SDL_RenderClear(sdl_);
}

SDL_FPoint Renderer::toScreen(Vec2 w) const {
    if (screenSpace_) return {w.x, w.y};
    const Vec2 s = view_.worldToScreen(w);
    return {s.x, s.y};
}

void Renderer::fillTriangles(std::span<const SDL_Vertex> v) {
    if (v.size() < 3) return;
    SDL_RenderGeometry(sdl_, nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

void Renderer::fillCircle(Vec2 center, float radius, Color c, int segments) {
    const float px = radius * pixelsPerUnit();
    // Clamped as a float: a huge (or not finite) size must not reach the cast to int.
    if (segments <= 0) segments = static_cast<int>(std::fmin(std::fmax(px * 0.6f, 12.f), 96.f));
    verts_.clear();
    indices_.clear();
    const SDL_Color col = sdlColor(c);
    verts_.push_back({toScreen(center), col, {0, 0}});
    for (int i = 0; i <= segments; ++i) {
        const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
        verts_.push_back(
            {toScreen({center.x + radius * std::cos(a), center.y + radius * std::sin(a)}),
             col,
             {0, 0}});
    }
    for (int i = 1; i <= segments; ++i) {
        indices_.insert(indices_.end(), {0, i, i + 1});
    }
    SDL_RenderGeometry(sdl_, nullptr, verts_.data(), static_cast<int>(verts_.size()),
                       indices_.data(), static_cast<int>(indices_.size()));
}

void Renderer::fillRect(Vec2 center, Vec2 size, float rotationDeg, Color c) {
    const float r = rotationDeg * kPi / 180.f;
    const float cs = std::cos(r), sn = std::sin(r);
    const float hx = size.x / 2, hy = size.y / 2;
    const Vec2 corners[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    Vec2 pts[4];
    for (int i = 0; i < 4; ++i) {
        pts[i] = {center.x + corners[i].x * cs - corners[i].y * sn,
                  center.y + corners[i].x * sn + corners[i].y * cs};
    }
    fillPolygon(pts, c);
}

void Renderer::fillRoundedRect(Vec2 c, Vec2 size, float radius, Color col) {
    const float hx = size.x / 2, hy = size.y / 2;
    radius = std::clamp(radius, 0.f, std::min(hx, hy));
    if (radius <= 0) {
        fillRect(c, size, 0, col);
        return;
    }
    constexpr int kPerCorner = 6;
    Vec2 pts[4 * (kPerCorner + 1)];
    const Vec2 centres[4] = {{c.x + hx - radius, c.y + hy - radius},
                             {c.x - hx + radius, c.y + hy - radius},
                             {c.x - hx + radius, c.y - hy + radius},
                             {c.x + hx - radius, c.y - hy + radius}};
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i <= kPerCorner; ++i) {
            const float a = (static_cast<float>(k) + static_cast<float>(i) / kPerCorner) * kPi / 2;
            pts[n++] = {centres[k].x + radius * std::cos(a), centres[k].y + radius * std::sin(a)};
        }
    }
    fillPolygon(std::span<const Vec2>(pts, static_cast<std::size_t>(n)), col);
}

void Renderer::fillPolygon(std::span<const Vec2> points, Color c) {
    if (points.size() < 3) return;
    verts_.clear();
    indices_.clear();
    const SDL_Color col = sdlColor(c);
    for (Vec2 p : points)
        verts_.push_back({toScreen(p), col, {0, 0}});
    for (int i = 1; i + 1 < static_cast<int>(points.size()); ++i) {
        indices_.insert(indices_.end(), {0, i, i + 1});
    }
    SDL_RenderGeometry(sdl_, nullptr, verts_.data(), static_cast<int>(verts_.size()),
                       indices_.data(), static_cast<int>(indices_.size()));
}

void Renderer::line(Vec2 a, Vec2 b, float width, Color c) {
    const Vec2 pts[2] = {a, b};
    line(pts, width, c);
}

void Renderer::line(std::span<const Vec2> points, float width, Color c) {
    // SDL lines are one pixel wide: each segment becomes a quad.
    if (points.size() < 2) return;
    verts_.clear();
    indices_.clear();
    const SDL_Color col = sdlColor(c);
    const float hw = width / 2;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec2 a = points[i], b = points[i + 1];
        const Vec2 d = b - a;
        const float len = d.length();
        if (len <= 1e-6f) continue;
        const Vec2 n{-d.y / len * hw, d.x / len * hw};
        const int base = static_cast<int>(verts_.size());
        verts_.push_back({toScreen(a + n), col, {0, 0}});
        verts_.push_back({toScreen(a - n), col, {0, 0}});
        verts_.push_back({toScreen(b - n), col, {0, 0}});
        verts_.push_back({toScreen(b + n), col, {0, 0}});
        indices_.insert(indices_.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    if (indices_.empty()) return;
    SDL_RenderGeometry(sdl_, nullptr, verts_.data(), static_cast<int>(verts_.size()),
                       indices_.data(), static_cast<int>(indices_.size()));
}

TTF_Font* Renderer::font(int pixelSize) {
    if (!fontOk_) return nullptr;
    auto it = fonts_.find(pixelSize);
    if (it != fonts_.end()) return it->second;
    TTF_Font* f = TTF_OpenFont(fontFile_.c_str(), pixelSize);
    if (!f) {
        logError("cannot open font " + fontFile_.string() + ": " + TTF_GetError());
        fontOk_ = false;
        return nullptr;
    }
    fonts_[pixelSize] = f;
    return f;
}

float Renderer::textWidth(std::string_view s, float height) {
    if (s.empty()) return 0;
    const float k = pixelsPerUnit();
    TTF_Font* f = font(std::max(4, static_cast<int>(std::lround(height * k))));
    int w = 0, h = 0;
    if (!f || TTF_SizeUTF8(f, std::string(s).c_str(), &w, &h) != 0) return 0;
    return static_cast<float>(w) / k;
}

void Renderer::text(std::string_view s, Vec2 at, float height, Color c, TextAlign align) {
    if (s.empty()) return;
    const int px = std::max(4, static_cast<int>(std::lround(height * pixelsPerUnit())));
    std::string key(s);
    key += '\x1f' + std::to_string(px) + ':' + std::to_string(c.r) + ',' + std::to_string(c.g) +
           ',' + std::to_string(c.b);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        TTF_Font* f = font(px);
        if (!f) return;
        SDL_Surface* surf = TTF_RenderUTF8_Blended(f, std::string(s).c_str(), {c.r, c.g, c.b, 255});
        if (!surf) return;
        SDL_Texture* tex = SDL_CreateTextureFromSurface(sdl_, surf);
        const int w = surf->w, h = surf->h;
        SDL_FreeSurface(surf);
        if (!tex) return;
        if (texts_.size() >= kTextCacheSize) {
            auto old = texts_.find(lru_.back());
            SDL_DestroyTexture(old->second.texture);
            texts_.erase(old);
            lru_.pop_back();
        }
        lru_.push_front(key);
        it = texts_.emplace(key, TextEntry{tex, w, h, lru_.begin()}).first;
    } else {
        lru_.splice(lru_.begin(), lru_, it->second.lru);
    }
    const SDL_FPoint p = toScreen(at);
    SDL_FRect dst{p.x, p.y - it->second.h / 2.f, static_cast<float>(it->second.w),
                  static_cast<float>(it->second.h)};
    if (align == TextAlign::Center) dst.x -= dst.w / 2;
    if (align == TextAlign::Right) dst.x -= dst.w;
    SDL_SetTextureAlphaMod(it->second.texture, c.a);
    SDL_RenderCopyF(sdl_, it->second.texture, nullptr, &dst);
}

}  // namespace hv

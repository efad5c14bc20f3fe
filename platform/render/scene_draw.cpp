#include "platform/render/scene_draw.h"

#include <algorithm>
#include <vector>

#include "platform/core/engine.h"
#include "platform/render/camera.h"
#include "platform/render/drawable.h"
#include "platform/render/renderer.h"

namespace hv {

namespace {
// How many frames a look must hold before it goes into the background: a drawable that
// changes now and then costs one repaint each time, not one per frame.
constexpr uint32_t kStillFrames = 20;

// This frame's drawables in drawing order, and their looks.
thread_local std::vector<Drawable*> list;
thread_local std::vector<uint64_t> looks;

// Draws one drawable in its own space (the screen or the world).
void drawOne(Renderer& r, Drawable* d) {
    if (d->screen != r.screenSpace()) r.setScreenSpace(d->screen);
    d->draw(r);
}

// Draws this frame's drawables [from, to) in order.
void drawRange(Renderer& r, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        drawOne(r, list[i]);
}
// With an output that keeps its pixels and holds the last frame over this background: when the
// drawables over it are the same ones in the same order, only the boxes of those whose look
// changed (where they were, and where they are now) are drawn again, every drawable clipped
// to them, which gives the pixels a whole frame would. False when the frame must be whole.
bool redrawChanges(Renderer& r, std::size_t still) {
    std::vector<Renderer::Item>& items = r.items();
    if (items.size() != list.size() - still) return false;
    static thread_local std::vector<SDL_Rect> dirty;
    dirty.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Drawable* d = list[still + i];
        Renderer::Item& item = items[i];
        if (item.who != d) return false;
        const uint64_t look = looks[still + i];
        if (look != 0 && look == item.look) continue;
        // Where it is drawn now: measured without drawing.
        r.measureOnly(true);
        const std::size_t mark = r.drawnMark();
        drawOne(r, d);
        r.measureOnly(false);
        dirty.push_back(item.box);
        item.box = r.drawnBox(mark);
        item.look = look;
        dirty.push_back(item.box);
    }
    // Each rectangle costs a pass over the drawables: a few at most.
    mergeRects(dirty, 4);
    if (dirty.empty()) {
        // Nothing to draw; their cached pictures are kept in use all the same, as a drawn
        // frame would keep them (one painted again later could differ in its last bit).
        r.measureOnly(true);
        drawRange(r, still, list.size());
        r.measureOnly(false);
    }
    for (const SDL_Rect& box : dirty) {
        r.redrawIn(box);
        drawRange(r, still, list.size());
    }
    r.redrawDone(dirty);
    r.end();
    return true;
}

}  // namespace

bool drawScene(Engine& e, Renderer& r) {
    const Camera* cam = mainCamera(e);
    const CameraView view = cam ? cam->view() : CameraView{};
    const Color clear = cam ? cam->background : Color{16, 24, 48, 255};
    r.fitOutput();

    list.clear();
    for (ObjectId id : e.objectOrder()) {
        GameObject* o = e.find(id);
        if (!o || !o->live() || !o->activeInHierarchy()) continue;
        for (const auto& b : o->behaviours()) {
            if (!b->enabled()) continue;
            if (Drawable* d = b->asDrawable()) list.push_back(d);
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const Drawable* a, const Drawable* b) {
        if (a->screen != b->screen) return !a->screen;
        if (a->layer != b->layer) return a->layer < b->layer;
        return a->order < b->order;
    });

    // The still run at the bottom, and a key for what it shows; and the key each shorter run
    // at the bottom would have (a background that had only those goes on from there).
    static thread_local std::vector<uint64_t> prefix;
    prefix.clear();
    KeyHash key;
    key.add(view.center).add(view.orthoSize).add(clear).add(r.outputScale());
    std::size_t still = 0;
    bool run = true;
    looks.clear();
    for (Drawable* d : list) {
        uint64_t look = d->look();
        // The keyboard focus's ring is part of how a drawable looks.
        if (look != 0 && d->keyFocus) look = KeyHash().add(look).add(d->keyFocus).h | 1;
        d->stillFrames_ = look != 0 && look == d->lastLook_ ? d->stillFrames_ + 1 : 0;
        if (look != 0 && d->stillFromStart())
            d->stillFrames_ = std::max(d->stillFrames_, kStillFrames);
        d->lastLook_ = look;
        looks.push_back(look);
        if (run && d->stillFrames_ >= kStillFrames) {
            key.add(look);
            ++still;
            prefix.push_back(KeyHash(key).add(still).h);
        } else {
            run = false;
        }
    }
    key.add(still);

    // Everything is the background, and it is what the output still shows: nothing to draw.
    const bool whole = still > 0 && still == list.size();
    if (whole && r.backgroundValid(key.h) && r.showing(key.h)) return false;
    // Cleared below only when no background covers the output.
    r.begin(view, clear, false);

    std::size_t from = 0;
    if (still > 0) {
        if (r.holdsFrameOver(key.h) && redrawChanges(r, still)) {
            r.shown(whole ? key.h : 0);
            return !r.changes().empty();
        }
        if (!r.backgroundValid(key.h)) {
            std::size_t painted = 0;
            if (const uint64_t kept = r.keptBackground(); kept != 0) {
                for (std::size_t i = still; i-- > 0;) {
                    if (prefix[i] == kept) {
                        if (r.continueBackground(kept, key.h)) painted = i + 1;
                        break;
                    }
                }
            }
            if (painted == 0) r.beginBackground(key.h);
            drawRange(r, painted, still);
            r.endBackground();
        }
        if (r.drawBackground()) from = still;
    }
    if (from == 0) r.clear();
    std::vector<Renderer::Item>& items = r.items();
    items.clear();
    for (std::size_t i = from; i < list.size(); ++i) {
        Drawable* d = list[i];
        const std::size_t mark = r.drawnMark();
        drawOne(r, d);
        items.push_back({d, looks[i], r.drawnBox(mark)});
    }
    r.end();
    // What the output holds is known only over a background (each drawable's box over it).
    if (from == 0) items.clear();
    r.shown(whole && from == still ? key.h : 0);
    return true;
}

}  // namespace hv

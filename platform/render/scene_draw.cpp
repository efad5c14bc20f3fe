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
}  // namespace

bool drawScene(Engine& e, Renderer& r) {
    const Camera* cam = mainCamera(e);
    const CameraView view = cam ? cam->view() : CameraView{};
    const Color clear = cam ? cam->background : Color{16, 24, 48, 255};
    r.fitOutput();

    static thread_local std::vector<Drawable*> list;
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
    for (Drawable* d : list) {
        const uint64_t look = d->look();
        d->stillFrames_ = look != 0 && look == d->lastLook_ ? d->stillFrames_ + 1 : 0;
        if (look != 0 && d->stillFromStart())
            d->stillFrames_ = std::max(d->stillFrames_, kStillFrames);
        d->lastLook_ = look;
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
            for (std::size_t i = painted; i < still; ++i) {
                if (list[i]->screen != r.screenSpace()) r.setScreenSpace(list[i]->screen);
                list[i]->draw(r);
            }
            r.endBackground();
        }
        if (r.drawBackground()) from = still;
    }
    if (from == 0) r.clear();
    for (std::size_t i = from; i < list.size(); ++i) {
        Drawable* d = list[i];
        if (d->screen != r.screenSpace()) r.setScreenSpace(d->screen);
        d->draw(r);
    }
    r.end();
    r.shown(whole && from == still ? key.h : 0);
    return true;
}

}  // namespace hv

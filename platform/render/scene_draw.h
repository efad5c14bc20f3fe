// Drawing a scene: every enabled drawable of the active objects, the world under the camera
// first, then the screen (UI) over it, each sorted by layer, then order, then creation.
//
// The longest run of drawables at the bottom of that order whose looks have held still for a
// while (walls, backdrops, courts, fixed labels) is painted once into the renderer's cached
// background; frames blit it and draw only what lies above. It is painted again when any of
// them changes, or the camera or the output does.
#pragma once

namespace hv {

class Engine;
class Renderer;

// False when nothing was drawn: the output still shows this very frame (see
// Renderer::keepShownFrames).
bool drawScene(Engine& engine, Renderer& r);

}  // namespace hv

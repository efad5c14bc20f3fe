// Registers the engine's own behaviours (camera, renderers, physics, audio) by name, and the
// engine extensions every engine gets (the sound system, the UI's pointer routing). It sits
// above the core and every layer that plugs into it.
#pragma once

namespace hv {
void registerPlatformClasses();
}

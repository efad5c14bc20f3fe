// Registers the engine's own behaviours (camera, renderers, physics, audio) by name.
#pragma once

namespace hv {
void registerPlatformClasses();
}

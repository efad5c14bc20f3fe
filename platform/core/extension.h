// A part of the engine that lives above the core (the sound system, the UI's pointer routing)
// and needs to hear of the frame. The core calls these hooks without knowing what they are;
// the parts register a maker once (registerPlatformClasses does), and every engine made after
// that gets one of each.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace hv {

class Engine;

class EngineExtension {
  public:
    virtual ~EngineExtension() = default;
    // The frame's counters are set; nothing has run yet.
    virtual void frameBegun(Engine&) {}
    // After the starts, before the fixed steps: the frame's input is routed here.
    virtual void inputReady(Engine&) {}
    // Last in the frame, after a scene load.
    virtual void frameEnded(Engine&, double /*unscaledDt*/) {}
};

using ExtensionMaker = std::function<std::unique_ptr<EngineExtension>(Engine&)>;
// Adds a maker for every engine created from now on, in the order added (once per name).
void addEngineExtension(const char* name, ExtensionMaker make);
const std::vector<ExtensionMaker>& engineExtensionMakers();

}  // namespace hv

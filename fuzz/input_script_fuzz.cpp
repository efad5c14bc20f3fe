// Any bytes as an input script: the checked reader, the script's checks, then the script
// played into the pointer for a few hundred frames.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz.h"
#include "platform/core/json_file.h"
#include "platform/sdl/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    nlohmann::json doc;
    std::string error;
    if (!hv::parseJsonText(hv::fuzz::text(data, size), "input.json", doc, error)) return 0;
    hv::InputScript script;
    if (!script.parse(doc, "input.json").empty()) return 0;
    hv::Input input;
    for (uint64_t frame = 0; frame < 400; ++frame) {
        input.beginFrame();
        script.apply(frame, input);
    }
    return 0;
}

// A template's parsed form: the root object's components as they come out of the template and
// every template it builds on, for code that asks what a template gives without building it
// (the shop asks a skin template for its ball's look).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class Engine;

struct TemplateForm {
    struct Component {
        std::string type;
        nlohmann::json fields;  // the component's fields without "type", nearest value winning
    };
    // In the order the loader adds them to the root object.
    std::vector<Component> components;

    const Component* component(std::string_view type) const;
    // The value of one field of one component, or nullptr when the chain sets none.
    const nlohmann::json* field(std::string_view type, std::string_view name) const;
};

// Reads template `name` and the chain under it with the loader's rules: a template's component
// of a type the base already gave overrides its fields one by one, {"type": T, "remove": true}
// takes the component off, any other component is added. Returns false with `error` set when
// the chain is missing, loops or holds a malformed component (the loader would refuse it too).
bool readTemplateForm(Engine& engine, std::string_view name, TemplateForm& out, std::string& error);

}  // namespace hv

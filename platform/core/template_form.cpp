/*
 * Flattens a template and the templates it builds on into one list of components with their final
 * fields. The reader empties the result and starts a recursion that goes down to the deepest base
 * first, then applies each template on the way back up, so the values nearest the requested
 * template win. All levels write into the same result and the same error string. After a failure
 * the result may hold part of the chain and should not be used.
 */
#include "platform/core/template_form.h"

#include <algorithm>

#include "platform/core/engine.h"

namespace hv {

using nlohmann::json;

namespace {
// As deep as the loader lets templates nest.
constexpr int kMaxChain = 16;

// Applies one template to `out`, its base before its own components. `depth` counts the steps from
// the requested template, which is 0, and `name` serves only to say in messages which template is
// at fault.
bool applyDesc(Engine& engine, const json& desc, std::string_view name, int depth,
               TemplateForm& out, std::string& error) {
    const std::string where = "templates/" + std::string(name) + ".json";
    if (!desc.is_object()) {
        error = where + ": expected an object";
        return false;
    }
    if (auto base = desc.find("template"); base != desc.end()) {
        if (!base->is_string()) {
            error = where + ": field 'template': expected a string";
            return false;
        }
        const std::string& baseName = base->get_ref<const std::string&>();
        // This check also ends a loop: a template that names itself recurses until depth 16 and is
        // then refused.
        if (depth >= kMaxChain) {
            error = where + ": templates nest too deeply (a template includes itself?)";
            return false;
        }
        const json* baseDesc = engine.templateDesc(baseName);
        if (!baseDesc) {
            error = where + ": field 'template': no template named '" + baseName + "'";
            return false;
        }
        // `desc` is read again after this call, so the engine's template descriptions must stay in
        // place while others are looked up.
        if (!applyDesc(engine, *baseDesc, baseName, depth + 1, out, error)) return false;
    }
    auto comps = desc.find("components");
    if (comps == desc.end()) return true;
    if (!comps->is_array()) {
        error = where + ": field 'components': expected an array";
        return false;
    }
    for (const json& c : *comps) {
        auto type = c.is_object() ? c.find("type") : c.end();
        if (!c.is_object() || type == c.end() || !type->is_string()) {
            error = where + ": a component needs a \"type\" string";
            return false;
        }
        const std::string& t = type->get_ref<const std::string&>();
        // Searched anew for each component, since an earlier one in the same array may have added
        // or erased an entry. A type listed twice in one template therefore merges into a single
        // component.
        auto have = std::find_if(out.components.begin(), out.components.end(),
                                 [&](const TemplateForm::Component& k) { return k.type == t; });
        if (auto r = c.find("remove"); r != c.end()) {
            // The size of 2 stands for "type" and "remove", so a removal cannot carry other
            // fields.
            if (!r->is_boolean() || !r->get<bool>() || c.size() != 2) {
                error = where + ": " + t + ".remove: expected true, alone beside \"type\"";
                return false;
            }
            if (have == out.components.end()) {
                error = where + ": the object has no " + t + " to remove";
                return false;
            }
            out.components.erase(have);
            continue;
        }
        if (have == out.components.end()) {
            out.components.push_back({t, json::object()});
            // Adding may move the vector's storage, which makes the old iterator invalid, so it is
            // taken again.
            have = std::prev(out.components.end());
        }
        // Each field is replaced whole: an object or array from the base is not merged with the
        // new value.
        for (auto it = c.begin(); it != c.end(); ++it)
            if (it.key() != "type") have->fields[it.key()] = *it;
    }
    return true;
}
}  // namespace

const TemplateForm::Component* TemplateForm::component(std::string_view type) const {
    for (const Component& c : components)
        if (c.type == type) return &c;
    return nullptr;
}

const json* TemplateForm::field(std::string_view type, std::string_view name) const {
    const Component* c = component(type);
    if (!c) return nullptr;
    auto it = c->fields.find(name);
    // A field set to JSON null still gives a pointer; nullptr means that the component or the
    // field is absent. The pointer leads into this form and lasts only while the form is
    // unchanged.
    return it == c->fields.end() ? nullptr : &*it;
}

bool readTemplateForm(Engine& engine, std::string_view name, TemplateForm& out,
                      std::string& error) {
    out.components.clear();
    const json* desc = engine.templateDesc(name);
    if (!desc) {
        error = "no template named '" + std::string(name) + "'";
        return false;
    }
    return applyDesc(engine, *desc, name, 0, out, error);
}

}  // namespace hv

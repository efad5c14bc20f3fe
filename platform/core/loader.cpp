#include "platform/core/loader.h"

#include "platform/core/engine.h"
#include "platform/core/reflect.h"

namespace hv {

using nlohmann::json;

namespace {

constexpr int kMaxTemplateDepth = 16;

const char* kindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

void applyComponent(GameObject& obj, const json& c, LoadContext& ctx, const std::string& path) {
    if (!c.is_object()) ctx.fail("object '" + path + "': each component must be an object");
    auto typeIt = c.find("type");
    if (typeIt == c.end() || !typeIt->is_string()) {
        ctx.fail("object '" + path + "': a component needs a \"type\" string");
    }
    const std::string type = typeIt->get<std::string>();
    const ClassInfo* info = ClassRegistry::get().find(type);
    if (!info) ctx.fail("object '" + path + "': unknown behaviour '" + type + "'");

    // A component of a class the object already has (from its template) is overridden.
    Behaviour* target = nullptr;
    for (const auto& b : obj.behaviours()) {
        if (b->classInfo() == info) {
            target = b.get();
            break;
        }
    }
    if (!target) target = &obj.addBehaviour(info->create(), info);

    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it.key() == "type") continue;
        ctx.where = "object '" + path + "': field '" + type + "." + it.key() + "'";
        if (it.key() == "enabled") {
            if (!it->is_boolean()) ctx.fail(ctx.where + ": expected a boolean, got " + kindOf(*it));
            target->setEnabled(it->get<bool>());
            continue;
        }
        const FieldInfo* field = info->field(it.key());
        if (!field) {
            ctx.fail("object '" + path + "': unknown field '" + it.key() + "' of " + type);
        }
        try {
            field->set(*target, *it, ctx);
        } catch (const FieldError& e) {
            ctx.fail(ctx.where + ": " + e.what());
        }
    }
    ctx.where.clear();
}

template <class T>
void readCommon(const json& desc, const char* key, T& out, LoadContext& ctx,
                const std::string& path) {
    auto it = desc.find(key);
    if (it == desc.end()) return;
    ctx.where = "object '" + path + "': field '" + key + "'";
    try {
        readValue(*it, out, ctx);
    } catch (const FieldError& e) {
        ctx.fail(ctx.where + ": " + e.what());
    }
    ctx.where.clear();
}

}  // namespace

void LoadContext::fail(const std::string& message) const {
    throw ContentError(file + ": " + message);
}

GameObject& buildObject(const json& desc, LoadContext& ctx, GameObject* parent,
                        const std::string& parentPath) {
    static const char* const kKeys[] = {"template", "name",      "tag",   "active",
                                        "position", "rotation",  "scale", "components",
                                        "children", "persistent"};
    const std::string fallbackName =
        desc.is_object() && desc.contains("name") && desc["name"].is_string()
            ? desc["name"].get<std::string>()
            : std::string("#") + std::to_string(ctx.all.size());
    const std::string path = parentPath.empty() ? fallbackName : parentPath + "/" + fallbackName;
    if (!desc.is_object())
        ctx.fail("object '" + path + "': expected an object, got " + kindOf(desc));
    for (auto it = desc.begin(); it != desc.end(); ++it) {
        bool known = false;
        for (const char* k : kKeys)
            known = known || it.key() == k;
        if (!known) ctx.fail("object '" + path + "': unknown field '" + it.key() + "'");
    }

    GameObject* obj = nullptr;
    if (auto t = desc.find("template"); t != desc.end()) {
        if (!t->is_string()) ctx.fail("object '" + path + "': field 'template': expected a string");
        const std::string name = t->get<std::string>();
        const json* tdesc = ctx.engine.templateDesc(name);
        if (!tdesc)
            ctx.fail("object '" + path + "': field 'template': no template named '" + name + "'");
        if (ctx.templateDepth >= kMaxTemplateDepth) {
            ctx.fail("object '" + path +
                     "': templates nest too deeply (a template includes itself?)");
        }
        const std::string outerFile = ctx.file;
        ctx.file = "templates/" + name + ".json";
        ++ctx.templateDepth;
        obj = &buildObject(*tdesc, ctx, parent, parentPath);
        --ctx.templateDepth;
        ctx.file = outerFile;
    } else {
        // Scene content starts its life only once everything is built and wired.
        obj = &ctx.engine.createObject(fallbackName, ctx.scene, false);
        ctx.all.push_back(obj->id());
        if (parent)
            obj->setParent(parent);
        else
            ctx.roots.push_back(obj->id());
    }

    if (desc.contains("name")) readCommon(desc, "name", obj->name, ctx, path);
    readCommon(desc, "tag", obj->tag, ctx, path);
    readCommon(desc, "position", obj->transform.position, ctx, path);
    readCommon(desc, "rotation", obj->transform.rotation, ctx, path);
    readCommon(desc, "scale", obj->transform.scale, ctx, path);
    if (desc.contains("active")) {
        bool active = true;
        readCommon(desc, "active", active, ctx, path);
        obj->setActive(active);
    }
    if (auto c = desc.find("components"); c != desc.end()) {
        if (!c->is_array())
            ctx.fail("object '" + path + "': field 'components': expected an array");
        for (const auto& comp : *c)
            applyComponent(*obj, comp, ctx, path);
    }
    if (auto ch = desc.find("children"); ch != desc.end()) {
        if (!ch->is_array()) ctx.fail("object '" + path + "': field 'children': expected an array");
        for (const auto& child : *ch)
            buildObject(child, ctx, obj, path);
    }
    if (auto p = desc.find("persistent"); p != desc.end()) {
        if (!p->is_boolean())
            ctx.fail("object '" + path + "': field 'persistent': expected a boolean");
        if (p->get<bool>()) ctx.engine.dontDestroyOnLoad(*obj);
    }
    return *obj;
}

void resolveRefs(LoadContext& ctx) {
    for (const auto& pending : ctx.refs) {
        ObjectRef& ref = *pending.ref;
        if (ref.name.empty()) continue;
        GameObject* found = nullptr;
        for (ObjectId id : ctx.all) {
            GameObject* o = ctx.engine.find(id);
            if (o && o->name == ref.name) {
                found = o;
                break;
            }
        }
        if (!found) found = ctx.engine.findByName(ref.name);
        if (!found) ctx.fail(pending.where + ": no object named '" + ref.name + "'");
        ref.handle = found->handle();
    }
    ctx.refs.clear();
}

}  // namespace hv

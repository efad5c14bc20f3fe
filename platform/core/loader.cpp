/*
 * Turns parsed JSON descriptions into engine objects that are not yet live. buildObject recurses
 * through templates and children, creates each object through the engine, and lays the
 * description's own fields and components over what a template gave. resolveRefs and checkBuilt
 * then work on the finished set: the first ties pending name references to handles, the second
 * tests places, scales and behaviours. A LoadContext is shared by all of them, holding the current
 * location for messages and the ids built so far. Trouble in the content is thrown as
 * ContentError, which leaves the context as it was at that point.
 */
#include "platform/core/loader.h"

#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/json_file.h"
#include "platform/core/limits.h"
#include "platform/core/reflect.h"

namespace hv {

using nlohmann::json;

namespace {

// How many template inclusions may be open inside one another, counted apart from object nesting.
constexpr int kMaxTemplateDepth = 16;
// The keys an object description may hold.
constexpr std::string_view kObjectKeys[] = {"template", "name",       "tag",    "active",
                                            "position", "rotation",   "scale",  "components",
                                            "children", "persistent", "comment"};

// Words for the type of a value, article included, to follow "got" in a message. The default
// branch takes signed, unsigned and floating numbers, which the JSON library keeps as separate
// types.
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

// Adds, overrides or removes one behaviour on an object still being built. Fields the description
// leaves out keep what the class or the template set, so an override need list only what differs.
void applyComponent(GameObject& obj, const json& c, LoadContext& ctx) {
    if (!c.is_object())
        ctx.fail("object '" + ctx.objectPath() + "': each component must be an object");
    auto typeIt = c.find("type");
    if (typeIt == c.end() || !typeIt->is_string()) {
        ctx.fail("object '" + ctx.objectPath() + "': a component needs a \"type\" string");
    }
    const std::string& type = typeIt->get_ref<const std::string&>();
    const ClassInfo* info = ClassRegistry::get().find(type);
    if (!info) ctx.fail("object '" + ctx.objectPath() + "': unknown behaviour '" + type + "'");

    // {"type": ..., "remove": true} takes off a component the object's template gave it.
    if (auto r = c.find("remove"); r != c.end()) {
        ctx.component = type;
        ctx.field = "remove";
        // The size test allows exactly two keys, so a removal that also sets a field is refused
        // instead of having that field ignored.
        if (!r->is_boolean() || !r->get<bool>() || c.size() != 2)
            ctx.failHere("expected true, alone beside \"type\"");
        if (!obj.removeBehaviour(info)) ctx.failHere("the object has no " + type + " to remove");
        ctx.component = {};
        ctx.field = {};
        return;
    }
    // A component of a class the object already has (from its template) is overridden.
    Behaviour* target = nullptr;
    // Classes are matched by the address of their ClassInfo. If the object holds several
    // behaviours of the class, the first one added is the one overridden.
    for (const auto& b : obj.behaviours()) {
        if (b->classInfo() == info) {
            target = b.get();
            break;
        }
    }
    if (!target) target = &obj.addBehaviour(info->make(), info);

    ctx.component = type;
    // The JSON library's default object type sorts its keys, so fields are set in alphabetical
    // order whatever the order in the file. A setter must not count on another field having been
    // set first.
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it.key() == "type") continue;
        ctx.field = it.key();
        if (it.key() == "enabled") {
            if (!it->is_boolean())
                ctx.failHere(std::string("expected a boolean, got ") + kindOf(*it));
            target->setEnabled(it->get<bool>());
            continue;
        }
        const FieldInfo* field = info->field(it.key());
        if (!field) {
            ctx.fail("object '" + ctx.objectPath() + "': unknown field '" + it.key() + "' of " +
                     type);
        }
        try {
            // Setters report a bad value as a FieldError that knows nothing of its place; the
            // catch rethrows it as a ContentError with file, object and field.
            field->set(*target, *it, ctx);
        } catch (const FieldError& e) {
            ctx.failHere(e.what());
        }
    }
    // Cleared so that a later message about one of the object's own fields does not carry this
    // component's name.
    ctx.component = {};
    ctx.field = {};
}

// Reads one optional field of the object itself. An absent key leaves `out` alone, which is how a
// template's value survives when the description does not mention it.
template <class T>
void readCommon(const json& desc, std::string_view key, T& out, LoadContext& ctx) {
    auto it = desc.find(key);
    if (it == desc.end()) return;
    ctx.field = key;
    try {
        readValue(*it, out, ctx);
    } catch (const FieldError& e) {
        ctx.failHere(e.what());
    }
    ctx.field = {};
}

}  // namespace

// Makes the context ready for another load by the same engine. A load that threw leaves path,
// field names and template depth half unwound, so all of them are put back here. Clearing the
// vectors keeps their room for the next load.
void LoadContext::reset(std::string_view f, SceneId s) {
    file.assign(f);
    scene = s;
    path.clear();
    component = {};
    field = {};
    refs.clear();
    roots.clear();
    all.clear();
    templateDepth = 0;
}

std::string LoadContext::objectPath() const {
    std::string p;
    for (std::string_view n : path) {
        if (!p.empty()) p += '/';
        p += n;
    }
    return p;
}

// The component prefix appears only while a component is being read: 'Shape.radius' inside one,
// plain 'position' for the object's own field, and no field part when none is set.
std::string LoadContext::where() const {
    std::string w = "object '" + objectPath() + "'";
    if (!field.empty()) {
        w += ": field '";
        if (!component.empty()) {
            w += component;
            w += '.';
        }
        w += field;
        w += '\'';
    }
    return w;
}

// Throws without fail, so callers go on to use a pointer or iterator they have just tested with no
// else branch.
void LoadContext::fail(const std::string& message) const {
    throw ContentError(file + ": " + message);
}

// Views of the names in `desc` go onto the path, so the JSON must outlive the call. An object is
// recorded in ctx.all before its children, and in ctx.roots only if it has no parent.
GameObject& buildObject(const json& desc, LoadContext& ctx, GameObject* parent) {
    std::string_view ownName = "#";
    if (desc.is_object()) {
        if (auto n = desc.find("name"); n != desc.end() && n->is_string()) {
            ownName = n->get_ref<const std::string&>();
        }
    }
    // Pushed before the description is checked, so that messages can place a broken object too;
    // one without a usable name shows as '#', as in 'Hoop/#'.
    ctx.path.push_back(ownName);
    // Bounded nesting keeps this recursion, and every walk of the tree later, short.
    if (ctx.path.size() > kMaxObjectDepth) {
        ctx.fail("object '" + ctx.objectPath() + "': objects nest more than " +
                 std::to_string(kMaxObjectDepth) + " levels deep");
    }
    if (!desc.is_object())
        ctx.fail("object '" + ctx.objectPath() + "': expected an object, got " + kindOf(desc));
    if (auto k = unknownKey(desc, kObjectKeys))
        ctx.fail("object '" + ctx.objectPath() + "': unknown field '" + *k + "'");

    GameObject* obj = nullptr;
    if (auto t = desc.find("template"); t != desc.end()) {
        if (!t->is_string())
            ctx.fail("object '" + ctx.objectPath() + "': field 'template': expected a string");
        const std::string& name = t->get_ref<const std::string&>();
        const json* tdesc = ctx.engine.templateDesc(name);
        if (!tdesc) {
            ctx.fail("object '" + ctx.objectPath() + "': field 'template': no template named '" +
                     name + "'");
        }
        // The object depth limit cannot catch a template whose root includes itself, because the
        // path is popped before each inclusion and never grows. This counter does: sixteen
        // inclusions may be open, and the seventeenth fails.
        if (ctx.templateDepth >= kMaxTemplateDepth) {
            ctx.fail("object '" + ctx.objectPath() +
                     "': templates nest too deeply (a template includes itself?)");
        }
        ++ctx.templateDepth;
        ctx.path.pop_back();  // the template's root stands in this object's place
        // The inner call creates the object, sets its parent and records its id, so none of that
        // is repeated on this branch.
        obj = &buildObject(*tdesc, ctx, parent);
        ctx.path.push_back(ownName);
        --ctx.templateDepth;
    } else {
        // Scene content starts its life only once everything is built and wired.
        if (ctx.all.size() >= kMaxObjectsPerLoad) {
            ctx.fail("object '" + ctx.objectPath() + "': more than " +
                     std::to_string(kMaxObjectsPerLoad) + " objects in one scene or template");
        }
        obj = &ctx.engine.createObject(ownName, ctx.scene, false);
        ctx.all.push_back(obj->id());
        if (parent)
            obj->setParent(parent);
        else
            ctx.roots.push_back(obj->id());
    }

    // From here on both branches meet: the description's own values are written over the
    // template's, or over the defaults of a new object.
    readCommon(desc, "name", obj->name, ctx);
    readCommon(desc, "tag", obj->tag, ctx);
    readCommon(desc, "position", obj->transform.position, ctx);
    readCommon(desc, "rotation", obj->transform.rotation, ctx);
    readCommon(desc, "scale", obj->transform.scale, ctx);
    // These are the local values. They are tested after the overrides, and checkBuilt later tests
    // what they come to under the parents.
    const Vec3 p = obj->transform.position;
    const Vec2 sc = obj->transform.scale;
    if (std::fabs(p.x) > kWorldBound || std::fabs(p.y) > kWorldBound ||
        std::fabs(p.z) > kWorldBound) {
        ctx.fail("object '" + ctx.objectPath() + "': field 'position': beyond the world bound of " +
                 std::to_string(static_cast<int>(kWorldBound)) + " m");
    }
    if (std::fabs(obj->transform.rotation) > kMaxRotation)
        ctx.fail("object '" + ctx.objectPath() + "': field 'rotation': too large");
    if (std::fabs(sc.x) > kMaxScale || std::fabs(sc.y) > kMaxScale) {
        ctx.fail("object '" + ctx.objectPath() + "': field 'scale': beyond " +
                 std::to_string(static_cast<int>(kMaxScale)));
    }
    // A missing key must not reset the flag, since a template may have switched the object off.
    if (desc.contains("active")) {
        bool active = true;
        readCommon(desc, "active", active, ctx);
        obj->setActive(active);
    }
    if (auto c = desc.find("components"); c != desc.end()) {
        if (!c->is_array())
            ctx.fail("object '" + ctx.objectPath() + "': field 'components': expected an array");
        for (const auto& comp : *c)
            applyComponent(*obj, comp, ctx);
    }
    if (auto ch = desc.find("children"); ch != desc.end()) {
        if (!ch->is_array())
            ctx.fail("object '" + ctx.objectPath() + "': field 'children': expected an array");
        // Children are added after those the template made; they do not replace or merge with
        // them.
        for (const auto& child : *ch)
            buildObject(child, ctx, obj);
    }
    if (auto p = desc.find("persistent"); p != desc.end()) {
        if (!p->is_boolean())
            ctx.fail("object '" + ctx.objectPath() + "': field 'persistent': expected a boolean");
        // False does nothing here; it does not undo a template's true.
        if (p->get<bool>()) ctx.engine.dontDestroyOnLoad(*obj);
    }
    ctx.path.pop_back();
    return *obj;
}

// Limits that hold for each object alone can still be broken together: a scale of 20 under a
// parent of 100 gives 2000, past the bound of 1000. Needs the whole tree in place, since world
// values are worked out through the parents.
void checkBuilt(const LoadContext& ctx) {
    for (ObjectId id : ctx.all) {
        const GameObject* o = ctx.engine.find(id);
        if (!o) continue;
        // ctx.path is empty once building is done, so the path is rebuilt from the objects' names,
        // going up through the parents.
        auto path = [o] {
            std::string p = o->name;
            for (const GameObject* a = o->parent(); a; a = a->parent())
                p = a->name + "/" + p;
            return p;
        };
        const Vec2 s = o->worldScale();
        // Written as a negated "within bounds" so that NaN, for which every comparison is false,
        // fails as well.
        if (!(std::fabs(s.x) <= kMaxScale && std::fabs(s.y) <= kMaxScale))
            ctx.fail("object '" + path() + "': its scale under its parents is beyond " +
                     std::to_string(static_cast<int>(kMaxScale)));
        const Vec3 p = o->worldPosition();
        if (!(std::fabs(p.x) <= kWorldBound && std::fabs(p.y) <= kWorldBound))
            ctx.fail("object '" + path() +
                     "': its place under its parents is beyond the world "
                     "bound of " +
                     std::to_string(static_cast<int>(kWorldBound)) + " m");
        for (const auto& b : o->behaviours()) {
            const ClassInfo* info = b->classInfo();
            if (!info || !info->check) continue;
            if (std::string problem = info->check(*b); !problem.empty())
                ctx.fail("object '" + path() + "': " + info->name + ": " + problem);
        }
    }
}

// Names are looked up only after building, so a reference may point to an object described later.
// Among objects of the same name in this load, the first built wins.
void resolveRefs(LoadContext& ctx) {
    for (const auto& pending : ctx.refs) {
        ObjectRef& ref = *pending.ref;
        // An empty name means no target, and the handle is left as it is.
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
        // The location was saved as text when the reference was read, because the context no
        // longer points there.
        if (!found) ctx.fail(pending.where + ": no object named '" + ref.name + "'");
        ref.handle = found->handle();
    }
    ctx.refs.clear();
}

}  // namespace hv

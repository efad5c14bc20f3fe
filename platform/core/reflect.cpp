/*
 * Turns scene-file JSON into typed behaviour fields and button bindings, and holds the lookups of
 * the class table behind them. The readValue overloads check a value's shape and throw FieldError
 * when it is wrong; an object reference is only queued in the load context, and its handle is
 * filled later. A binding resolves its class and operation while loading, which leaves invoke to
 * find the target's behaviour and make the call. ClassInfo also makes behaviours and takes them
 * back, reusing their memory through a list of spares.
 */
#include "platform/core/reflect.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/core/engine.h"
#include "platform/core/json_file.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"

namespace hv {

namespace {
float number(const json& v) {
    if (!v.is_number()) throw FieldError("expected a number");
    const std::optional<float> f = finiteFloat(v);
    if (!f) throw FieldError("expected a finite number, got " + v.dump());
    return *f;
}

// An integer within [lo, hi], whatever size the JSON number has.
std::optional<int64_t> integerIn(const json& v, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) return std::nullopt;
    // Unsigned values are compared before the cast: 18446744073709551615 read straight as int64_t
    // would become -1 and pass as an int. This branch tests only hi, so lo must not be above zero
    // and hi must not be negative.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) return std::nullopt;
    return n;
}
}  // namespace

void readValue(const json& v, bool& out, LoadContext&) {
    if (!v.is_boolean()) throw FieldError("expected a boolean");
    out = v.get<bool>();
}

void readValue(const json& v, int& out, LoadContext&) {
    if (!v.is_number_integer()) throw FieldError("expected an integer");
    // integerIn gives nothing for a wrong type as well as for a wrong size, so the type is tested
    // first to keep the messages apart: 1.5 is not an integer, 3000000000 is out of range.
    const auto n = integerIn(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!n) throw FieldError("integer out of range");
    out = static_cast<int>(*n);
}

void readValue(const json& v, float& out, LoadContext&) {
    out = number(v);
}

void readValue(const json& v, std::string& out, LoadContext&) {
    if (!v.is_string()) throw FieldError("expected a string");
    out = v.get<std::string>();
}

void readValue(const json& v, Vec2& out, LoadContext&) {
    if (!v.is_array() || v.size() != 2) throw FieldError("expected [x, y]");
    // Both parts are converted before the assignment, so out keeps its old value when either one
    // throws.
    out = {number(v[0]), number(v[1])};
}

void readValue(const json& v, Vec3& out, LoadContext&) {
    if (!v.is_array() || (v.size() != 2 && v.size() != 3))
        throw FieldError("expected [x, y] or [x, y, z]");
    // Two numbers set z to 0 rather than keeping the z that out had.
    out = {number(v[0]), number(v[1]), v.size() == 3 ? number(v[2]) : 0.f};
}

Color parseColor(const json& v) {
    Color out;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // The digit search starts after the '#', so strtoul below only ever sees two hex digits.
        // "#ff8000" gives 255, 128, 0 and, having no fourth pair, alpha 255.
        const bool shapeOk = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                             s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
        if (!shapeOk) throw FieldError("expected a colour \"#rrggbb\" or \"#rrggbbaa\"");
        auto byte = [&](std::size_t at) {
            return static_cast<uint8_t>(std::strtoul(s.substr(at, 2).c_str(), nullptr, 16));
        };
        out = {byte(1), byte(3), byte(5), s.size() == 9 ? byte(7) : uint8_t(255)};
        return out;
    }
    if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
        // Alpha starts at 255, so [10, 20, 30] is opaque; a fourth element overwrites it.
        uint8_t c[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto n = integerIn(v[i], 0, 255);
            if (!n) throw FieldError("colour components must be integers 0..255");
            c[i] = static_cast<uint8_t>(*n);
        }
        out = {c[0], c[1], c[2], c[3]};
        return out;
    }
    throw FieldError("expected a colour \"#rrggbb\" or [r, g, b, a]");
}

void readValue(const json& v, Color& out, LoadContext&) {
    out = parseColor(v);
}

void readValue(const json& v, ObjectRef& out, LoadContext& ctx) {
    if (v.is_null()) {
        out = {};
        return;
    }
    if (!v.is_string()) throw FieldError("expected an object name");
    out.name = v.get<std::string>();
    out.handle = {};
    // The queue keeps the address of out, so the reference must stay where it is until it is
    // wired. The place in the file is taken now because the context will have moved on by then.
    ctx.refs.push_back({&out, ctx.where()});
}

void readValue(const json& v, TemplateRef& out, LoadContext& ctx) {
    if (!v.is_string()) throw FieldError("expected a template name");
    out.name = v.get<std::string>();
    if (!ctx.engine.templateDesc(out.name))
        throw FieldError("no template named '" + out.name + "'");
}

void readValue(const json& v, Binding& out, LoadContext& ctx) {
    if (!v.is_object())
        throw FieldError("expected {\"target\": ..., \"call\": \"Class.Operation\"}");
    if (auto k = unknownKey(v, {"target", "call", "arg"}))
        throw FieldError("unknown member '" + *k + "'");
    auto call = v.find("call");
    if (call == v.end() || !call->is_string())
        throw FieldError("\"call\" must be \"Class.Operation\"");
    const std::string& c = call->get_ref<const std::string&>();
    const auto dot = c.find('.');
    if (dot == std::string::npos)
        throw FieldError("\"call\" must be \"Class.Operation\", got '" + c + "'");
    // The name is split at the first dot. Both pointers lead into the registry's own tables, so
    // the binding stays usable only while that class's entry and its operation list are left
    // unchanged.
    out.cls = ClassRegistry::get().find(std::string_view(c).substr(0, dot));
    if (!out.cls) throw FieldError("unknown behaviour '" + c.substr(0, dot) + "'");
    out.op = out.cls->operation(std::string_view(c).substr(dot + 1));
    if (!out.op)
        throw FieldError(c.substr(0, dot) + " has no operation '" + c.substr(dot + 1) + "'");
    auto arg = v.find("arg");
    switch (out.op->arg) {
        case ArgKind::None:
        case ArgKind::Pointer:
            // A pointer operation gets its event from invoke, so an "arg" in the scene file is
            // refused just as for an operation without an argument.
            if (arg != v.end()) throw FieldError(c + " takes no argument");
            break;
        case ArgKind::Int:
            if (arg == v.end() || !arg->is_number_integer())
                throw FieldError(c + " needs an integer \"arg\"");
            if (auto n = integerIn(*arg, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max())) {
                out.arg.i = static_cast<int>(*n);
            } else {
                throw FieldError(c + ": integer \"arg\" out of range");
            }
            break;
        case ArgKind::Float:
            if (arg == v.end() || !arg->is_number())
                throw FieldError(c + " needs a number \"arg\"");
            out.arg.f = number(*arg);
            break;
        case ArgKind::String:
            if (arg == v.end() || !arg->is_string()) throw FieldError(c + " needs a text \"arg\"");
            out.arg.s = arg->get<std::string>();
            break;
    }
    auto target = v.find("target");
    if (target == v.end()) throw FieldError("a binding needs a \"target\" object");
    // Read last, so a binding refused by a check above has queued no reference to itself.
    readValue(*target, out.target, ctx);
}

bool Binding::invoke(const PointerEventData* event) const {
    GameObject* o = target.get();
    if (!o || !op) {
        logError("a button's target '" + target.name + "' is gone");
        return false;
    }
    for (const auto& b : o->behaviours()) {
        // The match is on the exact class entry: a behaviour of a derived class registered
        // separately does not count. The first match is the only one called.
        if (b->classInfo() == cls) {
            if (event) {
                // The event goes into a copy because the binding is const and its stored argument
                // serves later calls too.
                OpArg a = arg;
                a.pointer = *event;
                op->call(*b, a);
            } else {
                op->call(*b, arg);
            }
            return true;
        }
    }
    logError("object '" + o->name + "' has no " + cls->name + " for the operation " + op->name);
    return false;
}

RecordReader::RecordReader(const json& value, LoadContext& c) : v(value), ctx(c) {
    if (!v.is_object()) throw FieldError("expected an object");
}

void RecordReader::only(std::initializer_list<std::string_view> keys) const {
    if (auto k = unknownKey(v, keys)) throw FieldError("unknown member '" + *k + "'");
}

const FieldInfo* ClassInfo::field(std::string_view n) const {
    for (const auto& f : fields) {
        if (f.name == n) return &f;
    }
    return nullptr;
}

const OperationInfo* ClassInfo::operation(std::string_view n) const {
    for (const auto& o : operations) {
        if (o.name == n) return &o;
    }
    return nullptr;
}

std::unique_ptr<Behaviour> ClassInfo::make() const {
    // Memory from the spares already has the right size for this class, since recycle accepts no
    // other type. The object is constructed afresh in it, so no field value survives from the
    // previous one.
    if (spares_.empty()) return create();
    void* storage = spares_.back();
    spares_.pop_back();
    return std::unique_ptr<Behaviour>(construct(storage));
}

void ClassInfo::recycle(std::unique_ptr<Behaviour> b) const {
    constexpr std::size_t kMaxSpares = 64;
    if (!b) return;
    const Behaviour& object = *b;
    // Returning here lets b destroy and free the object in the ordinary way. That happens for
    // another dynamic type, whose memory might not fit this class, and once 64 spares are held.
    if (std::type_index(typeid(object)) != type || spares_.size() >= kMaxSpares) return;
    Behaviour* raw = b.release();
    // Taken while the object is still alive, because dynamic_cast needs its dynamic type. The
    // Behaviour part need not lie at the start of the allocation.
    void* storage = dynamic_cast<void*>(raw);  // the start of the whole object
    raw->~Behaviour();
    spares_.push_back(storage);
}

ClassInfo::~ClassInfo() {
    // The spares hold no objects, their destructors having run in recycle, so only raw memory is
    // given back.
    for (void* p : spares_)
        ::operator delete(p);
}

ClassRegistry& ClassRegistry::get() {
    static ClassRegistry registry;
    return registry;
}

const ClassInfo* ClassRegistry::find(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

const ClassInfo* ClassRegistry::classOf(const Behaviour& b) const {
    // typeid on the reference gives the dynamic type, so a derived class that was never registered
    // yields null, not its base's entry.
    auto it = byType_.find(std::type_index(typeid(b)));
    return it == byType_.end() ? nullptr : it->second;
}

}  // namespace hv

// The per-class tables of scene-settable fields and button operations, and the registry that
// turns a class name in a scene file into a behaviour.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/object.h"

namespace hv {

using json = nlohmann::json;
struct LoadContext;

// A scene value of the wrong shape. The loader adds the file, object and field to the message.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A reference to another object of the scene, written as its name in scene files and wired
// after the whole scene is built.
struct ObjectRef {
    std::string name;
    ObjectHandle handle;
    GameObject* get() const { return handle.get(); }
    template <class T>
    T* get() const {
        GameObject* o = get();
        return o ? o->get<T>() : nullptr;
    }
};

// A reference to a template in content/templates, checked when the scene loads.
struct TemplateRef {
    std::string name;
    explicit operator bool() const { return !name.empty(); }
};

void readValue(const json& v, bool& out, LoadContext& ctx);
void readValue(const json& v, int& out, LoadContext& ctx);
void readValue(const json& v, float& out, LoadContext& ctx);
void readValue(const json& v, std::string& out, LoadContext& ctx);
void readValue(const json& v, Vec2& out, LoadContext& ctx);
void readValue(const json& v, Vec3& out, LoadContext& ctx);
void readValue(const json& v, Color& out, LoadContext& ctx);
// "#rrggbb", "#rrggbbaa" or [r, g, b(, a)]; throws FieldError otherwise.
Color parseColor(const json& v);
void readValue(const json& v, ObjectRef& out, LoadContext& ctx);
void readValue(const json& v, TemplateRef& out, LoadContext& ctx);

template <class T>
void readValue(const json& v, std::vector<T>& out, LoadContext& ctx) {
    if (!v.is_array()) throw FieldError("expected an array");
    out.clear();
    out.resize(v.size());  // filled in place: object references keep their address
    for (std::size_t i = 0; i < v.size(); ++i) {
        try {
            readValue(v[i], out[i], ctx);
        } catch (const FieldError& e) {
            throw FieldError("element " + std::to_string(i) + ": " + e.what());
        }
    }
}

// Reads the members of a plain record from a JSON object; unknown members are errors.
struct RecordReader {
    const json& v;
    LoadContext& ctx;
    RecordReader(const json& value, LoadContext& c);
    template <class T>
    RecordReader& member(const char* key, T& out) {
        if (auto it = v.find(key); it != v.end()) {
            try {
                readValue(*it, out, ctx);
            } catch (const FieldError& e) {
                throw FieldError(std::string("'") + key + "': " + e.what());
            }
        }
        return *this;
    }
    void only(std::initializer_list<std::string_view> keys) const;
};

struct FieldInfo {
    std::string name;
    std::function<void(Behaviour&, const json&, LoadContext&)> set;
};

// What a pointer event hands to the operation bound to it.
struct PointerEventData {
    Vec2 position;  // design pixels
};

// The argument a binding passes to an operation: an operation takes none, an integer, a number,
// a text, or the pointer event that triggered it.
enum class ArgKind { None, Int, Float, String, Pointer };
struct OpArg {
    int i = 0;
    float f = 0;
    std::string s;
    PointerEventData pointer;
};

struct OperationInfo {
    std::string name;
    ArgKind arg = ArgKind::None;
    std::function<void(Behaviour&, const OpArg&)> call;
};

struct ClassInfo {
    std::string name;
    std::type_index type = typeid(void);
    std::function<std::unique_ptr<Behaviour>()> create;
    Behaviour* (*construct)(void* storage) = nullptr;  // a fresh T in storage of a recycled one
    std::vector<FieldInfo> fields;
    std::vector<OperationInfo> operations;
    // Checks a behaviour's values once its object tree is built (sizes under the final scale):
    // a message when they are unsound, else empty. A failed check fails the load.
    std::function<std::string(const Behaviour&)> check;

    const FieldInfo* field(std::string_view n) const;
    const OperationInfo* operation(std::string_view n) const;

    // A new behaviour of this class, in the storage of a destroyed one when there is one, so
    // objects made and destroyed every frame cost no allocation.
    std::unique_ptr<Behaviour> make() const;
    void recycle(std::unique_ptr<Behaviour> b) const;
    ~ClassInfo();

  private:
    mutable std::vector<void*> spares_;
};

// A UI event bound to an operation: {"target": "Object", "call": "Class.Operation", "arg": 3}.
// The class and operation (and the argument's type) are checked when the scene loads.
struct Binding {
    ObjectRef target;
    const ClassInfo* cls = nullptr;
    const OperationInfo* op = nullptr;
    OpArg arg;
    // Calls the operation on the target's behaviour of that class; false (logged) when the
    // target or its behaviour is gone.
    bool invoke(const PointerEventData* event = nullptr) const;
};
void readValue(const json& v, Binding& out, LoadContext& ctx);

template <class T>
class ClassBuilder {
  public:
    explicit ClassBuilder(ClassInfo& info) : info_(info) {}

    template <class F, class C>
    ClassBuilder& field(std::string name, F C::*member) {
        static_assert(std::is_base_of_v<C, T>);
        info_.fields.push_back(
            {std::move(name), [member](Behaviour& b, const json& v, LoadContext& ctx) {
                 readValue(v, static_cast<T&>(b).*member, ctx);
             }});
        return *this;
    }
    ClassBuilder& op(std::string name, void (T::*fn)()) {
        return add(std::move(name), ArgKind::None,
                   [fn](Behaviour& b, const OpArg&) { (static_cast<T&>(b).*fn)(); });
    }
    ClassBuilder& op(std::string name, void (T::*fn)(int)) {
        return add(std::move(name), ArgKind::Int,
                   [fn](Behaviour& b, const OpArg& a) { (static_cast<T&>(b).*fn)(a.i); });
    }
    ClassBuilder& op(std::string name, void (T::*fn)(float)) {
        return add(std::move(name), ArgKind::Float,
                   [fn](Behaviour& b, const OpArg& a) { (static_cast<T&>(b).*fn)(a.f); });
    }
    ClassBuilder& op(std::string name, void (T::*fn)(const std::string&)) {
        return add(std::move(name), ArgKind::String,
                   [fn](Behaviour& b, const OpArg& a) { (static_cast<T&>(b).*fn)(a.s); });
    }
    ClassBuilder& op(std::string name, void (T::*fn)(const PointerEventData&)) {
        return add(std::move(name), ArgKind::Pointer,
                   [fn](Behaviour& b, const OpArg& a) { (static_cast<T&>(b).*fn)(a.pointer); });
    }
    // A field whose value is stored by a function (arrays of like fields, checked values).
    ClassBuilder& fieldFn(std::string name,
                          std::function<void(T&, const json&, LoadContext&)> set) {
        info_.fields.push_back(
            {std::move(name), [set](Behaviour& b, const json& v, LoadContext& ctx) {
                 set(static_cast<T&>(b), v, ctx);
             }});
        return *this;
    }

    ClassBuilder& check(std::function<std::string(const T&)> fn) {
        info_.check = [fn](const Behaviour& b) { return fn(static_cast<const T&>(b)); };
        return *this;
    }

  private:
    ClassBuilder& add(std::string name, ArgKind kind,
                      std::function<void(Behaviour&, const OpArg&)> f) {
        info_.operations.push_back({std::move(name), kind, std::move(f)});
        return *this;
    }
    ClassInfo& info_;
};

class ClassRegistry {
  public:
    static ClassRegistry& get();

    // Registers T under `name`; T may define `static void describe(ClassBuilder<T>&)`.
    template <class T>
    ClassInfo& add(std::string name) {
        auto info = std::make_unique<ClassInfo>();
        info->name = name;
        info->create = [] { return std::make_unique<T>(); };
        info->type = std::type_index(typeid(T));
        info->construct = [](void* storage) -> Behaviour* { return new (storage) T(); };
        ClassBuilder<T> builder(*info);
        if constexpr (requires { T::describe(builder); }) T::describe(builder);
        ClassInfo& ref = *info;
        byType_[std::type_index(typeid(T))] = &ref;
        classes_[std::move(name)] = std::move(info);
        return ref;
    }
    const ClassInfo* find(std::string_view name) const;
    // Finds the class of a behaviour created in code.
    const ClassInfo* classOf(const Behaviour& b) const;

  private:
    std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> classes_;
    std::unordered_map<std::type_index, const ClassInfo*> byType_;
};

}  // namespace hv

// Templates: object descriptions read once from content/templates, and objects made from them.
#include "platform/core/engine.h"

#include "platform/core/json_file.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/reflect.h"

namespace hv {

using nlohmann::json;

// Keeps what it reads, and the returned pointer stays good while other templates are added, as
// unordered_map does not move its elements. A missing file is not remembered, so it is looked for
// again on the next call; it is also not logged here, which is left to the callers.
const Engine::TemplateEntry* Engine::templateEntry(std::string_view name) {
    auto it = templates_.find(name);
    if (it != templates_.end()) return &it->second;
    // The name becomes part of a path, so one such as "../x" is refused before it can lead out of
    // the templates folder. Without a content folder, only templates given to addTemplate() are
    // found.
    if (config_.contentDir.empty() || name.empty() ||
        name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return nullptr;
    }
    const auto file = config_.contentDir / "templates" / (std::string(name) + ".json");
    json doc;
    std::string error;
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            return nullptr;
        case JsonFile::Bad:
            logError(error);
            return nullptr;
        case JsonFile::Read:
            break;
    }
    TemplateEntry e{std::move(doc), "templates/" + std::string(name) + ".json"};
    return &templates_.emplace(std::string(name), std::move(e)).first->second;
}

const json* Engine::templateDesc(std::string_view name) {
    const TemplateEntry* e = templateEntry(name);
    return e ? &e->desc : nullptr;
}

void Engine::addTemplate(std::string name, json desc) {
    templateForms_.clear();  // a form may build on the template replaced
    // Made before the next line moves name away.
    std::string file = "templates/" + name + ".json";
    templates_.insert_or_assign(std::move(name), TemplateEntry{std::move(desc), std::move(file)});
}

const TemplateForm* Engine::templateForm(std::string_view name) {
    auto it = templateForms_.find(name);
    if (it == templateForms_.end()) {
        TemplateForm form;
        std::string error;
        std::optional<TemplateForm> read;
        if (readTemplateForm(*this, name, form, error))
            read = std::move(form);
        else
            logError("template '" + std::string(name) + "': " + error);
        // A failure is stored too, as nullopt, so its error is logged once and not on every call.
        // addTemplate() empties this table, which allows a new try but ends the life of the
        // pointers handed out earlier.
        it = templateForms_.emplace(std::string(name), std::move(read)).first;
    }
    return it->second ? &*it->second : nullptr;
}

GameObject* Engine::instantiate(std::string_view templateName, std::optional<Vec3> position,
                                SceneId scene) {
    const TemplateEntry* entry = templateEntry(templateName);
    if (!entry) {
        logError("cannot instantiate '" + std::string(templateName) + "': no such template");
        return nullptr;
    }
    // One context serves every instantiation (objects are built dormant, so building never
    // nests); its lists keep their capacity from one call to the next.
    if (!instantiateCtx_) instantiateCtx_ = std::make_unique<LoadContext>(*this, "", SceneId{});
    LoadContext* ctx = instantiateCtx_.get();
    ctx->reset(entry->file, scene.valid() ? scene : active_);
    try {
        GameObject& root = buildObject(entry->desc, *ctx, nullptr);
        resolveRefs(*ctx);
        checkBuilt(*ctx);
        // Replaces the root's position only, and before beginLife(), so that awake() already sees
        // it.
        if (position) root.transform.position = *position;
        // The shared context is no longer needed at this point, so an awake() may itself call
        // instantiate() and reset it.
        beginLife(root);
        return &root;
    } catch (const ContentError& e) {
        logError(std::string("cannot instantiate: ") + e.what());
        // Removes whatever was built before the error, newest first and without callbacks, because
        // nothing has begun its life.
        for (auto it = ctx->all.rbegin(); it != ctx->all.rend(); ++it) {
            if (GameObject* o = find(*it)) destroyNow(*o, false);
        }
        compactOrder();
        return nullptr;
    }
}

GameObject* Engine::instantiate(const TemplateRef& t, std::optional<Vec3> position, SceneId scene) {
    return instantiate(std::string_view(t.name), position, scene);
}

}  // namespace hv

// Scene files, the scene table, templates and loading rules, through the real engine.
#include <gmock/gmock.h>

#include <fstream>

#include "tests/support_core.h"

namespace hv::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Two ways of loading are compared. loadSceneNow swaps the scene during the call, while loadScene
// only queues a request that runFrames carries out at the end of the frame.
TEST(Scenes, LoadSetsFieldsAndKeepsPersistentObjects) {
    auto e = makeCoreEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0))) << e->lastLoadError();
    GameObject* a = e->findByName("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, "Thing");
    EXPECT_EQ(a->transform.position, Vec3(1, 2, 0));
    EXPECT_EQ(a->get<Recorder>()->value, 7);
    // A handle is kept instead of a pointer because it can still be asked about its object after
    // the scene change. A raw pointer to a destroyed object could not be tested.
    ObjectHandle keeper = e->findByName("Keeper")->handle();

    ASSERT_TRUE(e->loadScene("Second"));
    EXPECT_EQ(e->activeScene()->name, "First") << "the load waits for the end of the frame";
    runFrames(*e, 1);
    EXPECT_EQ(e->activeScene()->name, "Second");
    EXPECT_EQ(e->activeScene()->buildIndex, 1);
    EXPECT_EQ(e->findByName("A"), nullptr);
    EXPECT_TRUE(keeper.alive());
    // The old scene's objects were destroyed before the new ones woke.
    auto& j = Recorder::journal;
    // Both iterators point into the same journal, so the smaller one is the earlier entry. The
    // order of the strings is thus the order in which the engine made the calls.
    auto destroyed = std::find(j.begin(), j.end(), "A:destroy");
    auto woke = std::find(j.begin(), j.end(), "B:awake");
    EXPECT_LT(destroyed, woke);
    // The journal spans both loads, so a single entry means that the object which survived the
    // change was not woken a second time.
    EXPECT_EQ(std::count(j.begin(), j.end(), "K:awake"), 1);
}

// The queue holds one request. Here 1 is replaced by 0, and the three refused calls after it must
// neither clear nor overwrite that 0.
TEST(Scenes, LastRequestOfAFrameWinsAndUnknownRequestsAreRefused) {
    auto e = makeCoreEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(1)));
    EXPECT_TRUE(e->loadScene(1));
    EXPECT_TRUE(e->loadScene(0));
    EXPECT_FALSE(e->loadScene(42));
    EXPECT_FALSE(e->loadScene("Nowhere"));
    EXPECT_FALSE(e->loadScene(3)) << "a table entry whose file is not built yet";
    runFrames(*e, 1);
    EXPECT_EQ(e->activeScene()->name, "First") << "refused requests leave the last valid one";
    EXPECT_EQ(Log::get().count("build index 42"), 1u);
    EXPECT_EQ(Log::get().count("\"Nowhere\""), 1u);
    EXPECT_EQ(Log::get().count("not built yet"), 1u);

    // First is already active, so its name alone would not reveal an unwanted reload. The load
    // count below does.
    EXPECT_FALSE(e->loadScene(99));
    runFrames(*e, 1);
    EXPECT_EQ(e->activeScene()->name, "First");
    // One load comes from loadSceneNow and one from the queued request for index 0. The overtaken
    // request for index 1 and the refused 99 add nothing.
    EXPECT_EQ(e->sceneLoadCount(), 2u);
}

// Every case gets its own engine with First running, then tries to load a bad document over it.
// The load must fail with a message precise enough to find the mistake, and must leave First as it
// was.
TEST(Scenes, BadSceneContentNamesFileObjectAndFieldAndKeepsTheRunningScene) {
    struct Case {
        const char* what;
        // The documents are parsed while the table is built, so their syntax is valid and what
        // fails is their content.
        json doc;
        // Matched as a part of lastLoadError(), so an entry may leave out the start or the end of
        // the full text. The colour case, for example, stops after the field's name.
        const char* message;
    };
    const Case cases[] = {
        {"unknown behaviour",
         json::parse(R"({"objects":[{"name":"Hoop","components":[{"type":"Nope"}]}]})"),
         "bad.json: object 'Hoop': unknown behaviour 'Nope'"},
        {"unknown field",
         json::parse(
             R"({"objects":[{"name":"Ball","components":[{"type":"Recorder","forse":1}]}]})"),
         "bad.json: object 'Ball': unknown field 'forse' of Recorder"},
        {"wrong type",
         json::parse(
             R"({"objects":[{"name":"Ball","components":[{"type":"Recorder","value":"ten"}]}]})"),
         "bad.json: object 'Ball': field 'Recorder.value': expected an integer"},
        {"wrong type in a child",
         json::parse(
             R"({"objects":[{"name":"Net","children":[{"name":"Rim","position":"high"}]}]})"),
         "bad.json: object 'Net/Rim': field 'position': expected [x, y] or [x, y, z]"},
        {"unknown object key", json::parse(R"({"objects":[{"name":"Net","colour":"red"}]})"),
         "bad.json: object 'Net': unknown field 'colour'"},
        {"bad colour",
         json::parse(
             R"({"objects":[{"name":"F","components":[{"type":"Recorder","tint":"#zz0000"}]}]})"),
         "bad.json: object 'F': field 'Recorder.tint'"},
        {"unknown template", json::parse(R"({"objects":[{"template":"Ghost"}]})"),
         "no template named 'Ghost'"},
        {"removing a component the object lacks",
         json::parse(
             R"({"objects":[{"name":"Net","components":[{"type":"Recorder","remove":true}]}]})"),
         "bad.json: object 'Net': field 'Recorder.remove': the object has no Recorder to remove"},
        {"removing with more than the type",
         json::parse(
             R"({"objects":[{"name":"Net","components":[{"type":"Recorder"},{"type":"Recorder","remove":true,"value":1}]}]})"),
         "field 'Recorder.remove': expected true, alone beside \"type\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = makeCoreEngine();
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
        // Taken after First has loaded, so objects half built by the failed load would show up as
        // a higher count.
        const std::size_t before = e->objectCount();
        // The last argument is the file label that the messages begin with. No such file is read,
        // since the content comes from c.doc.
        EXPECT_FALSE(e->loadSceneFromJson(c.doc, "Bad", 9, "bad.json"));
        EXPECT_THAT(e->lastLoadError(), HasSubstr(c.message));
        EXPECT_EQ(e->activeScene()->name, "First");
        EXPECT_EQ(e->objectCount(), before) << "a failed load leaves nothing behind";
        // Checks the whole journal for destroy entries. Equal object counts alone would not show
        // that First had been torn down and built again.
        EXPECT_TRUE(std::none_of(
            Recorder::journal.begin(), Recorder::journal.end(),
            [](const std::string& s) { return s.find("destroy") != std::string::npos; }))
            << "the running scene was not touched";
    }
}

TEST(Scenes, SyntaxErrorInASceneFileIsReportedAtLoadTime) {
    auto e = makeCoreEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
    // The request is accepted although the file is malformed, because its text is parsed only when
    // the load is carried out. The failure therefore appears after runFrames and not in this
    // return value.
    ASSERT_TRUE(e->loadScene(2));
    runFrames(*e, 1);
    EXPECT_EQ(e->activeScene()->name, "First");
    EXPECT_THAT(e->lastLoadError(), HasSubstr("scenes/broken.json: line 1, column"));
    EXPECT_EQ(Log::get().count("scenes/broken.json"), 1u);
}

// Covers a template placed by a scene, one made at run time, removal of a component a template
// gave, and a template that contains itself.
TEST(Scenes, TemplatesNestAndInstantiateWithOverrides) {
    auto e = makeCoreEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(1)));
    GameObject* pair = e->findByName("PairFromScene");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->tag, "Pair");
    EXPECT_EQ(pair->transform.position, Vec3(5, 0, 0));
    ASSERT_EQ(pair->children().size(), 1u);
    GameObject* leaf = e->find(pair->children()[0]);
    EXPECT_EQ(leaf->name, "Leaf");
    // The child ends one unit above its parent's (5, 0, 0). The position the scene gave the pair
    // is therefore carried down to the leaf that came from the template.
    EXPECT_EQ(leaf->worldPosition(), Vec3(5, 1, 0));

    // The position passed here becomes the new object's world position, while the fields of its
    // components still come from the template.
    GameObject* made = e->instantiate("Pair", Vec3(-2, 3, 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->worldPosition(), Vec3(-2, 3, 0));
    EXPECT_EQ(made->get<Recorder>()->label, "P");
    EXPECT_EQ(e->instantiate("NoSuchTemplate"), nullptr);

    // A scene takes off a component its template gave, and may add one of the class again.
    e->addTemplate("Mover", json::parse(R"({"name":"Mover","components":[
        {"type":"Recorder","label":"M","value":4}]})"));
    // Component entries apply in list order. Bare ends with no Recorder, while Fresh drops the
    // template's one and then adds another, which must not inherit the template's value of 4.
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
        {"template":"Mover","name":"Bare","components":[{"type":"Recorder","remove":true}]},
        {"template":"Mover","name":"Fresh","components":[{"type":"Recorder","remove":true},
                                                         {"type":"Recorder","label":"F"}]}]})"),
                                     "Removed", 8, "removed.json"))
        << e->lastLoadError();
    ASSERT_NE(e->findByName("Bare"), nullptr);
    EXPECT_EQ(e->findByName("Bare")->get<Recorder>(), nullptr);
    ASSERT_NE(e->findByName("Fresh")->get<Recorder>(), nullptr);
    EXPECT_EQ(e->findByName("Fresh")->get<Recorder>()->value, 0) << "a new one, not the template's";

    // A template that includes itself is an error, not a stack overflow.
    e->addTemplate("Loop", json::parse(R"({"name":"Loop","children":[{"template":"Loop"}]})"));
    // Expansion has to stop at a depth limit and give null, with one log line for the whole
    // attempt and not one for each level.
    EXPECT_EQ(e->instantiate("Loop"), nullptr);
    EXPECT_EQ(Log::get().count("nest too deeply"), 1u);
}

// A template can be read in two ways: templateForm gives the merged JSON, instantiate gives a live
// object. The test holds the two against each other so that they cannot drift apart.
TEST(Scenes, ATemplatesParsedFormGivesWhatTheLoaderBuilds) {
    auto e = makeCoreEngine();
    e->addTemplate("Mover", json::parse(R"({"name":"Mover","components":[
        {"type":"Recorder","label":"M","value":4}]})"));
    // Naming a component that the base template already has merges the fields. Fast keeps label M
    // and value 4 from Mover and gains speed 3.
    e->addTemplate("Fast", json::parse(R"({"template":"Mover","components":[
        {"type":"Recorder","speed":3}]})"));
    e->addTemplate("Bare", json::parse(R"({"template":"Fast","components":[
        {"type":"Recorder","remove":true}]})"));
    // Removing first and adding afterwards starts from nothing, so label F is the one field left
    // in the form, without Mover's value or Fast's speed.
    e->addTemplate("Fresh", json::parse(R"({"template":"Fast","components":[
        {"type":"Recorder","remove":true},{"type":"Recorder","label":"F"}]})"));
    struct Case {
        const char* name;
        bool has;
        const char* fields;  // the Recorder's fields in the form
    };
    const Case cases[] = {
        {"Mover", true, R"({"label":"M","value":4})"},
        {"Fast", true, R"({"label":"M","value":4,"speed":3})"},
        {"Bare", false, ""},
        {"Fresh", true, R"({"label":"F"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemplateForm* form = e->templateForm(c.name);
        ASSERT_NE(form, nullptr);
        GameObject* built = e->instantiate(c.name);
        ASSERT_NE(built, nullptr);
        const Recorder* r = built->get<Recorder>();
        ASSERT_EQ(form->component("Recorder") != nullptr, c.has);
        ASSERT_EQ(r != nullptr, c.has) << "the loader agrees";
        // Bare has no Recorder in either reading, so the checks below would dereference null
        // pointers.
        if (!c.has) continue;
        EXPECT_EQ(form->component("Recorder")->fields, json::parse(c.fields));
        const json* label = form->field("Recorder", "label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(r->label, label->get<std::string>());
        const json* value = form->field("Recorder", "value");
        // A field that no template sets is missing from the form, and the built object then holds
        // its default. Mover gives 4 on both sides, while Fresh has no value in its form and 0 in
        // the object.
        EXPECT_EQ(r->value, value ? value->get<int>() : 0);
        // No template here sets tint, so the form must not list it. Forms hold what was written
        // and are not filled up with defaults.
        EXPECT_EQ(form->field("Recorder", "tint"), nullptr);
    }

    // Replacing a template reaches the forms that build on it.
    e->addTemplate("Mover", json::parse(R"({"components":[{"type":"Recorder","value":9}]})"));
    EXPECT_EQ(*e->templateForm("Fast")->field("Recorder", "value"), 9);

    // A chain the loader refuses has no form, and says why once.
    e->addTemplate("Loop", json::parse(R"({"template":"Loop"})"));
    e->addTemplate("Odd", json::parse(R"({"components":[7]})"));
    e->addTemplate("HalfRemoved", json::parse(R"({"template":"Mover","components":[
        {"type":"Recorder","remove":true,"value":1}]})"));
    // templateForm is called twice on purpose. The counts of 1 below cover both calls and the
    // instantiate before them, so asking again must not log the reason again.
    for (const char* bad : {"Loop", "Odd", "NoSuchTemplate", "HalfRemoved"}) {
        EXPECT_EQ(e->instantiate(bad), nullptr) << bad << ": the loader refuses it too";
        EXPECT_EQ(e->templateForm(bad), nullptr) << bad;
        EXPECT_EQ(e->templateForm(bad), nullptr) << bad;
    }
    EXPECT_EQ(Log::get().count("template 'Loop': templates/Loop.json: templates nest too deeply"),
              1u);
    EXPECT_EQ(Log::get().count("template 'Odd': templates/Odd.json: a component needs"), 1u);
    EXPECT_EQ(Log::get().count("template 'NoSuchTemplate': no template named"), 1u);
    EXPECT_EQ(
        Log::get().count("template 'HalfRemoved': templates/HalfRemoved.json: Recorder.remove"),
        1u);
}

// A reference is written in the scene as an object's name and becomes a link to that object during
// loading. A name that matches nothing fails the load.
TEST(Scenes, ObjectReferencesAreWiredByName) {
    struct Follower : Behaviour {
        ObjectRef target;
        static void describe(ClassBuilder<Follower>& c) { c.field("target", &Follower::target); }
    };
    registerCoreTestClasses();
    // The class has to be registered under this name before a scene that mentions TestFollower is
    // loaded, or the type would be unknown.
    ClassRegistry::get().add<Follower>("TestFollower");
    auto e = makeCoreEngine();
    // F comes before its target T in the file, so the name can be resolved only once the later
    // objects exist too.
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
        {"name":"F","components":[{"type":"TestFollower","target":"T"}]},
        {"name":"T"}]})"),
                                     "Refs"));
    EXPECT_EQ(e->findByName("F")->get<Follower>()->target.get(), e->findByName("T"));
    EXPECT_FALSE(e->loadSceneFromJson(
        json::parse(
            R"({"objects":[{"name":"F","components":[{"type":"TestFollower","target":"Z"}]}]})"),
        "Refs2", -1, "refs2.json"));
    EXPECT_THAT(
        e->lastLoadError(),
        HasSubstr("refs2.json: object 'F': field 'TestFollower.target': no object named 'Z'"));
}

TEST(Scenes, SceneTableFileErrorsAreClear) {
    TempDir dir;
    // Writes the text, loads it into a new table and returns the error message, which is empty on
    // success. A new table for each call keeps index 0 of one text from clashing with index 0 of
    // the next.
    const auto write = [&](const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load() reads it.
        std::ofstream(dir / "t.json") << text;
        SceneTable t;
        return t.load(dir / "t.json");
    };
    EXPECT_THAT(write("{"), HasSubstr("t.json"));
    // This entry has an index and a name but no file, and the message lists what an entry needs.
    EXPECT_THAT(write(R"({"scenes":[{"index":0,"name":"A"}]})"),
                HasSubstr("needs an integer \"index\""));
    EXPECT_THAT(
        write(
            R"({"scenes":[{"index":0,"name":"A","file":"a"},{"index":0,"name":"B","file":"b"}]})"),
        HasSubstr("build index 0 appears twice"));
    // No a.json was written in the folder, so the table loads without the scene file being there.
    EXPECT_EQ(write(R"({"scenes":[{"index":0,"name":"A","file":"a.json"}]})"), "");
}

}  // namespace
}  // namespace hv::test

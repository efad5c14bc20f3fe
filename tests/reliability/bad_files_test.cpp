// Hostile files: every JSON file the game reads gives one clear message naming the file, and
// nothing aborts.
#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/json_file.h"
#include "platform/core/settings.h"
#include "platform/sdl/input_script.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Feeds broken JSON files and out-of-range values to the file reader, the scene table, scene and
// template loading, project settings, player settings and input scripts, and checks the message
// each one gives back. For the file tests, writeFile and makeBad put the damage on disk and the
// readers are then called on that path. For the scene value tests, objectWith builds documents in
// memory and hands them to an engine that already runs a scene, so a refusal can be seen to leave
// that scene alone. Temporary folders and engines are made anew for each test, and in the loops
// over file kinds and scene values for each case.
void writeFile(const std::filesystem::path& f, const std::string& text) {
    std::filesystem::create_directories(f.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // reader opens the file.
    std::ofstream(f, std::ios::binary) << text;
}

// Makes `f` one of the bad kinds; returns false when the kind cannot be made here.
enum class Kind { Syntax, HugeNumber, Folder, Unreadable, Oversized, DeepNesting, NotObject };
// For Folder, `f` must not exist as a regular file: create_directories fails on one, which is why
// callers remove a fixture file first. False tells the caller to skip the kind.
bool makeBad(const std::filesystem::path& f, Kind k) {
    std::filesystem::create_directories(f.parent_path());
    switch (k) {
        case Kind::Syntax:
            writeFile(f, "{\n  \"a\": [1, 2,\n}");
            return true;
        case Kind::HugeNumber:
            // 1e999 is well-formed JSON but beyond a double (about 1.8e308), so this fails as an
            // overflow, not as a syntax error.
            writeFile(f, "{\"adAppKey\": 1e999, \"events\": [], \"objects\": []}");
            return true;
        case Kind::Folder:
            std::filesystem::create_directories(f);
            return true;
        case Kind::Unreadable:
            writeFile(f, "{}");
            std::filesystem::permissions(f, std::filesystem::perms::none);
            return geteuid() != 0;  // root reads anything
        case Kind::Oversized: {
            // A pair of brackets with spaces between is a valid empty array, so only its length,
            // two bytes over the limit, can get it refused.
            std::string big(kMaxJsonFileBytes + 2, ' ');
            big.front() = '[';
            big.back() = ']';
            writeFile(f, big);
        }
            return true;
        case Kind::DeepNesting:
            // The brackets balance, so the text is valid JSON of only 100,000 bytes and depth is
            // its one fault. A parser that recursed once per level could run out of stack here.
            writeFile(f, std::string(50000, '[') + std::string(50000, ']'));
            return true;
        case Kind::NotObject:
            // Also well-formed JSON: only the type at the top is wrong, so the reader test below
            // has no case for it.
            writeFile(f, "[1, 2, 3]");
            return true;
    }
    return false;
}

TEST(BadFiles, TheReaderNamesTheFileAndTheFault) {
    struct Case {
        Kind kind;
        const char* message;
    };
    // Each message is a fragment to be found in the error. The overflow is at column 14 because
    // the brace, the ten characters of "adAppKey" with its quotes, the colon and the space fill
    // columns 1 to 13.
    const Case cases[] = {
        {Kind::Syntax, "line 3, column 1: syntax error"},
        {Kind::HugeNumber, "line 1, column 14: number overflow parsing '1e999'"},
        {Kind::Folder, "is a folder"},
        {Kind::Unreadable, "cannot be read"},
        {Kind::Oversized, "bytes; a JSON file may hold"},
        {Kind::DeepNesting, "nested more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const auto f = dir / "x.json";
        if (!makeBad(f, c.kind)) continue;
        nlohmann::json doc;
        std::string error;
        EXPECT_EQ(readJsonFile(f, doc, error), JsonFile::Bad);
        EXPECT_THAT(error, HasSubstr(f.string() + ": "));
        EXPECT_THAT(error, HasSubstr(c.message));
        // Replaces the perms::none of the Unreadable case. The checks above are EXPECTs, which do
        // not leave the test, so this runs even when one of them fails.
        std::filesystem::permissions(f, std::filesystem::perms::owner_all);
    }
    TempDir dir;
    nlohmann::json doc;
    std::string error;
    // A file that is not there has a result of its own, so a caller can tell it from a damaged
    // one.
    EXPECT_EQ(readJsonFile(dir / "none.json", doc, error), JsonFile::Missing);
    writeFile(dir / "ok.json", R"({"n": 1.5})");
    EXPECT_EQ(readJsonFile(dir / "ok.json", doc, error), JsonFile::Read);
    EXPECT_EQ(doc["n"], 1.5);
}

// Every reader of a JSON file, with each bad kind in its file: a message naming the file, and
// the game goes on (or refuses to start with that message).
TEST(BadFiles, EveryReaderReportsABadFileWithoutAborting) {
    // Unreadable is left out because makeBad returns false for it under root, and the ASSERT_TRUEs
    // below would then fail.
    const Kind kinds[] = {Kind::Syntax,    Kind::HugeNumber,  Kind::Folder,
                          Kind::Oversized, Kind::DeepNesting, Kind::NotObject};
    for (Kind kind : kinds) {
        // The trace shows the kind's position in the enum, counted from 0: 4 is Oversized.
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir dir;
        const auto content = dir / "content";
        // The damage is done to a copy, so the shared fixtures stay whole for the next kind and
        // for other tests.
        std::filesystem::copy(HOOPVALE_FIXTURES, content, std::filesystem::copy_options::recursive);

        // The scene table.
        {
            SceneTable t;
            std::filesystem::remove(content / "scenes/scenes.json");
            ASSERT_TRUE(makeBad(content / "scenes/scenes.json", kind));
            EXPECT_THAT(t.load(content / "scenes/scenes.json"), HasSubstr("scenes.json"));
            // The bad table may be a folder, hence remove_all. The good one must be back before
            // the engine below looks up its scenes by index.
            std::filesystem::remove_all(content / "scenes/scenes.json");
            std::filesystem::copy(std::filesystem::path(HOOPVALE_FIXTURES) / "scenes/scenes.json",
                                  content / "scenes/scenes.json");
        }
        // A scene file and a template.
        {
            std::filesystem::remove(content / "scenes/second.json");
            ASSERT_TRUE(makeBad(content / "scenes/second.json", kind));
            std::filesystem::remove(content / "templates/Leaf.json");
            ASSERT_TRUE(makeBad(content / "templates/Leaf.json", kind));
            auto e = makeEngine({}, content);
            // The first scene must load although another scene file and a template are already
            // bad; it is also the scene that has to survive the refusal below.
            ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
            EXPECT_FALSE(e->loadSceneNow(*e->sceneTable().byIndex(1)));
            EXPECT_THAT(e->lastLoadError(), HasSubstr("second.json"));
            EXPECT_EQ(e->activeScene()->name, "First");
            EXPECT_EQ(e->instantiate("Leaf"), nullptr);
            // Exactly one: a bad template is neither passed over in silence nor reported twice.
            EXPECT_EQ(Log::get().count("templates/Leaf.json"), 1u);
            runFrames(*e, 2);
        }
        // Project settings, the player's settings and an input script.
        {
            EngineConfig config;
            ASSERT_TRUE(makeBad(dir / "project.json", kind));
            EXPECT_THAT(loadProjectSettings(dir / "project.json", config),
                        HasSubstr("project.json"));
            Settings s;
            // The key has to be set before the file is loaded, as loadOverrides ignores keys it
            // does not know. HugeNumber's text uses this same key, so a partly applied file would
            // show up as a changed value.
            s.set("adAppKey", "default");
            ASSERT_TRUE(makeBad(dir / "settings.json", kind));
            const auto problems = s.loadOverrides(dir / "settings.json");
            // An ASSERT, since the next lines index problems[0].
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_THAT(problems[0], HasSubstr("settings.json"));
            EXPECT_THAT(problems[0], HasSubstr("the default settings are used"));
            EXPECT_EQ(s.get("adAppKey"), "default");
            InputScript script;
            ASSERT_TRUE(makeBad(dir / "input.json", kind));
            EXPECT_THAT(script.load(dir / "input.json"), HasSubstr("input.json"));
        }
    }
}

TEST(BadFiles, PlayerSettingsKeepTheGoodOnesAndNameTheIgnoredOnes) {
    TempDir dir;
    Settings s;
    s.set("adAppKey", "default");
    s.set("other", "x");
    // Four keys but two problems: "comment" is accepted without a report although no such setting
    // was set, and "other" is a proper override.
    writeFile(dir / "settings.json",
              R"({"comment": "mine", "adAppKey": 5, "other": "y", "adAppKee": "typo"})");
    const auto problems = s.loadOverrides(dir / "settings.json");
    ASSERT_EQ(problems.size(), 2u);
    // The problems come in key order, not file order: nlohmann::json sorts object keys, and
    // 'adAppKee' sorts before 'adAppKey'.
    EXPECT_THAT(problems[0], HasSubstr("unknown setting 'adAppKee' ignored"));
    EXPECT_THAT(problems[1], HasSubstr("setting 'adAppKey' must be a string; ignored"));
    EXPECT_EQ(s.get("adAppKey"), "default");
    EXPECT_EQ(s.get("other"), "y");
    EXPECT_EQ(s.get("adAppKee", "none"), "none");
}

TEST(BadFiles, InputScriptsRefuseUnknownKeysAndNumbersOutOfRange) {
    struct Case {
        const char* text;
        const char* message;
    };
    // 1e300 is a finite double but too large for a float (about 3.4e38), and it is refused as not
    // finite.
    const Case cases[] = {
        {R"({"events": [], "evnets": []})", "unknown field 'evnets'"},
        {R"({"events": [{"frame": 1, "action": "press", "x": 1e300, "y": 0}]})",
         "event 0: \"x\" and \"y\" must be finite numbers"},
        {R"({"events": [{"frame": -1, "action": "press", "x": 1, "y": 0}]})",
         "\"frame\" must be a frame number"},
        {R"({"events": [{"frame": 1, "action": 561, "x": 1, "y": 0}]})",
         "event 0: \"action\" must be \"press\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InputScript script;
        // The text is parsed here first, so each case must be well-formed JSON; "in.json" only
        // stands in for a file name.
        EXPECT_THAT(script.parse(nlohmann::json::parse(c.text), "in.json"), HasSubstr(c.message));
    }
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// The two strings are spliced in as raw text: `fields` must be empty or end with a comma, and
// `components` is a comma-separated list without its brackets. A slip in either makes json::parse
// throw.
json objectWith(const std::string& fields, const std::string& components) {
    return json::parse(R"({"objects":[{"name":"Thing",)" + fields + R"("components":[)" +
                       components + "]}]}");
}

// Values the physics library cannot take (its checks abort the process, some only mid-shot)
// and neighbours of them: each refuses the scene with the object and field named, and the
// running scene goes on stepping.
TEST(BadValues, SceneValuesOutsideThePhysicsLimitsAreRefusedAtLoad) {
    // Ends with a comma, so another component must follow it.
    const std::string body = R"({"type":"Rigidbody"},)";
    struct Case {
        json doc;
        const char* message;
    };
    std::string deep = R"({"name":"D"})";
    // One object wrapped 70 times gives 71 levels, past the limit of 64.
    for (int i = 0; i < 70; ++i)
        deep = R"({"name":"D","children":[)" + deep + "]}";
    // Some values pass alone and fail only when combined: scales of 900 and 900 multiply to
    // 810,000, and 9000 + 2 * 9000 puts 'Farther' at 27,000. Others would change if narrowed:
    // 4294967297 is 2^32 + 1, which wraps to 1 in 32 bits, and -2e40 does not fit a float, while
    // -2e20 does and is refused as too large instead.
    const Case cases[] = {
        {objectWith("", body + R"({"type":"BoxCollider","size":[0,0]})"),
         "object 'Thing': BoxCollider: size must be more than 0"},
        {objectWith(R"("scale":[0,0],)", body + R"({"type":"BoxCollider"})"),
         "BoxCollider: the box has no area under the object's scale"},
        {objectWith("", body + R"({"type":"CircleCollider","radius":1e30})"),
         "CircleCollider: radius must be more than 0 and at most 1000 m"},
        {objectWith("", body + R"({"type":"CircleCollider","radius":-1})"),
         "CircleCollider: radius must be more than 0"},
        {objectWith(R"("scale":[0,0],)", R"({"type":"CircleCollider"})"),
         "radius under the object's scale is 0"},
        {objectWith(R"("position":[1e300,0],)", body + R"({"type":"CircleCollider"})"),
         "field 'position': expected a finite number"},
        {objectWith(R"("position":[20000,0],)", ""), "field 'position': beyond the world bound"},
        {objectWith(R"("rotation":-2e40,)", body + R"({"type":"CircleCollider"})"),
         "field 'rotation': expected a finite number"},
        {objectWith(R"("rotation":-2e20,)", ""), "field 'rotation': too large"},
        {objectWith(R"("scale":[1e5,1],)", ""), "field 'scale': beyond 1000"},
        {json::parse(R"({"objects":[{"name":"Big","scale":[900,900],"children":[
             {"name":"Bigger","scale":[900,1]}]}]})"),
         "object 'Big/Bigger': its scale under its parents is beyond 1000"},
        {json::parse(R"({"objects":[{"name":"Far","position":[9000,0],"scale":[2,2],
             "children":[{"name":"Farther","position":[9000,0]}]}]})"),
         "object 'Far/Farther': its place under its parents is beyond the world bound"},
        {objectWith("", R"({"type":"PolygonCollider","points":[[0,0],[1,1],[2,2]]})"),
         "PolygonCollider: the polygon has no area"},
        {objectWith("", R"({"type":"PolygonCollider","points":[[0,0],[2,0],[1,0.5],[1,2]]})"),
         "PolygonCollider: the polygon is not convex"},
        {objectWith("", R"({"type":"PolygonCollider","points":[[0,0],[1,0],[1,0],[0,1]]})"),
         "points 1 and 2 are in one place"},
        {objectWith("", R"({"type":"PolygonCollider","points":[[0,0],[1,0]]})"),
         "a polygon needs 3 to 8 points"},
        {objectWith("", R"({"type":"EdgeCollider","points":[[0,0],[0,0.001]]})"),
         "the edge chain has no length"},
        {objectWith("", body + R"({"type":"CircleCollider","density":-1})"),
         "density, friction and bounciness must not be negative"},
        {objectWith("", R"({"type":"Rigidbody","mass":-5},{"type":"CircleCollider"})"),
         "Rigidbody: mass must not be negative"},
        {objectWith("", R"({"type":"Rigidbody","linearDamping":-1})"),
         "damping must not be negative"},
        {objectWith("", R"({"type":"Shape","kind":"box","color":[4294967297,0,0]})"),
         "field 'Shape.color': colour components must be integers 0..255"},
        {objectWith("", R"({"type":"Recorder","value":18446744073709551615})"),
         "field 'Recorder.value': integer out of range"},
        {json::parse(R"({"objects":[)" + deep + "]}"), "objects nest more than 64 levels deep"},
        {json::parse(R"({"objects":[{"template":"Fan0"}]})"),
         "more than 20000 objects in one scene or template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto e = makeEngine();
        // A template fanning out three ways, fifteen levels deep.
        for (int i = 0; i < 15; ++i) {
            // Each template names the next one three times, so Fan0 would grow to 3^15, about 14
            // million, leaves. That is only 16 levels deep, so the object limit is met and not the
            // nesting one.
            const std::string child = R"({"template":"Fan)" + std::to_string(i + 1) + R"("})";
            e->addTemplate("Fan" + std::to_string(i),
                           json::parse(R"({"name":"F","children":[)" + child + "," + child + "," +
                                       child + "]}"));
        }
        e->addTemplate("Fan15", json::parse(R"({"name":"Leaf"})"));
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
        // Taken while the first scene runs: a refused load must neither add objects to it nor
        // remove any.
        const std::size_t before = e->objectCount();
        EXPECT_FALSE(e->loadSceneFromJson(c.doc, "Bad", 9, "bad.json"));
        EXPECT_THAT(e->lastLoadError(), HasSubstr("bad.json: "));
        EXPECT_THAT(e->lastLoadError(), HasSubstr(c.message));
        EXPECT_EQ(e->objectCount(), before);
        // Stepping matters because some bad values would abort the process only once the physics
        // runs.
        runFrames(*e, 3);
    }
}

TEST(BadValues, SoundNeighboursLoadAndFallAndAHugeGravityIsRefused) {
    auto e = makeEngine();
    // Odd values that must be accepted: a mirrored box scaled to 0.1 by 0.05, a mass of 0, a
    // triangle listed clockwise, and a loop whose last point repeats its first.
    ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
        {"name":"Box","position":[0,5],"scale":[-1,0.5],"components":[{"type":"Rigidbody","mass":0},
            {"type":"BoxCollider","size":[0.1,0.1]}]},
        {"name":"Tri","position":[3,5],"components":[{"type":"Rigidbody"},
            {"type":"PolygonCollider","points":[[0,0],[0,1],[1,0]]}]},
        {"name":"Ring","components":[{"type":"EdgeCollider","loop":true,
            "points":[[-9,-9],[9,-9],[9,9],[-9,9],[-9,-9]]}]}]})"),
                                     "Good"))
        << e->lastLoadError();
    runFrames(*e, 30);
    // Both start at a height of 5, so being lower shows that they move as falling bodies, the one
    // with mass 0 included.
    EXPECT_LT(e->findByName("Box")->transform.position.y, 5.f);
    EXPECT_LT(e->findByName("Tri")->transform.position.y, 5.f);

    TempDir dir;
    // In turn: too large for a float, too large for a double, finite but refused, and of the wrong
    // type.
    for (const char* g : {"[0, 1e300]", "[0, 1e999]", "[0, 5000]", "[\"down\", 0]"}) {
        SCOPED_TRACE(g);
        std::ofstream(dir / "project.json") << R"({"gravity": )" << g << "}";
        EngineConfig config;
        EXPECT_THAT(loadProjectSettings(dir / "project.json", config), HasSubstr("project.json"));
        // The default must survive whole. In the "down" case the second number is a valid 0, so
        // copying the components one by one before checking both would show here.
        EXPECT_EQ(config.gravity.y, -9.81f);
    }
}

}  // namespace
}  // namespace hv::test

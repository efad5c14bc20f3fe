// Every text and button label the player can see reads against what is drawn behind it: a contrast
// of at least 4.5 : 1, measured on the real drawing of every built scene (and the panels a level
// shows).
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "game/fx/fx.h"
#include "game/services/adds.h"
#include "game/services/leaderboard.h"
#include "game/shooting/ball_control.h"
#include "platform/render/scene_draw.h"
#include "platform/render/ui.h"
#include "tests/canvas.h"
#include "tests/support.h"

namespace hv::test {
namespace {

double channel(double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(double r, double g, double b) {
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
double ratio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The contrast of a text of colour `c` drawn over the pixels where it changes the picture:
// the median over those pixels of the text colour (blended by its alpha) against what lies
// behind it. 0 when the text draws nothing.
// Only pixels inside `box` (output pixels: x0, y0, x1, y1) count, so nothing else that differs
// between two drawings is taken for the text.
double textContrast(const std::vector<uint32_t>& with, const std::vector<uint32_t>& without,
                    Color c, const SDL_Rect& box, int width) {
    std::vector<double> r;
    for (std::size_t i = 0; i < with.size(); ++i) {
        const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
        if (x < box.x || y < box.y || x >= box.x + box.w || y >= box.y + box.h) continue;
        if (with[i] == without[i]) continue;
        const uint32_t p = without[i];
        const double br = (p >> 16) & 0xff, bg = (p >> 8) & 0xff, bb = p & 0xff;
        const double a = c.a / 255.0;
        const double tl =
            luminance(c.r * a + br * (1 - a), c.g * a + bg * (1 - a), c.b * a + bb * (1 - a));
        r.push_back(ratio(tl, luminance(br, bg, bb)));
    }
    if (r.size() < 12) return 0;  // a text too small to measure
    std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
    return r[r.size() / 2];
}

struct Contrast : ::testing::Test {
    TempDir dir;
    RecordingAdSdk ads;
    void SetUp() override {
        AdSdk::setShared(&ads);
        Adds::active = true;
        BallControl::inputen = true;
    }
    void TearDown() override { AdSdk::setShared(nullptr); }

    // Checks every visible text and button label of the running scene; returns the failures.
    std::vector<std::string> check(Engine& e, const std::string& where) {
        Canvas c;
        drawScene(e, c.r);
        std::vector<std::string> bad;
        const float k = c.r.outputScale();
        // A laid-out box in output pixels, centred on `p` horizontally unless aligned.
        auto boxAt = [k](Vec2 p, const TextFit& f, const std::string& align, float scale) {
            const float w = f.width * scale, h = f.height * scale;
            const float x0 = align == "left" ? p.x : align == "right" ? p.x - w : p.x - w / 2;
            return SDL_Rect{static_cast<int>((x0 - 8) * k), static_cast<int>((p.y - h / 2 - 8) * k),
                            static_cast<int>((w + 16) * k), static_cast<int>((h + 16) * k)};
        };
        // Draws with and without the words, then measures them inside their box.
        auto measure = [&](const std::string& words, const std::string& name, Color color,
                           const std::function<void(bool)>& show, const SDL_Rect& box) {
            drawScene(e, c.r);
            const auto with = c.pixels();
            show(false);
            drawScene(e, c.r);
            const auto without = c.pixels();
            show(true);
            const double v = textContrast(with, without, color, box, c.surface->w);
            if (v > 0 && v < 4.5)
                bad.push_back(where + ": '" + words + "' (" + name + ") " +
                              std::to_string(v).substr(0, 4) + " : 1");
        };
        std::vector<Text*> texts;
        std::vector<Button*> buttons;
        // Buttons drawn beneath an open panel's dim are not there to be read.
        const std::optional<int> cover = coverLayer(e);
        for (GameObject* o : e.objects()) {
            if (!o->activeInHierarchy()) continue;
            if (Text* t = o->get<Text>(); t && t->enabled() && !t->text.empty()) texts.push_back(t);
            if (Button* b = o->get<Button>();
                b && b->enabled() && !b->label.empty() && (!cover || b->layer >= *cover))
                buttons.push_back(b);
        }
        for (Text* t : texts) {
            // The text's laid-out box (a world text: the whole picture).
            SDL_Rect box{0, 0, c.surface->w, c.surface->h};
            if (t->screen) box = boxAt(t->drawPosition(), t->fit(c.r), t->align, 1);
            measure(
                t->text, t->gameObject().name, t->color, [t](bool on) { t->setEnabled(on); }, box);
        }
        for (Button* b : buttons) {
            const std::string label = b->label;
            const SDL_Rect box = boxAt(b->drawPosition(), b->labelFit(c.r), "center",
                                       std::abs(b->gameObject().worldScale().x));
            measure(
                label, b->gameObject().name, b->shownLabelColor(),
                [b, label](bool on) { b->label = on ? label : std::string(); }, box);
        }
        return bad;
    }
};

// The measure itself: a text close to its card's colour fails, a light one passes.
TEST_F(Contrast, ADimTextOnItsCardFailsAndALightOnePasses) {
    const struct {
        const char* color;
        std::size_t failures;
    } cases[] = {{"#3a4a80", 1}, {"#7d8bc0", 1}, {"#c7d2fe", 0}, {"#ffffff", 0}};
    for (const auto& c : cases) {
        auto e = makeEngine();
        const nlohmann::json doc = nlohmann::json::parse(std::string(R"({"objects": [
            {"name": "Card", "position": [540, 960], "components": [{"type": "Shape",
             "kind": "box", "screen": true, "size": [900, 400], "color": "#1f2b5c"}]},
            {"name": "Words", "position": [540, 960], "components": [{"type": "Text",
             "screen": true, "text": "Read me", "size": 60, "layer": 1, "color": ")") +
                                                         c.color + R"("}]}]})");
        ASSERT_TRUE(e->loadSceneFromJson(doc, "Card")) << e->lastLoadError();
        runFrames(*e, 1);
        EXPECT_EQ(check(*e, "card").size(), c.failures) << c.color;
    }
}

// A button's label reads on whatever face a scene gives it: a bright face under a white label
// is drawn in a darker shade of its hue, a dark label keeps its light face.
TEST_F(Contrast, AButtonLabelReadsOnAnyFace) {
    const struct {
        const char *face, *label;
        bool interactable;
    } cases[] = {{"#ff8c38", "#ffffff", true}, {"#2fd18c", "#ffffff", true},
                 {"#22a2ee", "#ffffff", true}, {"#f2a93b", "#ffffff", true},
                 {"#ffd23f", "#3b2a00", true}, {"#ff8c38", "#ffffff", false},
                 {"#c7d2fe", "#1f2b5c", true}};
    for (const auto& c : cases) {
        auto e = makeEngine();
        const nlohmann::json doc = nlohmann::json::parse(
            std::string(R"({"objects": [{"name": "Play", "position": [540, 960], "components": [
            {"type": "Button", "label": "Play", "color": ")") +
            c.face + R"(", "labelColor": ")" + c.label + R"(", "interactable": )" +
            (c.interactable ? "true" : "false") + "}]}]}");
        ASSERT_TRUE(e->loadSceneFromJson(doc, "Button")) << e->lastLoadError();
        runFrames(*e, 1);
        EXPECT_THAT(check(*e, "button"), ::testing::IsEmpty()) << c.face << " " << c.label;
    }
}

TEST_F(Contrast, EveryTextAndButtonLabelOfEveryBuiltSceneReadsAgainstItsBackground) {
    auto e = makeGameEngine(dir / "prefs.sqlite");
    e->prefs().setInt("firstland", 1);
    std::vector<std::string> bad;
    for (const SceneEntry& s : builtScenes(*e)) {
        ASSERT_TRUE(e->loadSceneNow(s)) << e->lastLoadError();
        runFrames(*e, 90);  // panels and intros settle
        for (std::string& b : check(*e, s.name))
            bad.push_back(std::move(b));
        // Then each of the scene's hidden panels, shown alone.
        std::vector<GameObject*> panels;
        for (GameObject* o : e->objects())
            if (!o->activeSelf() && o->get<PanelIntro>()) panels.push_back(o);
        for (GameObject* panel : panels) {
            panel->setActive(true);
            runFrames(*e, 40);
            for (std::string& b : check(*e, s.name + " " + panel->name))
                bad.push_back(std::move(b));
            panel->setActive(false);
        }
    }
    EXPECT_THAT(bad, ::testing::IsEmpty());
}

// The outcome panels of a level, over each court's look.
TEST_F(Contrast, TheOutcomePanelsReadOnEveryLook) {
    auto e = makeGameEngine(dir / "prefs.sqlite");
    e->prefs().setInt("firstland", 1);
    std::vector<std::string> bad;
    for (int scene : {1, 12, 23, 34}) {
        for (const char* panel : {"Cleared Panel", "Game Over Panel", "Out Of Moves Panel"}) {
            ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(scene)));
            runFrames(*e, 2);
            e->findByName(panel)->setActive(true);
            runFrames(*e, 90);
            for (std::string& b : check(*e, "Level" + std::to_string(scene) + " " + panel))
                bad.push_back(std::move(b));
        }
    }
    EXPECT_THAT(bad, ::testing::IsEmpty());
}

// What the start menu fills in while it runs reads too: the leaderboard's rows made from their
// template for the answers the service gives (the player's own row highlighted, among the first
// ten or appended under them, with long names), and the achievements that are ready to claim.
TEST_F(Contrast, TheRowsAndCaptionsTheStartMenuFillsInRead) {
    auto e = makeGameEngine(dir / "prefs.sqlite");
    e->prefs().setInt("firstland", 1);
    e->prefs().setInt("high", 50);            // every contest entry ready
    e->prefs().setInt("levelsUnlocked", 46);  // and every level entry
    std::vector<std::string> bad;
    const struct {
        const char* what;
        int rows, own;  // rows in the top list; the player's position (0-based)
    } boards[] = {{"own row third", 10, 2},
                  {"own row first of one", 1, 0},
                  {"own row appended", 10, 24},
                  {"own row last", 10, 9}};
    for (const auto& b : boards) {
        ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0))) << e->lastLoadError();
        runFrames(*e, 5);
        auto& m = *findTagged<LeaderboardManager>(*e, "EventSystem");
        m.loggedInPlayedId = "me";
        e->findByName("Leaderboard Button")->get<Button>()->click();
        runFrames(*e, 2);
        std::vector<LeaderboardEntry> top;
        for (int i = 0; i < b.rows; ++i)
            top.push_back({i, i == b.own ? "Me" : numbered("A rather long player name ", i),
                           i == b.own ? "me" : numbered("p", i), 9000 - 37 * i});
        if (b.own >= b.rows) top.push_back({b.own, "Me", "me", 120});
        m.OnLeaderboardGet(top);
        if (b.own >= b.rows) m.OnLeaderboardAroundPlayerGet({{b.own, "Me", "me", 120}});
        runFrames(*e, 40);
        for (std::string& f : check(*e, std::string("leaderboard, ") + b.what))
            bad.push_back(std::move(f));
    }
    e->findByName("Leaderboard Panel")->setActive(false);
    e->findByName("Achievements Button")->get<Button>()->click();
    runFrames(*e, 40);
    for (std::string& f : check(*e, "achievements, all ready"))
        bad.push_back(std::move(f));
    EXPECT_THAT(bad, ::testing::IsEmpty());
}

}  // namespace
}  // namespace hv::test

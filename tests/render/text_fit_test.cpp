// Text that fits its box: the layout rules, and every text of every built scene measured with
// the game's real font.
#include <gmock/gmock.h>

#include "platform/render/ui.h"
#include "tests/canvas.h"
#include "tests/support.h"

namespace hv::test {
namespace {

// A font whose every character is half as wide as the text is tall.
float halfEm(std::string_view t, float size) {
    return static_cast<float>(t.size()) * size * 0.5f;
}

TEST(TextFit, WrapsWhereTheBoxIsTallAndShrinksWhereItIsNot) {
    struct Case {
        const char* text;
        float size;
        Vec2 box;
        std::vector<std::string> lines;
        bool shrunk;
    } cases[] = {
        {"fits as it is", 10, {100, 0}, {"fits as it is"}, false},
        {"two lines of text here", 10, {70, 30}, {"two lines of", "text here"}, false},
        {"one line only, so smaller", 10, {100, 0}, {"one line only, so smaller"}, true},
        {"a veryveryverylongword", 10, {60, 40}, {"a", "veryveryverylongword"}, true},
        {"first\nsecond", 10, {100, 30}, {"first", "second"}, false},
        {"no box", 10, {0, 0}, {"no box"}, false},
    };
    for (const Case& c : cases) {
        const TextFit f = fitText(c.text, c.size, c.box, halfEm);
        EXPECT_EQ(f.lines, c.lines) << c.text;
        EXPECT_EQ(f.size < c.size, c.shrunk) << c.text;
        if (c.box.x > 0) {
            EXPECT_LE(f.width, c.box.x) << c.text;
        }
        if (c.box.y > 0) {
            EXPECT_LE(f.height, c.box.y + 1e-3f) << c.text;
        }
    }
}

// The smallest screen box shape beside a text (same parent) that holds its position: the card
// or row the text sits on, or null.
const Shape* cardUnder(Engine& e, GameObject& textObj, Vec2 at) {
    const Shape* best = nullptr;
    GameObject* parent = textObj.parent();
    if (!parent) return nullptr;
    for (ObjectId id : parent->children()) {
        GameObject* sib = e.find(id);
        const Shape* s = sib ? sib->get<Shape>() : nullptr;
        if (!s || !s->screen || s->kind != "box" || sib == &textObj) continue;
        const Vec2 c = s->drawPosition();
        if (std::abs(at.x - c.x) > s->size.x / 2 || std::abs(at.y - c.y) > s->size.y / 2) continue;
        if (!best || s->size.x * s->size.y < best->size.x * best->size.y) best = s;
    }
    return best;
}

// Every text and button label of every scene that is built, in every panel (shown or not),
// after the scene's first frame (labels the scene sets itself included), with a player who
// has cleared every level: nothing is wider than its box, nothing needs more lines than the
// box holds, nothing had to shrink so far that it reads badly, and a text on a card or row
// stays inside it.
TEST(TextFit, EveryTextOfEveryBuiltSceneFitsItsBox) {
    {
        Canvas canvas;
        Renderer& r = canvas.r;
        ASSERT_TRUE(r.fontLoaded());
        auto e = makeGameEngine();
        int checked = 0, scenes = 0;
        for (const SceneEntry& entry : builtScenes(*e)) {
            e->prefs().setInt("firstland", 1);
            e->prefs().setInt("levelsUnlocked", 46);
            ASSERT_TRUE(e->loadSceneNow(entry)) << e->lastLoadError();
            runFrames(*e, 1);
            ++scenes;
            for (GameObject* o : e->objects()) {
                const std::string where = entry.name + " / " + o->name;
                if (Text* t = o->get<Text>()) {
                    r.setScreenSpace(t->screen);
                    const Vec2 box = t->fitBox();
                    const TextFit& f = t->fit(r);
                    if (t->screen) {
                        EXPECT_GT(box.x, 0) << where;
                    }
                    if (box.x > 0) {
                        EXPECT_LE(f.width, box.x) << where << ": " << t->text;
                    }
                    if (box.y > 0) {
                        EXPECT_LE(f.height, box.y + 0.5f) << where << ": " << t->text;
                    } else {
                        EXPECT_EQ(f.lines.size(), 1u) << where << ": " << t->text;
                    }
                    EXPECT_GE(f.size, t->size * 0.75f) << where << ": " << t->text;
                    const Vec2 at = t->drawPosition();
                    if (const Shape* card = t->screen ? cardUnder(*e, *o, at) : nullptr) {
                        const float left = t->align == "left"    ? at.x
                                           : t->align == "right" ? at.x - f.width
                                                                 : at.x - f.width / 2;
                        const Vec2 c = card->drawPosition();
                        EXPECT_GE(left, c.x - card->size.x / 2 + 8) << where << ": " << t->text;
                        EXPECT_LE(left + f.width, c.x + card->size.x / 2 - 8)
                            << where << ": " << t->text;
                        EXPECT_LE(f.height, card->size.y) << where << ": " << t->text;
                    }
                    ++checked;
                }
                if (Button* b = o->get<Button>(); b && !b->label.empty()) {
                    r.setScreenSpace(true);
                    const TextFit& f = b->labelFit(r);
                    EXPECT_LE(f.width, b->labelBox().x) << where << ": " << b->label;
                    EXPECT_GE(f.size, b->labelSize * 0.75f) << where << ": " << b->label;
                    ++checked;
                }
            }
        }
        EXPECT_GE(scenes, 5);
        EXPECT_GT(checked, 50);
    }
}

}  // namespace
}  // namespace hv::test

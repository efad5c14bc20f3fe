#!/usr/bin/env python3
"""Fills the achievements panel of content/scenes/start.json: ten rows, each with its lock, caption,
reward and claim button (pulsing while "Highlighted"), the Achievements object that runs them, and
the highlight animation of the menu's achievements button. Run it after changing the layout:

    python3 tools/achievements_panel.py
"""
import json
import pathlib

SCENE = pathlib.Path(__file__).resolve().parent.parent / "content" / "scenes" / "start.json"

# Entry i: caption, reward, claim operation (see game/rewards/achievements.h).
ENTRIES = [
    ("Score 5 in the contest", "150 coins", "Coin100"),
    ("Score 10 in the contest", "250 coins", "Diamond2a"),
    ("Score 25 in the contest", "3 gems", "Diamond3a"),
    ("Score 40 in the contest", "5 gems", "Diamond5a"),
    ("Clear 3 levels", "150 coins", "Diamond7"),
    ("Clear 5 levels", "200 coins", "Diamond10"),
    ("Clear 10 levels", "300 coins", "Coin300"),
    ("Clear 20 levels", "2 gems", "Diamond2b"),
    ("Clear 30 levels", "3 gems", "Diamond3b"),
    ("Clear 40 levels", "5 gems", "Diamond5b"),
]
TOP, STEP = 440, 118


def screen(cls, **kw):
    return dict({"type": cls, "screen": True}, **kw)


def pulse(base_color, glow_color, grow):
    """An animator that pulses its button while "Highlighted" is true."""
    return {"type": "Animator", "parameters": {"Highlighted": False},
            "states": {
                "Pulse": {"loop": True, "tracks": [
                    {"property": "scale", "from": [1, 1], "to": [grow, grow], "duration": 0.55,
                     "ease": "pingpong"},
                    {"property": "color", "from": base_color, "to": glow_color, "duration": 0.55,
                     "ease": "pingpong"}]},
                "Idle": {"tracks": [
                    {"property": "scale", "to": [1, 1], "duration": 0.1},
                    {"property": "color", "to": base_color, "duration": 0.1}]}},
            "transitions": [{"parameter": "Highlighted", "value": True, "state": "Pulse"},
                            {"parameter": "Highlighted", "value": False, "state": "Idle"}]}


def row(i, caption, reward, op):
    y = TOP + STEP * i
    n = f"Achievement {i + 1}"
    gems = "gem" in reward
    return [
        {"name": f"{n} Row", "position": [540, y], "components": [
            screen("Shape", kind="box", size=[900, 104], color="#2a3a70", layer=202,
                   cornerRadius=30)]},
        {"name": f"{n} Done", "position": [150, y], "components": [
            screen("Text", text="\u2713", size=64, color="#2fd18c", layer=203)]},
        {"name": f"{n} Lock", "position": [150, y], "components": [
            {"type": "LockIcon", "size": 80, "layer": 204}]},
        {"name": f"{n} Caption", "position": [215, y - 19], "components": [
            screen("Text", text=caption, size=40, color="#ffffff", align="left", layer=203,
                   box=[540, 0])]},
        {"name": f"{n} Reward", "position": [215, y + 26], "components": [
            screen("Text", text=reward, size=32, color="#5ee7ff" if gems else "#ffd23f",
                   align="left", layer=203, box=[540, 0])]},
        {"name": f"{n} Claim", "position": [860, y], "components": [
            {"type": "Button", "label": "Claim", "color": "#ff8c38", "size": [200, 78],
             "labelSize": 42, "layer": 205, "cornerRadius": 30,
             "onClick": [{"target": "Achievements", "call": f"Achievements.{op}"}]},
            pulse("#ff8c38", "#ffd23f", 1.1)]},
    ]


def main():
    doc = json.loads(SCENE.read_text())
    objs = doc["objects"]
    objs[:] = [o for o in objs if o.get("name") != "Achievements"]
    panel = next(o for o in objs if o.get("name") == "Achievements Panel")
    keep = {"Achievements Panel Dim", "Achievements Panel Card", "Achievements Panel Title",
            "Achievements Panel Body", "Achievements Panel Close"}
    kids = [k for k in panel["children"] if k["name"] in keep]
    by = {k["name"]: k for k in kids}
    by["Achievements Panel Card"]["components"][0]["size"] = [980, 1600]
    by["Achievements Panel Title"]["position"] = [540, 250]
    by["Achievements Panel Body"]["position"] = [540, 345]
    by["Achievements Panel Body"]["components"][0]["size"] = 40
    by["Achievements Panel Body"]["components"][0]["box"] = [920, 0]
    by["Achievements Panel Close"]["position"] = [540, 1655]
    rows = [part for i, e in enumerate(ENTRIES) for part in row(i, *e)]
    panel["children"] = [by[k] for k in ("Achievements Panel Dim", "Achievements Panel Card",
                                          "Achievements Panel Title", "Achievements Panel Body")]
    panel["children"] += rows + [by["Achievements Panel Close"]]
    # The behaviour lives outside the panel, which starts hidden, so that it evaluates the claims
    # when the scene starts and can light up the menu's button before the panel is ever opened.
    logic = {"name": "Achievements", "components": [{
        "type": "Achievements",
        "buttons": [f"Achievement {i + 1} Claim" for i in range(10)],
        "locks": [f"Achievement {i + 1} Lock" for i in range(10)],
        "texts": [f"Achievement {i + 1} Caption" for i in range(10)],
        "ach": "Achievements Button"}]}
    objs.insert(objs.index(panel), logic)
    menu_button = next(o for o in objs if o.get("name") == "Achievements Button")
    menu_button["components"] = [c for c in menu_button["components"] if c["type"] != "Animator"]
    face = next(c for c in menu_button["components"] if c["type"] == "Button")["color"]
    menu_button["components"].append(pulse(face, "#fff1a8", 1.08))
    SCENE.write_text(json.dumps(doc, indent=1, ensure_ascii=False) + "\n")
    print(f"wrote {SCENE}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Adds the daily prize wheel to a menu scene: the entry button with its countdown (SpinnerTimer)
and the wheel panel (WheelManager, the wheel's face with its eight prizes, the pointer, Spin and
Close). Run it after changing the layout; it replaces what an earlier run added:

    python3 tools/wheel_panel.py start.json            # the start scene
    python3 tools/wheel_panel.py endless.json --contest --entry 150 215 --compact
"""
import argparse
import json
import pathlib

SCENES = pathlib.Path(__file__).resolve().parent.parent / "content" / "scenes"

# Coins per sector 1-8 (see game/rewards/wheel.h).
PRIZES = [20, 50, 200, 100, 200, 5, 200, 500]
CONTEST_PRIZES = [20, 50, 1000, 100, 10, 5, 200, 500]
COLORS = ["#ff6b6b", "#f59e0b", "#2fd18c", "#22a2ee", "#8b5cf6", "#f97316", "#14b8a6", "#ec4899"]
CENTRE, RADIUS = [540, 930], 340
ADDED = ("Wheel Button", "Wheel Countdown", "Prize Wheel")


def screen(cls, **kw):
    return dict({"type": cls, "screen": True}, **kw)


def objects(prizes, entry_at, compact):
    x, y = entry_at
    size, label, gap = ([250, 84], 38, 70) if compact else ([290, 100], 44, 84)
    entry = {"name": "Wheel Button", "position": [x, y], "components": [
        {"type": "Button", "label": "Free spin", "color": "#d946ef", "size": size,
         "labelSize": label, "layer": 60,
         "onClick": [{"target": "Wheel Button", "call": "SpinnerTimer.Click"}]},
        {"type": "SpinnerTimer", "Time": "Wheel Countdown", "ClickButton": "Wheel Button",
         "spinner": "Prize Wheel", "spinnerButton": "Wheel Button",
         "spriteOn": {"label": "Free spin", "color": "#d946ef"},
         "spriteOff": {"label": "Next spin", "color": "#6b7280"}}]}
    countdown = {"name": "Wheel Countdown", "position": [x, y + gap], "components": [
        screen("Text", text="Ready!", size=32 if compact else 36, color="#c7d2fe", layer=60,
               box=[size[0], 0])]}
    cx, cy = CENTRE
    panel = {"name": "Prize Wheel", "active": False,
             "components": [{"type": "PanelIntro", "dim": "Prize Wheel Dim"}], "children": [
        {"name": "Prize Wheel Dim", "position": [540, 960], "components": [
            screen("Shape", kind="box", size=[1080, 1920], color="#05081ab8", layer=200)]},
        {"name": "Prize Wheel Card", "position": [540, 960], "components": [
            screen("Shape", kind="box", size=[980, 1500], color="#1f2b5c", layer=201,
                   cornerRadius=64)]},
        {"name": "Prize Wheel Title", "position": [540, 300], "components": [
            screen("Text", text="Daily prize wheel", size=80, color="#ffd23f", layer=202,
                   box=[900, 0])]},
        {"name": "Prize Wheel Coins", "position": [540, 400], "components": [
            screen("Text", text="0 coins", size=54, color="#ffd23f", layer=202, box=[900, 0]),
            {"type": "CoinDisplay", "totalCoinText": "Prize Wheel Coins"}]},
        {"name": "Prize Wheel Face", "position": [cx, cy], "components": [
            {"type": "WheelFace", "radius": RADIUS, "colors": COLORS,
             "labels": [str(p) for p in prizes], "labelSize": 54, "layer": 203},
            {"type": "WheelManager", "spin": "Prize Wheel Spin", "spinner": "Prize Wheel"}]},
        {"name": "Prize Wheel Pointer", "position": [cx, cy - RADIUS - 20], "components": [
            screen("Shape", kind="polygon", points=[[-36, -34], [36, -34], [0, 44]],
                   color="#ffffff", layer=205)]},
        {"name": "Prize Wheel Spin", "position": [540, 1420], "components": [
            {"type": "Button", "label": "Spin", "color": "#ff8c38", "size": [420, 140],
             "labelSize": 72, "layer": 206,
             "onClick": [{"target": "Prize Wheel Face", "call": "WheelManager.Spin"}]}]},
        {"name": "Prize Wheel Close", "tag": "Back", "position": [540, 1600], "components": [
            {"type": "Button", "label": "Close", "color": "#5b6fb5", "layer": 206,
             "onClick": [{"target": "Prize Wheel Face", "call": "WheelManager.collecter"}]}]},
    ]}
    return [entry, countdown, panel]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scene")
    ap.add_argument("--contest", action="store_true")
    ap.add_argument("--entry", type=int, nargs=2, default=[175, 110], metavar=("X", "Y"))
    ap.add_argument("--compact", action="store_true", help="a smaller entry button")
    a = ap.parse_args()
    path = SCENES / a.scene
    doc = json.loads(path.read_text())
    doc["objects"] = [o for o in doc["objects"] if o.get("name") not in ADDED]
    doc["objects"] += objects(CONTEST_PRIZES if a.contest else PRIZES, a.entry, a.compact)
    path.write_text(json.dumps(doc, indent=1, ensure_ascii=False) + "\n")
    print(f"wrote {path}")


if __name__ == "__main__":
    main()

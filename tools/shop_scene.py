#!/usr/bin/env python3
"""Writes content/scenes/shop.json, the skin shop: twenty cards (the default skin and skins 1-19)
on three pages of a two-column grid, each with its stand, its ball drawn from its own template,
its price tag and its buy, equip and equipped controls. Run it after changing the layout:

    python3 tools/shop_scene.py
"""
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CONTENT = ROOT / "content"

# Skin N's price: currency and amount (the amount a purchase requires; see game/rewards/shop.h).
PRICES = {1: 200, 2: 200, 3: 200, 4: 400, 5: 400, 6: 500, 7: 500, 8: 650, 9: 650, 10: 750,
          11: 750, 12: 1500, 13: 2000, 14: 3000, 15: 3000, 16: 5, 17: 5, 18: 10, 19: 10}
PAGES = [(["Default"] + list(range(1, 8)), "Classics"),
         (list(range(8, 16)), "Specials"),
         (list(range(16, 20)), "Gem collection")]
COLUMNS = [285, 795]
ROWS = [485, 820, 1155, 1490]
CARD = "#1f2b5c"

STAND_DIM = "#5c6688"
GOLD = "#ffd23f"
GEM = "#5ee7ff"


def skin_name(template):
    comment = json.loads((CONTENT / "templates" / f"{template}.json").read_text()).get("comment", "")
    m = re.search(r":\s*([^.]+)\.", comment)
    return m.group(1) if m else template


def shape(name, pos, layer, **kw):
    return {"name": name, "position": pos,
            "components": [dict({"type": "Shape", "screen": True, "layer": layer}, **kw)]}


def text(name, pos, s, size, color, layer, align="center"):
    return {"name": name, "position": pos,
            "components": [{"type": "Text", "screen": True, "text": s, "size": size,
                            "color": color, "layer": layer, "align": align}]}


def button(name, pos, label, color, call=None, active=True, size=(210, 78), label_size=42,
           label_color=None, layer=20):
    b = {"type": "Button", "label": label, "color": color, "size": list(size),
         "labelSize": label_size, "layer": layer, "cornerRadius": 30}
    if label_color:
        b["labelColor"] = label_color
    if call:
        b["onClick"] = [{"target": "Shop", "call": call}]
    o = {"name": name, "position": list(pos), "components": [b]}
    if not active:
        o["active"] = False
    return o


def coin_icon(name, pos, radius, layer):
    return {"name": name, "position": pos, "components": [
        {"type": "Shape", "kind": "circle", "screen": True, "radius": radius, "color": "#e0a800",
         "layer": layer}],
        "children": [shape(name + " Face", [0, 0], layer + 1, kind="circle",
                           radius=radius * 0.74, color=GOLD),
                     text(name + " Mark", [0, 0], "c", radius * 1.1, "#5c3d00", layer + 2)]}


def gem_icon(name, pos, r, layer):
    pts = [[0, -r], [r * 0.9, -r * 0.25], [0, r], [-r * 0.9, -r * 0.25]]
    return {"name": name, "position": pos, "components": [
        {"type": "Shape", "kind": "polygon", "screen": True, "points": pts, "color": GEM,
         "layer": layer}],
        "children": [shape(name + " Shine", [0, 0], layer + 1, kind="polygon",
                           points=[[0, -r * 0.7], [r * 0.45, -r * 0.25], [0, -r * 0.05],
                                   [-r * 0.45, -r * 0.25]], color="#d9fbff")]}


def card(skin, cx, cy):
    """One skin on its stand. `skin` is "Default" or a number 1-19."""
    default = skin == "Default"
    tag = "Default" if default else f"Ball{skin}"
    label = "Default Skin" if default else f"Skin {skin}"
    kids = [
        shape(f"{label} Card", [cx, cy], 10, kind="box", size=[490, 320], color=CARD,
              cornerRadius=40),
        shape(f"{label} Spotlight", [cx, cy - 18], 11, kind="circle", radius=96,
              color="#34478a70"),
        text(f"{label} Name", [cx, cy - 128], "Classic" if default else skin_name(tag), 40,
             "#e0e7ff", 12),
        shape(f"{label} Stand Shadow", [cx, cy + 80], 11, kind="box", size=[180, 14],
              color="#0a102860", cornerRadius=7),
        shape(f"{label} Stand", [cx, cy + 60], 12, kind="box", size=[220, 34],
              color="#ffffff" if default else STAND_DIM, cornerRadius=17),
        {"name": f"{label} Ball", "position": [cx, cy - 22], "components": [
            {"type": "BallSprite", "screen": True, "radius": 62, "layer": 13,
             "color": "#ffffff"},  # for sale in full colour: the price says it is not owned
            {"type": "SkinLook", "skin": tag}]},
    ]
    ctrl = [cx + 110, cy + 122]
    tag_at = [cx - 118, cy + 122]
    if default:
        kids.append(text("Default Skin Free", tag_at, "Free", 42, "#9fb3e6", 12))
        kids.append(button("Default Skin Equiper", ctrl, "Equip", "#2fd18c",
                           "SkinBuy.DefaultEquip", active=False))
        kids.append(button("Default Skin Equiped", ctrl, "Equipped", GOLD, active=True,
                           label_size=36, label_color="#3b2a00"))
        return kids
    gems = skin >= 16
    kids.append(text(f"{label} Owned", tag_at, "Owned", 40, "#9fb3e6", 12))
    icon = (gem_icon if gems else coin_icon)(f"{label} Price Icon", [-52, 0], 24, 15)
    kids.append({"name": f"{label} Price", "position": tag_at, "components": [
        {"type": "Shape", "kind": "box", "screen": True, "size": [220, 78], "color": CARD,
         "layer": 14}],
        "children": [icon, text(f"{label} Price Text", [-18, 0], str(PRICES[skin]), 44,
                                GEM if gems else GOLD, 15, align="left")]})
    kids.append(button(f"Ball{skin} Buyer", ctrl, "Buy", "#ff8c38", f"SkinBuy.Ball{skin}Buy"))
    kids.append(button(f"Ball{skin} Equiper", ctrl, "Equip", "#2fd18c",
                       f"SkinBuy.Ball{skin}Equip", active=False))
    kids.append(button(f"Ball{skin} Equiped", ctrl, "Equipped", GOLD, active=False,
                       label_size=36, label_color="#3b2a00"))
    return kids


def warning(name, title, body, icon):
    return {"name": name, "active": False, "children": [
        shape(f"{name} Dim", [540, 960], 300, kind="box", size=[1080, 1920], color="#05081aa0"),
        shape(f"{name} Card", [540, 960], 301, kind="box", size=[800, 380], color="#2a1f4f",
              cornerRadius=56),
        icon(f"{name} Icon", [540, 860], 44, 302),
        text(f"{name} Title", [540, 960], title, 72, "#ff8c8c", 302),
        text(f"{name} Body", [540, 1050], body, 42, "#c7d2fe", 302),
    ]}


def main():
    skin_buy = {"type": "SkinBuy", "Stand": [], "Ball": [], "priceIcon": [],
                "DefaultSkinEquiper": "Default Skin Equiper",
                "DefaultSkinEquiped": "Default Skin Equiped",
                "WarningPanel": "Coins Warning", "WarningPanelGems": "Gems Warning"}
    for n in range(1, 20):
        skin_buy["Stand"].append(f"Skin {n} Stand")
        skin_buy["Ball"].append(f"Skin {n} Ball")
        skin_buy["priceIcon"].append(f"Skin {n} Price")
        for role in ("Buyer", "Equiper", "Equiped"):
            skin_buy[f"Ball{n}{role}"] = f"Ball{n} {role}"
    pages = []
    for p, (skins, title) in enumerate(PAGES):
        kids = [text(f"Page {p + 1} Title", [540, 294], title, 44, "#9fb3e6", 12)]
        for i, s in enumerate(skins):
            kids += card(s, COLUMNS[i % 2], ROWS[i // 2])
        pages.append({"name": f"Page {p + 1}", "active": p == 0, "children": kids})
    objects = [
        {"name": "Main Camera", "tag": "MainCamera", "position": [0, 0, -10],
         "components": [{"type": "Camera", "orthoSize": 10, "background": "#141c3a"}]},
        {"template": "AudioManager"},
        {"name": "Game Music", "tag": "GameMusic", "components": [{"type": "BGSoundScript"}]},
        shape("Glow Left", [120, 700], 0, kind="circle", radius=420, color="#2a3a7028"),
        shape("Glow Right", [980, 1400], 0, kind="circle", radius=480, color="#5b3a8a24"),
        {"name": "Shop", "components": [
            skin_buy,
            {"type": "ShopCoinDisplay", "totalCoinText": "Coin Balance"},
            {"type": "ShopGemDisplay", "totalGemText": "Gem Balance"},
            {"type": "ShopPages", "pages": ["Page 1", "Page 2", "Page 3"],
             "pageLabel": "Page Label"},
            {"type": "Home"}]},
        text("Shop Title", [540, 110], "Shop", 100, GOLD, 50),
        button("Home Button", [130, 110], "Home", "#5b6fb5", "Home.GoHome", size=(200, 96),
               layer=60),
        shape("Coin Badge", [300, 215], 40, kind="box", size=[380, 92], color="#0d1330",
              cornerRadius=46),
        coin_icon("Coin Badge Icon", [160, 215], 30, 41),
        text("Coin Balance", [210, 215], "0", 56, GOLD, 44, align="left"),
        shape("Gem Badge", [780, 215], 40, kind="box", size=[380, 92], color="#0d1330",
              cornerRadius=46),
        gem_icon("Gem Badge Icon", [640, 215], 32, 41),
        text("Gem Balance", [690, 215], "0", 56, GEM, 44, align="left"),
        *pages,
        button("Previous Page", [170, 1790], "<", "#5b6fb5", "ShopPages.Previous",
               size=(220, 120), label_size=72, layer=60),
        text("Page Label", [540, 1790], "1 / 3", 56, "#e0e7ff", 50),
        button("Next Page", [910, 1790], ">", "#5b6fb5", "ShopPages.Next", size=(220, 120),
               label_size=72, layer=60),
        warning("Coins Warning", "Not enough coins", "Clear levels to earn more", coin_icon),
        warning("Gems Warning", "Not enough gems", "Claim trophies to earn gems", gem_icon),
    ]
    doc = {"comment": "The skin shop (written by tools/shop_scene.py): twenty skins on three pages, "
                      "their prices, buy, equip and equipped controls, the balances and Home.",
           "objects": objects}
    out = CONTENT / "scenes" / "shop.json"
    out.write_text(json.dumps(doc, indent=1) + "\n")
    print(f"wrote {out}")


if __name__ == "__main__":
    main()

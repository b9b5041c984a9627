#!/usr/bin/env python3
"""Writes the panel's SVG artwork into this folder, one file per resource picture.

The SVG files are the sources the build renders to PNG; this script keeps the many button
states of one design consistent. Edit the palette or a drawing below and run it again
(python3 app/artwork/make_svgs.py), or edit a single SVG by hand for a one-off change.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Palette: dark slate surfaces, the teal and the blue of the style sheets, silver for the top bar.
BLUE = "#00a2e8"
BLUE_LIGHT = "#6fd4ff"
TEAL = "#005172"
TEAL_DARK = "#00425d"
INK = "#0b0f12"
SLATE_0 = "#10151a"
SLATE_1 = "#161d23"
SLATE_2 = "#1e272e"
SLATE_3 = "#2a353e"
EDGE = "#34424d"
GREY = "#969696"
LIGHT = "#c0c0c0"
WHITE = "#ffffff"
AMBER = "#f0a020"
RED = "#e0453a"


def write(name, width, height, body, defs=""):
    path = os.path.join(HERE, name + ".svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = (
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
        f'width="{width}" height="{height}" viewBox="0 0 {width} {height}">\n'
    )
    if defs:
        text += f"<defs>\n{defs}</defs>\n"
    text += body + "</svg>\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def lin(id_, stops, x1=0, y1=0, x2=0, y2=1):
    s = "".join(
        f'<stop offset="{o}" stop-color="{c}"' + (f' stop-opacity="{a}"' if a != 1 else "") + "/>"
        for o, c, a in [(st + (1,))[:3] for st in stops]
    )
    return f'<linearGradient id="{id_}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{s}</linearGradient>\n'


def rad(id_, stops, cx=0.5, cy=0.5, r=0.5):
    s = "".join(
        f'<stop offset="{o}" stop-color="{c}"' + (f' stop-opacity="{a}"' if a != 1 else "") + "/>"
        for o, c, a in [(st + (1,))[:3] for st in stops]
    )
    return f'<radialGradient id="{id_}" cx="{cx}" cy="{cy}" r="{r}">{s}</radialGradient>\n'


def rrect(x, y, w, h, r, fill, stroke=None, sw=1, extra=""):
    s = f' stroke="{stroke}" stroke-width="{sw}"' if stroke else ""
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" ry="{r}" fill="{fill}"{s}{extra}/>\n'


def mask(name, width, height, shape_w, shape_h, r):
    """Black where the window shows, white where it is cut away."""
    write(name, width, height,
          f'<rect width="{width}" height="{height}" fill="#ffffff"/>\n'
          + rrect(0, 0, shape_w, shape_h, r, "#000000"))


# ---- Framed surfaces: windows, panels, dialogs ------------------------------------------------

def surface(name, w, h, r, title_h=0, glow=True, header_lines=()):
    defs = lin("body", [(0, "#1c242b"), (0.55, "#141a1f"), (1, "#0e1216")])
    defs += lin("title", [(0, "#0a5f84"), (0.5, TEAL), (1, "#002c3f")], 0, 0, 1, 0)
    defs += lin("sheen", [(0, WHITE, 0.10), (1, WHITE, 0)])
    defs += rad("glow", [(0, BLUE, 0.16), (1, BLUE, 0)], 0.15, 0.0, 0.9)
    body = rrect(0.5, 0.5, w - 1, h - 1, r, "url(#body)", EDGE)
    if glow:
        body += rrect(1, 1, w - 2, h - 2, r, "url(#glow)")
    if title_h:
        body += (f'<path d="M1,{title_h} V{r} Q1,1 {r},1 H{w - r} Q{w - 1},1 {w - 1},{r} '
                 f'V{title_h} Z" fill="url(#title)"/>\n')
        body += f'<rect x="1" y="1" width="{w - 2}" height="{title_h / 2}" fill="url(#sheen)"/>\n'
        body += f'<rect x="1" y="{title_h}" width="{w - 2}" height="1" fill="{BLUE}" opacity="0.8"/>\n'
    for y in header_lines:
        body += (f'<rect x="12" y="{y}" width="{w - 24}" height="1" fill="{BLUE}" opacity="0.55"/>\n'
                 f'<rect x="12" y="{y + 1}" width="{w - 24}" height="1" fill="#000000" opacity="0.5"/>\n')
    body += rrect(1.5, 1.5, w - 3, h - 3, r - 1, "none", WHITE, 1, ' stroke-opacity="0.06"')
    write(name, w, h, body, defs)


def main_window():
    w, h, r = 792, 634, 14
    defs = lin("body", [(0, "#1a2127"), (0.5, "#12181c"), (1, "#0b0e11")])
    defs += lin("bar", [(0, "#eef1f3"), (0.45, "#cfd5da"), (1, "#a4adb4")])
    defs += rad("glowL", [(0, BLUE, 0.22), (0.6, TEAL, 0.06), (1, TEAL, 0)], 0.5, 0.5, 0.5)
    defs += rad("glowR", [(0, TEAL, 0.25), (1, TEAL, 0)], 0.5, 0.5, 0.5)
    defs += lin("rule", [(0, BLUE, 0), (0.5, BLUE, 1), (1, BLUE, 0)], 0, 0, 1, 0)
    body = rrect(0, 0, w, h, r, "url(#body)")
    body += '<ellipse cx="124" cy="150" rx="170" ry="150" fill="url(#glowL)"/>\n'
    body += '<ellipse cx="560" cy="380" rx="330" ry="260" fill="url(#glowR)"/>\n'
    # A fine grille of dots across the body, denser near the bottom edge.
    dots = []
    for yy in range(60, h - 8, 10):
        for xx in range(8, w - 8, 10):
            if (xx // 10 + yy // 10) % 2 == 0:
                dots.append(f"M{xx},{yy}h1v1h-1z")
    body += f'<path d="{" ".join(dots)}" fill="{WHITE}" opacity="0.035"/>\n'
    # Top bar carrying the dark title and the small buttons.
    body += f'<path d="M0,35 V{r} Q0,0 {r},0 H{w - r} Q{w},0 {w},{r} V35 Z" fill="url(#bar)"/>\n'
    body += f'<rect x="0" y="35" width="{w}" height="2" fill="url(#rule)"/>\n'
    body += f'<rect x="0" y="37" width="{w}" height="1" fill="#000000" opacity="0.6"/>\n'
    # Quiet divider between the level column and the equalizer column.
    body += f'<rect x="247" y="70" width="1" height="540" fill="url(#rule)" opacity="0.35"/>\n'
    body += rrect(0.5, 0.5, w - 1, h - 1, r, "none", "#000000", 1, ' stroke-opacity="0.7"')
    write("main", w, h, body, defs)
    mask("mask", 794, 636, w, h, r)


# ---- Buttons -------------------------------------------------------------------------------

STATE_LOOK = {
    # state: (face top, face bottom, border, symbol colour, glow opacity)
    "N": ("#2b363f", "#171e24", "#3d4b56", LIGHT, 0.0),
    "H": ("#0b6d96", "#003d57", BLUE, WHITE, 0.35),
    "P": ("#003a52", "#00547a", "#0089c4", WHITE, 0.2),
    "D": ("#1d2328", "#171b1f", "#262e34", "#5a6167", 0.0),
    "C": ("#00628a", "#00384f", BLUE_LIGHT, WHITE, 0.3),
}


def face_button(name, w, h, r, state, symbol=""):
    top, bottom, border, colour, glow = STATE_LOOK[state]
    defs = lin("face", [(0, top), (1, bottom)])
    defs += lin("sheen", [(0, WHITE, 0.18), (1, WHITE, 0)])
    defs += rad("glow", [(0, BLUE_LIGHT, glow), (1, BLUE, 0)], 0.5, 1.0, 0.8)
    body = rrect(0.5, 0.5, w - 1, h - 1, r, "url(#face)", border)
    if glow:
        body += rrect(1, 1, w - 2, h - 2, r, "url(#glow)")
    if state != "P":
        body += rrect(1.5, 1.5, w - 3, (h - 3) / 2, max(r - 1, 0), "url(#sheen)")
    body += symbol.replace("COLOUR", colour)
    write(name, w, h, body, defs)


def dialog_buttons():
    for s in "NHPD":
        face_button(f"dialog/ok_{s}", 74, 32, 7, s)
    for s in "NHPD":
        face_button(f"rightpanel/reset_{s}", 117, 27, 13, s)


def plus_minus():
    for kind in ("plus", "minus"):
        for s in "NHPDC":
            bar = '<rect x="7" y="12" width="12" height="2.4" rx="1" fill="COLOUR"/>\n'
            if kind == "plus":
                bar += '<rect x="11.8" y="7.2" width="2.4" height="12" rx="1" fill="COLOUR"/>\n'
            face_button(f"soundEffect/{kind}_{s}", 26, 26, 13, s, bar)
    # Import: an arrow down onto a tray.
    arrow = (
        '<rect x="11.8" y="5.5" width="2.4" height="8" rx="1" fill="COLOUR"/>\n'
        '<polygon points="8.2,12 17.8,12 13,17" fill="COLOUR"/>\n'
        '<rect x="7" y="18.6" width="12" height="2.2" rx="1" fill="COLOUR"/>\n'
    )
    for s in "NHPDC":
        face_button(f"soundEffect/import_{s}", 26, 26, 13, s, arrow)


def on_off():
    for kind in ("on", "off"):
        for s in "NHD":
            w, h = 48, 22
            knob_x = 35 if kind == "on" else 13
            lit = kind == "on" and s != "D"
            top, bottom, border, colour, _ = STATE_LOOK[s]
            track = BLUE if lit else bottom
            sym = rrect(4, 6, 40, 10, 5, track, border, 1, ' fill-opacity="0.9"')
            sym += f'<circle cx="{knob_x}" cy="11" r="7" fill="{colour}" stroke="#0b0f12" stroke-width="1"/>\n'
            write(f"rightpanel/{kind}_{s}", w, h, sym)


# ---- Power button ----------------------------------------------------------------------------

def power(name, active, hover, disabled):
    size = 96
    c = size / 2
    if disabled:
        ring, symbol, glow = "#2a3036", "#4a5157", 0
    elif active:
        ring, symbol, glow = BLUE, BLUE_LIGHT if hover else BLUE, 0.55 if hover else 0.4
    else:
        ring, symbol, glow = "#53636f" if hover else "#3a4650", "#e6e6e6" if hover else LIGHT, 0.12 if hover else 0
    defs = lin("bezel", [(0, "#59656e"), (0.5, "#1b2227"), (1, "#0a0d10")])
    defs += lin("face", [(0, "#2e3942"), (1, "#11171b")])
    defs += rad("glow", [(0, BLUE, glow), (0.6, BLUE, glow * 0.4), (1, BLUE, 0)])
    defs += lin("sheen", [(0, WHITE, 0.22), (1, WHITE, 0)])
    body = f'<circle cx="{c}" cy="{c}" r="47" fill="url(#glow)"/>\n'
    body += f'<circle cx="{c}" cy="{c}" r="39" fill="url(#bezel)" stroke="#05070a" stroke-width="1"/>\n'
    body += f'<circle cx="{c}" cy="{c}" r="33" fill="url(#face)" stroke="{ring}" stroke-width="2.5"/>\n'
    body += f'<ellipse cx="{c}" cy="{c - 14}" rx="24" ry="14" fill="url(#sheen)"/>\n'
    # The power symbol: an open ring with a bar through its gap.
    a0, a1, rr = math.radians(-38), math.radians(38), 14
    x0, y0 = c + rr * math.sin(a0), c - rr * math.cos(a0)
    x1, y1 = c + rr * math.sin(a1), c - rr * math.cos(a1)
    body += (f'<path d="M{x0:.2f},{y0:.2f} A{rr},{rr} 0 1 0 {x1:.2f},{y1:.2f}" fill="none" '
             f'stroke="{symbol}" stroke-width="4" stroke-linecap="round"/>\n')
    body += (f'<line x1="{c}" y1="{c - 19}" x2="{c}" y2="{c - 3}" stroke="{symbol}" '
             f'stroke-width="4" stroke-linecap="round"/>\n')
    write(name, size, size, body, defs)


def power_buttons():
    power("powerBtn/power_NA", False, False, False)
    power("powerBtn/power_NA_H", False, True, False)
    power("powerBtn/power_A", True, False, False)
    power("powerBtn/power_A_H", True, True, False)
    power("powerBtn/power_D", False, False, True)
    power("bypassButton/_N", False, False, False)
    power("bypassButton/_H", False, True, False)
    power("bypassButton/_P", True, True, False)
    power("bypassButton/_C", True, False, False)
    power("bypassButton/_D", False, False, True)


# ---- Sliders and check boxes -----------------------------------------------------------------

def sliders():
    for horizontal in (False, True):
        sfx = "_H" if horizontal else ""
        w, h = (130, 8) if horizontal else (8, 130)
        x2, y2 = (0, 1) if horizontal else (1, 0)
        defs = lin("groove", [(0, "#05080a"), (0.5, "#1a2227"), (1, "#2c3740")], 0, 0, x2, y2)
        defs += lin("line", [(0, BLUE, 0.2), (0.5, BLUE, 0.9), (1, BLUE, 0.2)],
                    0, 0, 1 - x2, 1 - y2)
        body = rrect(0.5, 0.5, w - 1, h - 1, 3.5, "url(#groove)", "#000000", 1, ' stroke-opacity="0.6"')
        if horizontal:
            body += f'<rect x="3" y="3.5" width="{w - 6}" height="1" fill="url(#line)"/>\n'
        else:
            body += f'<rect x="3.5" y="3" width="1" height="{h - 6}" fill="url(#line)"/>\n'
        write(f"slider/slider_N{sfx}", w, h, body, defs)
        for s in "NHD":
            # The style sheet runs the handle picture's centre from 8 to 150 pixels down the
            # 158-pixel slider; the cap sits in the middle of a taller, clear picture so that it
            # stays whole at both ends.
            hw, hh = (28, 26) if horizontal else (26, 28)
            cw, ch = (16, 26) if horizontal else (26, 16)
            ox, oy = (hw - cw) / 2, (hh - ch) / 2
            top, bottom, border, _, glow = {
                "N": ("#e8ecef", "#8b959d", "#2a343c", 0, 0),
                "H": ("#ffffff", "#a9c9d9", BLUE, 0, 0.5),
                "D": ("#6a7177", "#41474c", "#23292e", 0, 0),
            }[s]
            defs = lin("cap", [(0, top), (1, bottom)], 0, 0, 1 if horizontal else 0, 0 if horizontal else 1)
            defs += rad("glow", [(0, BLUE, glow), (1, BLUE, 0)])
            body = ""
            if glow:
                body += f'<ellipse cx="{hw / 2}" cy="{hh / 2}" rx="{cw / 2}" ry="{ch / 2}" fill="url(#glow)"/>\n'
            body += rrect(ox + 1.5, oy + 1.5, cw - 3, ch - 3, 4, "url(#cap)", border)
            mark = BLUE if s != "D" else "#2e353a"
            if horizontal:
                body += f'<rect x="{hw / 2 - 1}" y="{oy + 4}" width="2" height="{ch - 8}" rx="1" fill="{mark}"/>\n'
            else:
                body += f'<rect x="{ox + 4}" y="{hh / 2 - 1}" width="{cw - 8}" height="2" rx="1" fill="{mark}"/>\n'
            write(f"slider/handle_{s}{sfx}", hw, hh, body, defs)


def check_boxes():
    for checked in (False, True):
        for s in "NHD":
            border = {"N": "#5b6b77", "H": BLUE, "D": "#30383e"}[s]
            fill_top = {"N": "#0f1418", "H": "#04273a", "D": "#15191c"}[s]
            defs = lin("box", [(0, fill_top), (1, "#1f282f")])
            body = rrect(1.5, 1.5, 13, 13, 3, "url(#box)", border)
            if checked:
                tick = {"N": BLUE, "H": BLUE_LIGHT, "D": "#3f4a52"}[s]
                body += (f'<path d="M4.2,8.4 L7,11.2 L12,4.8" fill="none" stroke="{tick}" '
                         f'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>\n')
            write(f"checkbox/{'C' if checked else 'U'}_{s}", 16, 16, body, defs)


# ---- Dialogs ---------------------------------------------------------------------------------

def dialogs():
    surface("dialog/new_main", 389, 167, 12, title_h=36)
    mask("dialog/new_mask", 389, 167, 389, 167, 12)
    surface("dialog/remove_main", 418, 217, 12, title_h=36)
    mask("dialog/remove_mask", 418, 217, 418, 217, 12)
    surface("dialog/main", 468, 446, 12, title_h=36, header_lines=(232,))
    mask("dialog/mask", 470, 448, 468, 446, 12)
    defs = lin("field", [(0, "#05080a"), (1, "#131a1f")])
    body = rrect(0.5, 0.5, 147, 25, 5, "url(#field)", "#2f3c46")
    body += f'<rect x="5" y="24" width="138" height="1" fill="{BLUE}" opacity="0.7"/>\n'
    write("dialog/input", 148, 26, body, defs)
    # Notices: an amber triangle for a question, a red disc for a refusal.
    defs = lin("amber", [(0, "#ffc85a"), (1, "#d9861a")])
    body = ('<path d="M24,4 L45,42 Q46,45 43,45 H5 Q2,45 3,42 Z" fill="url(#amber)" '
            'stroke="#7a4a08" stroke-width="1.2" stroke-linejoin="round"/>\n')
    body += '<rect x="21.8" y="15" width="4.4" height="17" rx="2.2" fill="#2a1a04"/>\n'
    body += '<circle cx="24" cy="38" r="2.6" fill="#2a1a04"/>\n'
    write("dialog/warning", 48, 48, body, defs)
    defs = rad("red", [(0, "#ff7a6a"), (0.7, RED), (1, "#9c2018")], 0.4, 0.35, 0.7)
    body = '<circle cx="24" cy="24" r="21" fill="url(#red)" stroke="#5a0f0a" stroke-width="1.2"/>\n'
    body += '<rect x="21.8" y="11" width="4.4" height="18" rx="2.2" fill="#ffffff"/>\n'
    body += '<circle cx="24" cy="35" r="2.7" fill="#ffffff"/>\n'
    write("dialog/error", 48, 48, body, defs)


# ---- Panels ----------------------------------------------------------------------------------

def panels():
    surface("leftpanel/main", 238, 312, 10, header_lines=(30, 262))
    surface("rightpanel/main", 520, 508, 10, header_lines=(30, 215))


def mute_icons():
    speaker = ('<path d="M8,14 H13 L20,8 V28 L13,22 H8 Z" fill="COLOUR"/>\n')
    waves = ('<path d="M24,13 Q27,18 24,23" fill="none" stroke="COLOUR" stroke-width="2" stroke-linecap="round"/>\n'
             '<path d="M27,10 Q32,18 27,26" fill="none" stroke="COLOUR" stroke-width="2" stroke-linecap="round"/>\n')
    mic = ('<rect x="14" y="6" width="8" height="15" rx="4" fill="COLOUR"/>\n'
           '<path d="M10,17 Q10,25 18,25 Q26,25 26,17" fill="none" stroke="COLOUR" stroke-width="2" stroke-linecap="round"/>\n'
           '<rect x="17" y="25" width="2" height="5" fill="COLOUR"/>\n'
           '<rect x="13" y="29" width="10" height="2" rx="1" fill="COLOUR"/>\n')
    cross = ('<path d="M24,14 L31,21 M31,14 L24,21" stroke="MUTE" stroke-width="2.2" stroke-linecap="round"/>\n')
    slash = ('<path d="M9,29 L28,7" stroke="MUTE" stroke-width="2.4" stroke-linecap="round"/>\n')
    for kind in ("volume", "mic"):
        for s in "NHD":
            for checked in (False, True):
                colour = {"N": LIGHT, "H": BLUE_LIGHT, "D": "#4d555b"}[s]
                mute = {"N": RED, "H": "#ff7266", "D": "#5a3430"}[s]
                glyph = speaker if kind == "volume" else mic
                if kind == "volume":
                    glyph += cross if checked else waves
                elif checked:
                    glyph += slash
                glow = ""
                if s == "H":
                    glow = '<circle cx="18" cy="18" r="17" fill="url(#glow)"/>\n'
                defs = rad("glow", [(0, BLUE, 0.3), (1, BLUE, 0)])
                body = glow + glyph.replace("COLOUR", colour).replace("MUTE", mute)
                write(f"leftpanel/{kind}_{s}{'_C' if checked else ''}", 36, 36, body, defs)


def top_icons():
    glyphs = {
        "minimize": '<rect x="3" y="11" width="10" height="2.2" rx="1" fill="C"/>\n',
        "help": ('<path d="M5.2,5.8 Q5.2,2.6 8,2.6 Q10.9,2.6 10.9,5.4 Q10.9,7.2 9,8.2 Q8,8.8 8,10.2" '
                 'fill="none" stroke="C" stroke-width="1.9" stroke-linecap="round"/>\n'
                 '<circle cx="8" cy="13.2" r="1.2" fill="C"/>\n'),
        "information": ('<circle cx="8" cy="8" r="6.6" fill="none" stroke="C" stroke-width="1.5"/>\n'
                        '<rect x="7.1" y="6.8" width="1.8" height="5" rx="0.9" fill="C"/>\n'
                        '<circle cx="8" cy="4.7" r="1.1" fill="C"/>\n'),
        "globe": ('<circle cx="8" cy="8" r="6.4" fill="none" stroke="C" stroke-width="1.4"/>\n'
                  '<ellipse cx="8" cy="8" rx="2.8" ry="6.4" fill="none" stroke="C" stroke-width="1.2"/>\n'
                  '<path d="M1.8,8 H14.2 M3,4.6 H13 M3,11.4 H13" stroke="C" stroke-width="1"/>\n'),
    }
    colours = {"N": "#36414a", "H": "#0082bd", "P": TEAL_DARK, "D": "#8d969d"}
    for name, glyph in glyphs.items():
        for s, colour in colours.items():
            write(f"toppanel/{name}_{s}", 16, 16, glyph.replace('"C"', f'"{colour}"'))


# ---- Combo box -------------------------------------------------------------------------------

def combo_box():
    defs = lin("box", [(0, "#0a0e11"), (1, "#1b242b")])
    body = rrect(0.5, 0.5, 159, 27, 6, "url(#box)", "#3a4a56")
    body += f'<rect x="6" y="26" width="148" height="1" fill="{BLUE}" opacity="0.55"/>\n'
    write("combobox/text", 160, 28, body, defs)
    defs = lin("bg", [(0, "#006389"), (1, "#003a52")])
    write("combobox/background", 100, 100, rrect(0.5, 0.5, 99, 99, 3, "url(#bg)", BLUE, 1, ' stroke-opacity="0.6"'), defs)
    defs = lin("hl", [(0, BLUE), (0.6, TEAL), (1, "#000000")], 0, 0, 1, 0)
    write("combobox/highlight", 100, 20, '<rect width="100" height="20" fill="url(#hl)"/>\n', defs)
    defs = lin("bottom", [(0, TEAL), (1, "#001a25")])
    write("combobox/bottom", 100, 8, '<rect width="100" height="8" fill="url(#bottom)"/>\n', defs)
    defs = lin("side", [(0, "#00202d"), (0.5, "#003a52"), (1, "#00202d")], 0, 0, 1, 0)
    write("combobox/sidebar", 25, 100, rrect(6.5, 2.5, 12, 95, 6, "url(#side)", "#001017"), defs)
    for name in ("shuttle", "shuttle_new"):
        defs = lin("cap", [(0, "#a9bccb"), (0.5, "#6f8797"), (1, "#3f5563")], 0, 0, 1, 0)
        body = rrect(5.5, 1.5, 11, 37, 5.5, "url(#cap)", "#0b0f12")
        body += f'<rect x="8" y="19" width="6" height="2" rx="1" fill="{BLUE}"/>\n'
        write(f"combobox/{name}", 22, 40, body, defs)
    chevron = '<path d="M6.5,9 L11,13.5 L15.5,9" fill="none" stroke="COLOUR" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>\n'
    for s in "NHPD":
        face_button(f"combobox/button_{s}", 22, 22, 5, s, chevron)


# ---- Speaker display -------------------------------------------------------------------------

def listener():
    defs = rad("head", [(0, "#a9b5bd"), (0.65, "#5d6a73"), (1, "#343e46")], 0.42, 0.36, 0.65)
    defs += rad("floor", [(0, BLUE, 0.28), (0.7, TEAL, 0.1), (1, TEAL, 0)])
    defs += lin("cup", [(0, "#2b3640"), (1, "#0d1216")])
    defs += lin("shoulders", [(0, "#46545f"), (1, "#232d35")])
    defs += lin("band", [(0, "#5a6770"), (1, "#2a3239")], 0, 0, 1, 0)
    body = '<circle cx="60" cy="60" r="59" fill="url(#floor)"/>\n'
    body += '<circle cx="60" cy="60" r="46" fill="none" stroke="#00a2e8" stroke-opacity="0.25" stroke-width="1" stroke-dasharray="3,4"/>\n'
    # Shoulders seen from above, then the head facing up (the front).
    body += '<ellipse cx="60" cy="66" rx="43" ry="14" fill="url(#shoulders)" stroke="#56656f" stroke-width="1"/>\n'
    body += '<ellipse cx="60" cy="60" rx="21" ry="24" fill="url(#head)" stroke="#11171b" stroke-width="1"/>\n'
    body += '<path d="M55,37.5 Q60,31 65,37.5 Z" fill="#7d8a93"/>\n'
    body += f'<path d="M54,26 L60,21 L66,26" fill="none" stroke="{BLUE}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" opacity="0.8"/>\n'
    # Headphones: the band over the head and a cup on each ear.
    body += '<path d="M38,58 Q38,40 60,40 Q82,40 82,58" fill="none" stroke="url(#band)" stroke-width="4" stroke-linecap="round"/>\n'
    for x in (34, 78):
        body += rrect(x, 50, 8, 22, 4, "url(#cup)", BLUE, 1.2)
    write("human/man", 120, 120, body, defs)


def lamp(name, size, kind, active):
    c = size / 2
    if active:
        ring, cone, glow_o = BLUE_LIGHT, BLUE, 0.6
    else:
        ring, cone, glow_o = "#4a5761", "#2b353d", 0.0
    defs = rad("glow", [(0, BLUE, glow_o), (0.55, BLUE, glow_o * 0.35), (1, BLUE, 0)])
    defs += rad("cone", [(0, "#0b0f12"), (0.6, cone), (1, "#11171b")], 0.5, 0.5, 0.5)
    defs += lin("box", [(0, "#33404a"), (1, "#12181c")])
    body = f'<circle cx="{c}" cy="{c}" r="{c}" fill="url(#glow)"/>\n' if active else ""
    if kind == "sub":
        s = size * 0.62
        body += rrect(c - s / 2, c - s / 2, s, s, 4, "url(#box)", ring, 1.4)
        body += f'<circle cx="{c}" cy="{c}" r="{s * 0.34:.2f}" fill="url(#cone)" stroke="{ring}" stroke-width="1"/>\n'
    else:
        r_out = size * (0.3 if kind == "big" else 0.32)
        body += f'<circle cx="{c}" cy="{c}" r="{r_out:.2f}" fill="url(#box)" stroke="{ring}" stroke-width="1.6"/>\n'
        body += f'<circle cx="{c}" cy="{c}" r="{r_out * 0.7:.2f}" fill="url(#cone)"/>\n'
        body += f'<circle cx="{c}" cy="{c}" r="{r_out * 0.22:.2f}" fill="{ring}"/>\n'
    write(name, size, size, body, defs)


def lamps():
    for name, size, kind in (("_left", 64, "big"), ("_right", 64, "big"), ("_front", 64, "big"),
                             ("_frontleft", 45, "small"), ("_frontright", 45, "small"),
                             ("_backleft", 45, "small"), ("_backright", 45, "small"),
                             ("_low", 45, "sub")):
        lamp(f"human/{name}_A", size, kind, True)
        lamp(f"human/{name}_N", size, kind, False)


# ---- Logos, rooms, tray and application icon --------------------------------------------------

def headset(colour, accent, scale=1.0, dx=0, dy=0):
    g = f'<g transform="translate({dx},{dy}) scale({scale})">\n'
    g += f'<path d="M14,34 Q14,8 36,8 Q58,8 58,34" fill="none" stroke="{colour}" stroke-width="5" stroke-linecap="round"/>\n'
    g += rrect(8, 30, 13, 22, 5, colour)
    g += rrect(51, 30, 13, 22, 5, colour)
    g += f'<path d="M14,50 Q16,60 28,60" fill="none" stroke="{colour}" stroke-width="2.5" stroke-linecap="round"/>\n'
    g += f'<circle cx="30" cy="60" r="3" fill="{accent}"/>\n'
    g += "</g>\n"
    return g


def logos():
    for s, colour, accent in (("N", "#d7dde2", BLUE), ("D", "#3b444b", "#2c3339")):
        write(f"logo/headphones_{s}", 72, 66, headset(colour, accent))
        # Surround emblem: a centre point with sound spreading to both sides.
        body = f'<circle cx="75" cy="20" r="5" fill="{accent}"/>\n'
        for i, r in enumerate((11, 18, 25)):
            op = 1 - i * 0.25
            body += (f'<path d="M{75 - r},{20 - r * 0.8:.1f} Q{75 - r * 1.45:.1f},20 {75 - r},{20 + r * 0.8:.1f}" '
                     f'fill="none" stroke="{colour}" stroke-opacity="{op}" stroke-width="2.6" stroke-linecap="round"/>\n')
            body += (f'<path d="M{75 + r},{20 - r * 0.8:.1f} Q{75 + r * 1.45:.1f},20 {75 + r},{20 + r * 0.8:.1f}" '
                     f'fill="none" stroke="{colour}" stroke-opacity="{op}" stroke-width="2.6" stroke-linecap="round"/>\n')
        write(f"logo/_{s}", 150, 40, body)


def rooms():
    drawings = {
        "hall": ('<path d="M6,18 L24,8 L42,18 Z" fill="C"/>'
                 '<rect x="9" y="20" width="4" height="14" fill="C"/><rect x="17" y="20" width="4" height="14" fill="C"/>'
                 '<rect x="27" y="20" width="4" height="14" fill="C"/><rect x="35" y="20" width="4" height="14" fill="C"/>'
                 '<rect x="5" y="35" width="38" height="3" fill="C"/>\n'),
        "cinema": ('<rect x="5" y="8" width="38" height="20" rx="2" fill="none" stroke="C" stroke-width="2.2"/>'
                   '<path d="M20,13 L30,18 L20,23 Z" fill="C"/>'
                   '<rect x="8" y="32" width="6" height="4" rx="1" fill="C"/><rect x="17" y="32" width="6" height="4" rx="1" fill="C"/>'
                   '<rect x="26" y="32" width="6" height="4" rx="1" fill="C"/><rect x="35" y="32" width="6" height="4" rx="1" fill="C"/>\n'),
        "studio": ('<rect x="19" y="6" width="10" height="18" rx="5" fill="C"/>'
                   '<path d="M14,20 Q14,30 24,30 Q34,30 34,20" fill="none" stroke="C" stroke-width="2.2"/>'
                   '<rect x="23" y="30" width="2" height="5" fill="C"/><rect x="16" y="35" width="16" height="2.4" rx="1" fill="C"/>\n'),
    }
    for name, drawing in drawings.items():
        write(f"rightpanel/{name}", 48, 42, drawing.replace('"C"', f'"{BLUE}"'))
        write(f"rightpanel/{name}_D", 48, 42, drawing.replace('"C"', '"#3b444b"'))


def icons():
    for name, size in (("tray", 64), ("icon/tonedeck", 256)):
        k = size / 64
        defs = lin("badge", [(0, "#1f2a32"), (1, "#0b1013")])
        defs += rad("glow", [(0, BLUE, 0.45), (1, BLUE, 0)], 0.5, 0.6, 0.6)
        body = rrect(2 * k, 2 * k, 60 * k, 60 * k, 14 * k, "url(#badge)", TEAL, 2 * k)
        body += rrect(2 * k, 2 * k, 60 * k, 60 * k, 14 * k, "url(#glow)")
        body += headset("#e6ebef", BLUE, 0.62 * k, 9.7 * k, 10 * k)
        write(name, size, size, body, defs)


def main():
    main_window()
    dialog_buttons()
    plus_minus()
    on_off()
    power_buttons()
    sliders()
    check_boxes()
    dialogs()
    panels()
    mute_icons()
    top_icons()
    combo_box()
    listener()
    lamps()
    logos()
    rooms()
    icons()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds the built-in groove library (groove/factory_grooves.cpp) from the hand-written grooves.

The pads' names and sound categories come from the factory kits (kit/factory_kit_rows.cpp).
The data lives next to this script:
  library.txt     every style's base slots: their names and whether each is a family or a single groove
  members.txt     which optional variations each family has (the library's fixed set of ids)
  styles/*.txt    one file per style: every family's "Main" and every single groove, written by hand

Each family's variations are derived here by musical rules (one function per variation name)
and checked for what their names promise (see the checks after the rules): a variation that
breaks its promise fails the generation with the groove's name. A style file can replace rows
of any variation by hand with an "@Name" block. The style files' "+name" and "-name" marks
say which optional variations a family must or must not have; members.txt has to agree.

Style file syntax:
  style N fill=A acoustic=1 live=1                   defaults for the grooves that follow
  groove SLOT "Name" tempo=T swing=S feel=F steps=N [bar=12 beat=3] [fill=X] [single] [+x] [-x]
  PAD: marks                                         one row; 100 + pad is a double row (rolls)
  @Variation name                                    rows that replace those pads in that variation
Marks are X x o . (1.0, 0.8, 0.6, 0.35) and - for a rest; spaces and "|" are ignored; a row
shorter than the groove repeats to fill it.

Usage: generate.py            writes groove/factory_grooves.cpp
       generate.py --check    regenerates into memory and fails when the committed file differs
       generate.py --report   prints each family's optional variations and the totals
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(ROOT, "groove", "factory_grooves.cpp")
KIT_ROWS = os.path.join(ROOT, "kit", "factory_kit_rows.cpp")

VEL = {"X": 1.0, "x": 0.8, "o": 0.6, ".": 0.35}
LEVELS = ".oxX"  # marks from quiet to loud

# Variation names with their id encodings: (name, kind, number); kind 'v' -> 4096 + base*8 + v,
# kind 'w' -> 16384 + base*16 + w.
VARIATIONS = [
    ("Variation", "v", 1), ("Busy", "v", 2), ("Intro", "v", 3), ("Break", "v", 4), ("Fill", "v", 5),
    ("Crash in", "v", 6), ("Half time", "v", 7),
    ("Tight", "w", 0), ("Loose", "w", 1), ("Ghost notes", "w", 2), ("Sparse", "w", 3),
    ("Open hats", "w", 4), ("Ride", "w", 5), ("Syncopated", "w", 6), ("Accents", "w", 7),
]
MANDATORY = ["Variation", "Busy", "Break", "Fill", "Loose"]
# Short names used by the style files for the optional variations, and the library's totals.
OPTIONAL = {
    "ghost": ("Ghost notes", 281), "intro": ("Intro", 275), "sync": ("Syncopated", 264),
    "acc": ("Accents", 257), "tight": ("Tight", 242), "sparse": ("Sparse", 241),
    "crash": ("Crash in", 220), "ride": ("Ride", 142), "open": ("Open hats", 133),
    "half": ("Half time", 101),
}
SHORT = {name: short for short, (name, _) in OPTIONAL.items()}
TOTAL_RECORDS = 3935
HOUSE_MAIN_ROWS = (
    "0:X---x---X---x---X---x---X---x---;3:----x-------x-------x-------x---;"
    "6:x-.-x-.xx-.-x-.-x-.-x-.xx-.-x-.-;10:--x---x---x---x---x---x---x---x-;"
    "16:..o...o...o...o...o...o...o...o.;18:----------x--x-----x------x-----;"
    "19:------x---------------x---------")


class GrooveError(Exception):
    pass


# ----------------------------------------------------------------------------------------------
# Kits and style roles

def readKits():
    """Each factory kit's kind and its pads' names and categories, read from the kit rows the
    instrument is built with, so the grooves always follow the kits."""
    with open(KIT_ROWS) as f:
        lines = [l for l in f.read().split("\n") if not l.strip().startswith("//")]
    text = "\n".join(lines)
    start = text.index("kFactoryKits[")
    body = text[start:text.index("\n};", start)]
    kits = {}
    kit = re.compile(r'\{"([^"]*)", (\d+), "[^"]*",\s*\{(.*?)\}\}', re.S)
    for index, m in enumerate(kit.finditer(body)):
        rows = re.findall(r'"([^"]*)"', m.group(3))
        if len(rows) != 32:
            raise GrooveError("kit %s lists %d pads" % (m.group(1), len(rows)))
        names, cats = [], []
        for row in rows:
            cells = row.split("|")
            names.append(cells[0] if row else None)
            cats.append(cells[1] if row and len(cells) > 1 else None)
        kits[index] = {"name": m.group(1), "drum": m.group(2) == "0", "names": names, "cats": cats}
    if len(kits) != 23:
        raise GrooveError("%s holds %d kits" % (os.path.relpath(KIT_ROWS, ROOT), len(kits)))
    return kits


TOMS_HIGH_TO_LOW = [14, 12, 11, 9, 7, 5]

# Percussion kits: which pads play which part, so the variation rules work on their own layouts.
# Swaps are only true partners (the same stroke on a higher or lower drum), never two strokes.
#   bass   the low drums that carry the pulse (they leave in a break)
#   ghost  the drum that takes quiet in-between strokes
#   time   the time keepers (shakers, bells, clave): the first to enter an intro
#   fill   the drums of a fill run, high to low
#   swaps  pairs of pitched partners a variation may exchange
#   keep   the timeline (clave, bell, manjira) that no variation changes
PERCUSSION_ROLES = {
    12: dict(bass=[3, 18, 19], ghost=1, time=[10, 11, 12, 13, 14, 15, 24, 26, 27], keep=[12],
             fill=[7, 8, 4, 0, 3],
             swaps=[(0, 3), (7, 8), (16, 17), (21, 22)]),
    13: dict(bass=[0, 3, 24, 27, 15], ghost=1, time=[6, 9, 16, 17, 20, 23], keep=[6, 16],
             fill=[2, 1, 5, 4, 3], swaps=[(12, 13), (10, 11), (7, 8), (27, 28), (15, 22)]),
    14: dict(bass=[0, 5, 9, 22, 16, 7, 8], ghost=2, time=[4, 11, 18, 20, 28, 29],
             fill=[3, 1, 12, 13, 0], swaps=[(12, 13)]),
    15: dict(bass=[4, 5, 7, 9, 19, 26, 28], ghost=2, time=[12, 13, 15, 16, 17, 18, 22, 24, 29], keep=[15],
             fill=[0, 2, 1, 3, 4], swaps=[(12, 13)]),
    16: dict(bass=[0, 1, 2], ghost=4, time=[10, 16, 17, 18, 29],
             fill=[4, 23, 3, 2, 0], swaps=[(2, 3), (25, 26), (13, 14)]),
    17: dict(bass=[0, 2, 13], ghost=26, time=[6, 7, 24, 25, 19],
             fill=[4, 11, 10, 18, 2], swaps=[(3, 4), (10, 11), (8, 9), (20, 26)]),
    18: dict(bass=[5, 6, 18, 7, 3, 1], ghost=12, time=[11, 12, 20, 23, 4, 13],
             fill=[15, 9, 17, 10, 18], swaps=[(3, 4), (11, 12), (1, 22), (9, 15)]),
    19: dict(bass=[11, 19, 10, 5], ghost=18, time=[14, 20, 21, 4],
             fill=[2, 1, 7, 0, 11], swaps=[(0, 2), (4, 5), (20, 21), (13, 18)]),
}


class Roles:
    """What each pad of a style's kit does, for the variation rules."""

    def __init__(self, style, kit):
        self.style = style
        self.drum = kit["drum"]
        cats = kit["cats"]
        self.present = {p for p in range(30) if kit["names"][p]}
        self.cats = cats
        if self.drum:
            self.kicks = {p for p in self.present if cats[p] == "kick"}
            self.backbeat = {p for p in self.present if cats[p] in ("snare", "clap")}
            # quiet strokes go to the kit's own ghost snare where it has one
            self.ghost = next((p for p in sorted(self.present) if kit["names"][p] == "Snare Ghost"), 2)
            self.closed = {p for p in self.present if cats[p] == "hat"}
            self.opens = {p for p in self.present if cats[p] == "ohat"}
            self.rides = {p for p in self.present if cats[p] == "ride"}
            self.cymbals = {p for p in self.present if cats[p] == "cym"}
            self.toms = {p for p in self.present if cats[p] == "tom"}
            self.time = self.closed | self.opens | self.rides
            # the hand's hat part: the closed hat and the kit's other closed hats
            self.hats = {6} | {p for p in self.present
                               if p >= 16 and cats[p] in ("hat", "ohat") and "Hat" in kit["names"][p]
                               and "Open" not in kit["names"][p]}
            self.fill = [2] + TOMS_HIGH_TO_LOW
            self.bass = self.kicks
            self.swaps = []
            self.rideBell = next((p for p in sorted(self.present)
                                  if p >= 16 and kit["names"][p] in ("Ride Bell", "Ride Ping")), None)
            self.keep = set()
            self.shakers = {p for p in self.present if cats[p] in ("hat", "ride")}
            self.snares = {p for p in self.present if cats[p] == "snare"}
            self.fillDrums = self.snares | self.toms
            self.handHats = {p for p in self.present if cats[p] in ("hat", "ohat") and "Hat" in kit["names"][p]
                             and p != 8}
            self.ridePads = {p for p in self.present if cats[p] == "ride" or kit["names"][p].startswith("Ride")}
        else:
            r = PERCUSSION_ROLES[style]
            for p in r["bass"] + r["time"] + r["fill"] + [r["ghost"]] + [q for s in r["swaps"] for q in s]:
                if p not in self.present:
                    raise GrooveError("style %d role pad %d is not in its kit" % (style, p))
            self.kicks = set()
            self.bass = set(r["bass"])
            self.backbeat = set()
            self.ghost = r["ghost"]
            self.closed = set()
            self.opens = set()
            self.rides = set()
            self.hats = set()
            self.cymbals = set()
            self.toms = set()
            self.time = set(r["time"])
            self.fill = list(r["fill"])
            self.swaps = list(r["swaps"])
            self.rideBell = None
            # the timeline (a clave or a bell pattern) that every variation leaves alone
            self.keep = set(r.get("keep", []))
            self.shakers = {p for p in self.present if cats[p] == "hat"} - self.keep
            self.snares = set()
            self.fillDrums = set(self.fill)
            self.handHats = set()
            self.ridePads = set()


# ----------------------------------------------------------------------------------------------
# Grooves: a grid of cells (pad, step) -> (mark, double)

class Groove:
    def __init__(self, steps, bar=16, beat=4):
        self.steps = steps
        self.bar = bar
        self.beat = beat
        self.cells = {}

    def copy(self):
        g = Groove(self.steps, self.bar, self.beat)
        g.cells = dict(self.cells)
        return g

    def hits(self):
        return sum(2 if d else 1 for (_, d) in self.cells.values())

    def pads(self):
        return {p for (p, _) in self.cells}

    def at(self, pad, step):
        c = self.cells.get((pad, step))
        return c[0] if c else None

    def put(self, pad, step, mark, double=False):
        if 0 <= step < self.steps:
            self.cells[(pad, step)] = (mark, double)

    def remove(self, pad, step):
        self.cells.pop((pad, step), None)

    def padSteps(self, pad):
        return sorted(s for (p, s) in self.cells if p == pad)

    def stepPads(self, step):
        return sorted(p for (p, s) in self.cells if s == step)

    def rowText(self):
        rows = {}
        for (p, s), (m, d) in self.cells.items():
            n = p + 100 if d else p
            rows.setdefault(n, ["-"] * self.steps)[s] = m
        return ";".join("%d:%s" % (n, "".join(rows[n])) for n in sorted(rows))

    def extended(self, steps):
        g = Groove(steps, self.bar, self.beat)
        for (p, s), c in self.cells.items():
            for k in range(0, steps, self.steps):
                g.cells[(p, s + k)] = c
        return g


def softer(m, n=1):
    return LEVELS[max(0, LEVELS.index(m) - n)]


def barRanges(g):
    return [(b, min(b + g.bar, g.steps)) for b in range(0, g.steps, g.bar)]


def isFourOnFloor(g, R):
    kicks = {s for (p, s) in g.cells if p in R.kicks}
    return all(all(b + o in kicks for o in range(0, g.bar, g.beat)) for b, _ in barRanges(g))


def backbeatSteps(g, R):
    return {s for (p, s), (m, _) in g.cells.items() if p in R.backbeat and VEL[m] >= 0.8}


def mainBackbeatPad(g, R):
    count = {}
    for (p, s), (m, _) in g.cells.items():
        if p in R.backbeat and VEL[m] >= 0.8 and s % 16 in (4, 12):
            count[p] = count.get(p, 0) + 1
    return max(sorted(count), key=lambda p: count[p]) if count else None


# ----------------------------------------------------------------------------------------------
# Variation rules. Each takes the family's Main and the style's roles and returns a new groove.

def ruleVariation(g, R, info):
    """Another take of the same density: the answering bar (or half bar) changes its details."""
    v = g.copy()
    if g.steps == 16:
        regions = [(8, 16)]
    elif g.steps == 64:
        regions = [(16, 32), (48, 64)]
    else:
        regions = [(g.steps - g.bar, g.steps)]
    if R.drum:
        four = isFourOnFloor(g, R)
        bb = backbeatSteps(g, R)
        for lo, hi in regions:
            kicks = [(p, s) for (p, s) in v.cells if p in R.kicks and lo <= s < hi]
            moved = False
            if not four:
                for p, s in sorted(kicks, key=lambda c: c[1]):
                    if s % 4 == 0:
                        continue
                    t = s + 1 if s % 4 == 2 else s + 1 if s % 2 else s
                    if t >= hi or (p, t) in v.cells or t in bb:
                        t = s - 1
                    if lo <= t < hi and (p, t) not in v.cells and t not in bb:
                        v.cells[(p, t)] = v.cells.pop((p, s))
                        moved = True
                if not moved:
                    for t in (hi - 6, hi - 2, hi - 5):
                        if lo <= t and t not in bb and not any((p, t) in v.cells for p in R.kicks):
                            v.put(0, t, "x")
                            moved = True
                            break
            # the last off-beat of the region: the hat opens (or closes again)
            t = hi - 2
            closed = [p for p in (6,) if (p, t) in v.cells]
            opened = [p for p in R.opens if (p, t) in v.cells]
            if closed and not opened and 10 in R.present:
                v.put(10, t, v.at(6, t))
                v.remove(6, t)
            elif opened:
                for p in opened:
                    m = v.at(p, t)
                    v.remove(p, t)
                    v.put(6, t, m)
                if (6, t + 1) not in v.cells and 6 in g.pads():
                    v.put(6, t + 1, ".")
            # over a four-on-the-floor kick the extra percussion answers, an eighth later
            extras = sorted(p for p in g.pads() if p not in R.kicks | R.backbeat | R.time | R.cymbals | R.toms)
            if extras and four:
                p = extras[0]
                row = [(s, v.cells[(p, s)]) for s in range(lo, hi) if (p, s) in v.cells]
                for s, _ in row:
                    v.remove(p, s)
                for s, c in row:
                    t = s + 2 if s + 2 < hi else s - (hi - lo) + 2
                    v.cells[(p, t)] = c
            # a pickup into the next phrase on the backbeat drum
            pickup = mainBackbeatPad(g, R)
            if pickup is None and not four:
                pickup = 2
            if pickup is not None and (pickup, hi - 1) not in v.cells:
                v.put(pickup, hi - 1, "o")
            if four and not closed and not opened and 10 not in g.pads() and (10, t) not in v.cells:
                v.put(10, t, "o")
    else:
        for lo, hi in regions:
            before = dict(v.cells)
            for a, b in R.swaps:
                if (a in g.pads() or b in g.pads()) and not {a, b} & R.keep:
                    for s in range(lo, hi):
                        ca, cb = v.cells.pop((a, s), None), v.cells.pop((b, s), None)
                        if ca:
                            v.cells[(b, s)] = ca
                        if cb:
                            v.cells[(a, s)] = cb
                    break
            if v.cells != before:
                continue
            # the lead drum answers: a late stroke moves an eighth earlier, with a quiet pickup;
            # a hand plays one stroke at a time, so no other stroke of the drum may sit there
            drum = set(R.fill) - R.bass
            leads = [p for p in R.fill if p in g.pads() and p not in R.bass]
            if not leads:
                leads = sorted((p for p in g.pads() if p not in R.time | R.keep | R.bass),
                               key=lambda p: (-len(g.padSteps(p)), p))
                drum = set()
            for p in leads:
                free = lambda t: not any((q, t) in v.cells for q in drum | {p})
                for s in reversed([s for s in range(lo, hi) if (p, s) in v.cells]):
                    t = s - 2
                    if t >= lo and free(t):
                        v.cells[(p, t)] = v.cells.pop((p, s))
                        break
                if free(hi - 1):
                    v.put(p, hi - 1, ".")
                if v.cells != before:
                    break
            if v.cells != before:
                continue
            # the low drum answers with a pickup into the next phrase
            spots = [(p, t) for t in (hi - 2, hi - 1, hi - 3) for p in sorted(R.bass)
                     if p in g.pads() and (p, t) not in v.cells]
            if not spots:
                raise GrooveError("no part to vary")
            v.put(spots[0][0], spots[0][1], "o")
    return v


def addGhosts(v, R, perBar=(3, 4), grid=None):
    """Quiet in-between strokes on the ghost drum, around the backbeats. Where the Main already
    fills the sixteenths between the beats, the ands take them, if nothing but the time
    keepers and the kick plays there."""
    pad = R.ghost
    later = []
    if grid == (0, 3):
        prefs = [7, 15, 3, 11]
    elif grid == (0, 2):
        prefs = [6, 14, 2, 10]
    elif v.bar == 16:
        prefs = [7, 9, 15, 3, 11, 13, 5, 1]
        later = [10, 2, 14, 6]
    else:
        prefs = [5, 7, 11, 1, 3, 9]
    free = lambda s: all(p in R.time | R.keep | R.kicks for p in v.stepPads(s))
    added = 0
    for i, (lo, hi) in enumerate(barRanges(v)):
        want = perBar[i % 2]
        busy = {s for (p, s) in v.cells if p in R.backbeat or p == pad}
        n = 0
        for o in prefs + later:
            s = lo + o
            if o in later and not free(s):
                continue
            if s < hi and s not in busy and (pad, s) not in v.cells:
                v.put(pad, s, ".")
                n += 1
                added += 1
                if n == want:
                    break
    return added


def ruleGhostNotes(g, R, info):
    v = g.copy()
    addGhosts(v, R, grid=gridOf(info))
    return v


def halvesTime(v, pad, s):
    """Whether a time keeper's hit survives halving: even steps in 4/4, beats and accents in 12/8."""
    if v.beat == 3:
        return s % 3 == 0 or VEL[v.at(pad, s)] >= 0.8
    return s % 2 == 0


def thinRow(v, pad, keep):
    for s in v.padSteps(pad):
        if not keep(s):
            v.remove(pad, s)


def gridOf(info):
    """The steps of a beat a negatively swung groove may use (see swingGrid), or None."""
    return info.get("grid")


def ruleBusy(g, R, info):
    """More hits: hats to sixteenths (or rolls), ghost strokes, extra kicks or a shaker part."""
    v = g.copy()
    target = g.hits() * 1.3
    grid = gridOf(info)
    ok = (lambda s: s % 4 in grid) if grid else (lambda s: True)
    live = bool(info.get("live"))

    def done():
        return v.hits() >= target

    # time keepers: eighths become sixteenths (in a swung groove: every beat gets its let)
    for p in sorted(g.pads() & R.shakers - {8}):
        steps = v.padSteps(p)
        for lo, hi in barRanges(v):
            inBar = [s for s in steps if lo <= s < hi]
            if inBar and all(s % 2 == 0 for s in inBar):
                for s in range(lo + 1, hi, 2):
                    if ok(s) and (p, s) not in v.cells and not any((q, s) in v.cells for q in R.opens):
                        v.put(p, s, ".")
    if done():
        return v
    addGhosts(v, R, grid=grid)
    if done():
        return v
    if R.drum:
        four = isFourOnFloor(g, R)
        bb = backbeatSteps(g, R)
        if not four:
            for lo, hi in barRanges(v):
                for o in (10, 7, 14, 11, 15):
                    s = lo + o
                    if ok(s) and s < hi and s not in bb and not any((k, s) in v.cells for k in R.kicks):
                        v.put(0, s, "o")
                        break
        if done():
            return v
        # rolls on the closed hat before the backbeats (drum machines; a live drummer adds a
        # shaker or tambourine instead)
        for lo, hi in barRanges(v):
            for o in (11, 15, 3, 7):
                s = lo + o
                if live:
                    break
                if not grid and s < hi and v.at(6, s) and not v.cells[(6, s)][1]:
                    v.cells[(6, s)] = (v.at(6, s), True)
        if done():
            return v
    # a shaker (or other free time keeper of the kit) in sixteenths
    free = [p for p in sorted(R.shakers) if p not in v.pads() and p not in R.opens and p not in R.rides]
    if free:
        p = free[-1] if R.drum else free[0]
        for s in range(v.steps):
            if not ok(s):
                continue
            if v.beat == 3:
                v.put(p, s, "x" if s % 3 == 0 else ".")
            else:
                v.put(p, s, "o" if s % 4 == 2 else "x" if s % 4 == 0 else ".")
    if done():
        return v
    # the lead drums double their strokes
    for (p, s), (m, d) in sorted(g.cells.items()):
        if p in R.kicks or p in R.time or p in R.keep:
            continue
        t = s + 1 if not grid else s + (3 if s % 4 == 0 else 1)
        if t < v.steps and ok(t) and not any(q == p for q in v.stepPads(t)):
            v.put(p, t, ".")
        if done():
            return v
    # the time keepers fill in their rests
    for p in sorted(g.pads() & R.time - R.keep):
        for s in list(range(0, v.steps, 2)) + list(range(1, v.steps, 2)):
            if ok(s) and (p, s) not in v.cells:
                v.put(p, s, ".")
                if done():
                    return v
    return v


def ruleSparse(g, R, info):
    """Fewer hits: no ghost strokes or rolls, the time part halved, the extra percussion gone."""
    v = g.copy()
    target = g.hits() * 0.7

    def done():
        return v.hits() <= target

    for (p, s), (m, d) in list(v.cells.items()):
        if p in R.keep:
            continue
        if m == "." and p not in R.kicks:
            v.remove(p, s)
        elif d:
            v.cells[(p, s)] = (m, False)
    if done():
        return v
    # time keepers: sixteenths become eighths, eighths become quarters (or stay off-beat)
    for p in sorted(v.pads() & R.time - R.keep):
        thinRow(v, p, lambda s: halvesTime(v, p, s))
    if done():
        return v
    extras = [p for p in sorted(v.pads()) if p not in R.kicks | R.backbeat | R.time | R.bass | R.keep
              and p != R.ghost]
    for p in extras[1:]:
        for s in v.padSteps(p):
            v.remove(p, s)
    if done():
        return v
    for p in sorted(v.pads() & R.time - R.keep):
        steps = v.padSteps(p)
        if any(s % v.beat == 0 for s in steps):
            thinRow(v, p, lambda s: s % v.beat == 0)
        else:
            thinRow(v, p, lambda s: s % 8 == 2 or s % 4 != 2)
    if done():
        return v
    for p in extras[:1]:
        thinRow(v, p, lambda s: VEL[v.at(p, s)] >= 0.8)
    if done():
        return v
    for (p, s), (m, d) in list(v.cells.items()):
        if p in R.kicks | R.bass and s % 4 != 0 and VEL[m] <= 0.6:
            v.remove(p, s)
    if done():
        return v
    if R.drum:
        # a heavy kick part: the feet keep the accents, the backbeat only two and four
        for (p, s), (m, d) in list(v.cells.items()):
            if p in R.kicks and s % 4 != 0 and VEL[m] <= 0.8:
                v.remove(p, s)
        if done():
            return v
        for (p, s), (m, d) in list(v.cells.items()):
            if p in R.backbeat and s % 16 not in (4, 12) and VEL[m] >= 0.6:
                v.remove(p, s)
        if done():
            return v
        for (p, s) in list(v.cells):
            if p in R.kicks and s % 8 != 0:
                v.remove(p, s)
        if done():
            return v
    # still dense (a roll pattern or a lead part): keep every other beat's lead strokes
    for p in sorted(v.pads() - R.kicks - R.backbeat - R.keep):
        thinRow(v, p, lambda s: (s // v.beat) % 2 == 0 or VEL[v.at(p, s)] >= 1.0)
        if done():
            return v
    return v


def introGroups(g, R):
    pads = g.pads()
    doubles = {p for (p, s), (m, d) in g.cells.items() if d}
    if R.drum:
        a = pads & (R.kicks | {6, 8} | R.rides)
        b = pads & (R.backbeat | {1})
        d = pads & (R.opens | R.cymbals | R.toms)
        c = pads - a - b - d
    else:
        a = pads & (R.time | R.keep)
        b = pads & R.bass - a
        lead = {p for p in R.fill if p not in R.bass}
        d = pads & lead - a - b
        c = pads - a - b - d
    groups = [x for x in (a, b, c, d) if x]
    return groups, doubles


def ruleIntro(g, R, info):
    """Builds up: the time keepers first, then the pulse, the backbeat, and the rest."""
    if g.steps <= 32:
        v = g.extended(64)
    else:
        v = g.copy()
    if v.steps == 64:
        sections = 4
    elif v.bar == 12:
        sections = 4
    else:
        sections = 3
    size = v.steps // sections
    groups, _ = introGroups(g, R)
    m = len(groups)
    if m < 2:
        raise GrooveError("an intro needs at least two parts")
    for k in range(sections):
        upto = -(-(k + 1) * m // sections)
        allowed = set().union(*groups[:upto])
        for (p, s) in list(v.cells):
            if k * size <= s < (k + 1) * size and p not in allowed:
                del v.cells[(p, s)]
    # no crash on the very first hit of an intro
    for p in R.cymbals:
        v.remove(p, 0)
    return v


def ruleBreak(g, R, info):
    """The kick drops out and the rest thins: no cymbals, toms, ghost strokes or rolls."""
    v = g.copy()
    for (p, s), (m, d) in list(v.cells.items()):
        if p in R.kicks or p in R.bass or p in R.cymbals or p in R.toms:
            v.remove(p, s)
        elif m == "." and p not in R.time:
            v.remove(p, s)
        elif d:
            v.cells[(p, s)] = (m, False)
    for p in sorted(v.pads() & R.time - R.keep):
        for lo, hi in barRanges(v):
            steps = [s for s in v.padSteps(p) if lo <= s < hi]
            if len(steps) * 2 > (hi - lo):
                for s in steps:
                    if not halvesTime(v, p, s):
                        v.remove(p, s)
    if v.hits() >= g.hits():
        # nothing left to drop: the time keepers fall back to the beats
        for p in sorted(v.pads() & R.time - R.keep):
            thinRow(v, p, lambda s: s % v.beat == 0)
    return v


FILL_TEMPLATES = {
    # rows by part: S snare, T1..T6 toms high to low, K kick; one mark per step of the fill
    "A": {"S": "xo------", "T1": "--xo----", "T3": "----xo--", "T6": "------xX", "K": "X---x---"},
    "B": {"S": "oxox----", "T1": "----x---", "T2": "-----x--", "T4": "------x-", "T6": "-------X",
          "K": "X-------"},
    "C": {"S": "x-xx----", "T2": "----xo--", "T5": "------xX", "K": "X---X---"},
    "D": {"S2": "oxxX----", "T1": "----x---", "T3": "-----x--", "T5": "------x-", "T6": "-------X",
          "K": "X-------"},
    "E": {"S": "xx--", "T1": "--x-", "T6": "---X", "K": "X---"},
    "F": {"S": "x---", "T1": "-x--", "T3": "--x-", "T6": "---X", "K": "X---"},
    "G": {"S": "xo----", "T1": "--x---", "T3": "---x--", "T5": "----x-", "T6": "-----X", "K": "X-----"},
    "H": {"S": "x-x-x-x-", "T1": "-o------", "T3": "---o----", "T5": "-----o--", "T6": "-------X",
          "K": "X---X---"},
    # swung: eighths on the beat and the triplet let (odd steps that the jazz swing pulls back),
    # ending on two toms together
    "J": {"S": "X--x----", "T1": "----x---", "T4": "-------X", "T6": "-------X", "K": "x-------"},
}


def fillPad(R, part):
    if part in ("S", "S2"):
        return R.fill[0]
    i = int(part[1])
    if R.drum:
        return TOMS_HIGH_TO_LOW[i - 1]
    n = len(R.fill)
    index = {1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: n - 1}[i]
    return R.fill[min(n - 1, index)]


def ruleFill(g, R, info):
    """The end of the pattern becomes a run on the snare and down the toms (in a percussion
    section: over its fill drums), with more snare and tom hits in the last half bar than the
    Main has there: where the style's run has too few, the run fills its gaps, then rolls
    (drums) or the section joins in unison (percussion, and the swung grid, which has no room
    for rolls), then the other."""
    v = g.copy()
    template = FILL_TEMPLATES[info.get("fill", "A")]
    length = len(next(iter(template.values())))
    lo = v.steps - length
    grid = gridOf(info)
    ok = (lambda s: s % 4 in grid) if grid else (lambda s: True)
    # a drummer's feet go on under the fill (kick on the beats, the hat pedal); in a percussion
    # section the time keepers play on while the drummers take the fill
    for (p, s) in list(v.cells):
        if s < lo or p in R.keep:
            continue
        if R.drum:
            stays = (p in R.kicks and (s - lo) % v.beat == 0) or p == 8
        else:
            stays = p in R.time and p not in R.fill
        if not stays:
            del v.cells[(p, s)]
    run = []  # the run's notes (step, pad) in time order
    for part, marks in template.items():
        if part == "K":
            if not R.drum:
                continue
            for i, m in enumerate(marks):
                if m != "-" and not any((k, lo + i) in v.cells for k in R.kicks):
                    v.put(0, lo + i, m)
            continue
        pad = fillPad(R, part)
        for i, m in enumerate(marks):
            if m != "-":
                v.put(pad, lo + i, m, part == "S2")
                run.append((lo + i, pad))
    run.sort()
    need = max(4, fillHits(g, R) + 1)
    # counted after the half bar's downbeat, which the feel may play a little early
    half = halfBar(v)
    enough = lambda: hitsWhere(v, lambda p, s, m: s > half and p in R.fillDrums) >= need

    def gaps():
        for s in range(lo, v.steps):
            if ok(s) and not any((p, s) in v.cells for p in R.fillDrums):
                at = [p for t, p in run if t <= s] or [run[0][1]]
                v.put(at[-1], s, "o")
                run.append((s, at[-1]))
                run.sort()
                if enough():
                    return

    def rolls():
        if grid:
            return  # a roll's second stroke would ignore the swing
        for s, p in list(run):
            if enough():
                return
            v.cells[(p, s)] = (v.at(p, s), True)

    def unisons():
        lowTom = next((t for t in reversed(TOMS_HIGH_TO_LOW) if t in R.present), None)
        for s, p in reversed(list(run)):
            if enough():
                return
            if R.drum:
                partner = R.fill[0] if p != R.fill[0] or lowTom is None else lowTom
            else:
                i = R.fill.index(p)
                partner = R.fill[i + 1] if i + 1 < len(R.fill) else R.fill[i - 1]
            # a drummer has two hands for the drums (the feet keep the kick and the pedal)
            hands = sum(1 for q in R.fillDrums if (q, s) in v.cells)
            if (partner, s) not in v.cells and (not R.drum or hands < 2):
                v.put(partner, s, v.at(p, s))

    for step in ((gaps, rolls, unisons) if R.drum else (gaps, unisons, rolls)):
        if not enough():
            step()
    if not enough():
        raise GrooveError("a run of %d snare and tom hits cannot top the Main's %d"
                          % (fillHits(v, R), need - 1))
    return v


def ruleCrashIn(g, R, info):
    """Crash and kick together on the first step; the hand leaves the hat for it."""
    v = g.copy()
    for p in R.handHats | R.ridePads:
        v.remove(p, 0)
    v.put(13, 0, "X")
    v.put(0, 0, "X")
    return v


def ruleHalfTime(g, R, info):
    """The backbeat moves to beat three of every bar."""
    v = g.copy()
    pad = mainBackbeatPad(g, R)
    if pad is None:
        raise GrooveError("no backbeat to move")
    four = isFourOnFloor(g, R)
    for lo, hi in barRanges(v):
        for (p, s) in list(v.cells):
            if lo <= s < hi and p in R.backbeat and (s - lo) in (4, 12) and VEL[v.at(p, s)] >= 0.6:
                if (p, s - 1) in v.cells and (p, s + 1) in v.cells:
                    v.cells[(p, s)] = (".", v.cells[(p, s)][1])  # a running part keeps running
                else:
                    v.remove(p, s)
            if lo <= s < hi and p in R.kicks and (s - lo) == 8:
                v.remove(p, s)
            if four and lo <= s < hi and p in R.kicks and (s - lo) in (4, 12):
                v.remove(p, s)
        if lo + 8 < hi:
            for p in R.backbeat:
                v.remove(p, lo + 8)
            v.put(pad, lo + 8, "X")
            if four:
                v.put(0, lo + 10, "x")
    return v


def usesLets(g):
    return any(s % 4 == 3 for (_, s) in g.cells)


def swingGrid(v, main):
    """Puts the hits a rule added onto the grid of a negatively swung groove, without rolls:
    a swung groove plays the beat and the let (step 3 of each beat, pulled back onto the last
    triplet), a straight one stays on the even steps, where that swing changes nothing."""
    allowed = (0, 3) if usesLets(main) else (0, 2)
    for (p, s), (m, d) in sorted(v.cells.items()):
        if main.cells.get((p, s)) == (m, d):
            continue
        if d:
            v.cells[(p, s)] = (m, False)
        if s % 4 not in allowed and (p, s) not in main.cells:
            del v.cells[(p, s)]
            t = max(a for a in allowed if a <= s % 4) + s - s % 4 if s % 4 != 2 else s + 1
            if t < v.steps and (p, t) not in v.cells:
                v.cells[(p, t)] = (m, False)
    return v


def ruleTight(g, R, info):
    return g.copy()


def ruleLoose(g, R, info):
    return g.copy()


def ruleOpenHats(g, R, info):
    """More open hats: the closed hat opens on the off-beats, the and of four first."""
    v = g.copy()
    for lo, hi in barRanges(v):
        n = 0
        for o in (14, 6, 10, 2):
            s = lo + o
            if s >= hi:
                continue
            if any((p, s) in v.cells for p in R.opens):
                continue
            m = v.at(6, s)
            if m and not v.cells[(6, s)][1]:
                v.remove(6, s)
                v.put(10, s, "x" if VEL[m] <= 0.8 else "X")
                n += 1
                if n == 2:
                    break
        if n == 0 and lo + 14 < hi and not any((p, lo + 14) in v.cells for p in R.opens):
            v.remove(6, lo + 14)
            v.put(10, lo + 14, "o")
    return v


def ruleRide(g, R, info):
    """The hat part moves to the ride; open hats become ride-bell accents; the foot keeps the time."""
    v = g.copy()
    for (p, s), (m, d) in sorted(g.cells.items()):
        if p in R.hats:
            v.remove(p, s)
            if v.at(15, s) is None or VEL[m] > VEL[v.at(15, s)]:
                v.put(15, s, m)
        elif p in R.opens:
            v.remove(p, s)
            if R.rideBell is not None:
                v.put(R.rideBell, s, "x")
            else:
                v.put(15, s, "X")
    if info.get("acoustic") and 8 not in g.pads():
        for lo, hi in barRanges(v):
            for o in (4, 12):
                if lo + o < hi:
                    v.put(8, lo + o, "o")
    return v


def ruleSyncopated(g, R, info):
    """Accents move off the beat: the time part and the snares' off-beat strokes lean on the
    ands, the kick anticipates."""
    v = g.copy()
    beat = v.beat
    # the off-beat: the and, the last pulse of a 12/8 beat, or the let of a swung beat
    swungLets = float(info["swing"]) < 0 and any(s % 4 == 3 for (_, s) in g.cells)
    off = 3 if swungLets else 2 if beat == 3 else beat // 2
    for (p, s), (m, d) in list(v.cells.items()):
        if p in R.kicks or p in R.bass or p in R.keep:
            continue
        if s % beat == 0 and VEL[m] >= 0.8:
            if p not in R.backbeat:  # the backbeat keeps its weight on two and four
                v.cells[(p, s)] = ("o", d)
        elif s % beat == off and VEL[m] >= 0.6:
            v.cells[(p, s)] = ("X", d)
    if R.drum and not isFourOnFloor(g, R):
        bb = backbeatSteps(g, R)
        for lo, hi in barRanges(v):
            for k in sorted(R.kicks):
                if (k, lo + 8) in v.cells and (k, lo + 10) not in v.cells and lo + 10 not in bb:
                    v.cells[(k, lo + 10)] = v.cells.pop((k, lo + 8))
        last = v.steps - 2
        if last not in bb and not any((k, last) in v.cells for k in R.kicks):
            v.put(0, last, "X")  # the push into the next bar, accented
    return v


def ruleAccents(g, R, info):
    """Wider contrast: each part's accents at full strength, the strokes between them softer.
    A part played at one level takes its accents from the beat: on the beats and off them, the
    beats lead; a pulse on every beat leads on the strong beats, a sparser one on the one of
    the bar, a backbeat on every stroke. A part that has ghost strokes keeps its middle
    strokes, which already stand above them; only its accents rise."""
    v = g.copy()
    for pad in sorted(g.pads()):
        row = {s: c for (p, s), c in g.cells.items() if p == pad}
        top = max(LEVELS.index(m) for m, _ in row.values())
        if top == 0 or pad in R.keep:
            continue  # a part of ghost strokes only, or the timeline, stays as it is
        loud = {s: m for s, (m, _) in row.items() if m != "."}
        ghosts = len(loud) < len(row)
        even = len(set(loud.values())) == 1 and len(loud) > 2
        if even and not any(s % v.beat == 0 for s in loud):
            continue  # an even part off the beat (an off-beat hat) has no accents of its own
        onBeats = all(s % v.beat == 0 for s in loud)
        if even and onBeats:
            steps = sorted(loud)
            if min(b - a for a, b in zip(steps, steps[1:])) == v.beat:
                lead = lambda s: s % (2 * v.beat) == 0  # a pulse on every beat: the strong beats
            elif any(s % v.bar == 0 for s in steps):
                lead = lambda s: s % v.bar == 0  # a sparser part with the one: the one leads
            else:
                lead = lambda s: True  # a backbeat: every stroke is an accent
        for s, (m, d) in row.items():
            if m == ".":
                new = m
            elif even and onBeats:
                new = "X" if lead(s) else m if ghosts else softer(m)
            elif even:
                new = "X" if s % v.beat == 0 else softer(m, 2 if s % 2 else 1)
            elif LEVELS.index(m) == top:
                new = "X"
            else:
                new = m if ghosts else softer(m)
            v.cells[(pad, s)] = (new, d)
    return v


RULES = {
    "Variation": ruleVariation, "Busy": ruleBusy, "Intro": ruleIntro, "Break": ruleBreak,
    "Fill": ruleFill, "Crash in": ruleCrashIn, "Half time": ruleHalfTime, "Tight": ruleTight,
    "Loose": ruleLoose, "Ghost notes": ruleGhostNotes, "Sparse": ruleSparse, "Open hats": ruleOpenHats,
    "Ride": ruleRide, "Syncopated": ruleSyncopated, "Accents": ruleAccents,
}


# ----------------------------------------------------------------------------------------------
# Checks of what each variation promises. tests/groove/library_variation_test.cpp checks the
# generated table by the same definitions:
#   hit           one per mark; a mark on a double row (a roll) is two hits
#   quiet         below velocity 0.5: the "." mark (0.35); "o" (0.6) is a normal stroke
#   accent        a hit at full velocity, the "X" mark
#   on the beat   a step that starts a beat: every fourth step, every third in 12/8
#   last half bar the last 8 steps of the pattern (the last 6 in 12/8)
#   snare and tom hits  in a drum kit, hits on its snares and toms (categories snare and tom);
#                 in a percussion kit, hits on the drums its section fills on (Roles.fill)
#   hat part      the hand's hi-hats, closed and open: pads of category hat or ohat named
#                 "... Hat ...", except the foot's hat (pad 8)
#   ride          pads of category ride, and pads named "Ride ..." (a ride bell)
#   crash         pad 13, the crash of every drum kit
#   velocity contrast of a part (one pad): how far its strokes spread around their mean level,
#                 the standard deviation of its marks' velocities; 0 for a part played at one
#                 level, 0.325 for half accents and half ghost strokes. Of a groove: the mean
#                 over its parts of two hits or more.

QUIET = 0.5


def hitsWhere(g, keep):
    return sum(2 if d else 1 for (p, s), (m, d) in g.cells.items() if keep(p, s, m))


def halfBar(g):
    return g.steps - g.bar // 2


def fillHits(g, R):
    """Snare and tom hits in the last half bar."""
    lo = halfBar(g)
    return hitsWhere(g, lambda p, s, m: s >= lo and p in R.fillDrums)


def partContrast(g, pad):
    v = [VEL[m] for (p, s), (m, _) in g.cells.items() if p == pad]
    mean = sum(v) / len(v)
    return (sum((x - mean) ** 2 for x in v) / len(v)) ** 0.5


def parts(g):
    """The pads that play two hits or more (written marks)."""
    n = {}
    for (p, s) in g.cells:
        n[p] = n.get(p, 0) + 1
    return sorted(p for p in n if n[p] >= 2)


def contrast(g):
    ps = parts(g)
    return sum(partContrast(g, p) for p in ps) / len(ps) if ps else 0.0


def spread(g):
    """The standard deviation of all the groove's marks' velocities, every part together."""
    v = [VEL[m] for (m, _) in g.cells.values()]
    mean = sum(v) / len(v)
    return (sum((x - mean) ** 2 for x in v) / len(v)) ** 0.5


def offbeatAccents(g):
    return sum(1 for (p, s), (m, _) in g.cells.items() if m == "X" and s % g.beat != 0)


def offbeatAccentShare(g):
    """The share of accents that fall off the beat."""
    acc = sum(1 for (p, s), (m, _) in g.cells.items() if m == "X")
    return offbeatAccents(g) / acc if acc else 0.0


def sameCells(a, b, keep):
    return ({k: c for k, c in a.cells.items() if keep(*k)} == {k: c for k, c in b.cells.items() if keep(*k)})


def checkVariation(name, main, v, R, mainFeel, feel):
    """What the variation's name promises, checked against its family's Main; a problem or None."""
    n, nv = main.hits(), v.hits()
    if name in ("Tight", "Loose"):
        if v.rowText() != main.rowText():
            return "rows differ from the Main"
        if name == "Tight" and feel != 0:
            return "feel is not 0"
        if name == "Loose" and not (1.0 <= feel <= 1.6 and feel > mainFeel):
            return "feel %.2f, not 1 to 1.6 and above the Main's" % feel
        return None
    if name == "Variation":
        # another take of the same groove: the same density, the opening half bar as written
        if v.rowText() == main.rowText():
            return "plays the Main unchanged"
        if not (0.8 * n <= nv <= 1.25 * n):
            return "%d hits against the Main's %d (not within 0.8 to 1.25 times)" % (nv, n)
        if not sameCells(v, main, lambda p, s: s < v.bar // 2):
            return "the first half bar differs from the Main"
    elif name == "Busy":
        if nv < 1.25 * n:
            return "%d hits against the Main's %d (fewer than 1.25 times)" % (nv, n)
        lost = sorted(k for k in main.cells if k not in v.cells)
        if lost:
            return "drops the Main's pad %d step %d" % lost[0]
    elif name == "Sparse":
        if not (0 < nv <= 0.75 * n):
            return "%d hits against the Main's %d (more than 0.75 times)" % (nv, n)
        for (p, s), (m, d) in sorted(v.cells.items()):
            c = main.cells.get((p, s))
            if c is None or VEL[m] > VEL[c[0]] or (d and not c[1]):
                return "pad %d step %d is no hit of the Main" % (p, s)
    elif name == "Intro":
        # the Main's own hits, built up bar by bar: fewer parts at first, every part that has come
        # in plays on, and the last bar is the Main's in full
        full = main.extended(v.steps)
        if any(full.cells.get(k) != c for k, c in v.cells.items()):
            return "plays hits the Main does not"
        spans = barRanges(v)
        inBar = lambda g, lo, hi: {p for (p, s) in g.cells if lo <= s < hi}
        first = inBar(v, *spans[0])
        if not first or len(first) >= len(inBar(full, *spans[0])):
            return "starts with %d of the Main's %d parts" % (len(first), len(inBar(full, *spans[0])))
        entered = set(first)
        for lo, hi in spans[1:]:
            for (p, s) in full.cells:
                if lo <= s < hi and p in entered and (p, s) not in v.cells:
                    return "pad %d drops out again at step %d" % (p, s)
            entered |= inBar(v, lo, hi)
        if not sameCells(v, full, lambda p, s: s >= spans[-1][0]):
            return "the last bar is not the Main's"
    elif name == "Break":
        if any(p in R.kicks or p in R.bass for p in v.pads()):
            return "the kick (or the low drums) still plays"
        if not (0 < nv < n):
            return "%d hits against the Main's %d" % (nv, n)
    elif name == "Fill":
        f, fm = fillHits(v, R), fillHits(main, R)
        if f < 4 or f <= fm:
            return "%d snare and tom hits in the last half bar, the Main %d" % (f, fm)
        if not sameCells(v, main, lambda p, s: s < halfBar(v)):
            return "changes the pattern before the last half bar"
        last = [(p, s) for (p, s) in v.cells if s >= v.steps - v.beat and p in R.fillDrums]
        if len({p for p, _ in last}) < 2:
            return "the run does not move across the drums in the last beat"
        tail = {p for (p, s) in v.cells if s >= halfBar(v) and p in R.fillDrums}
        if R.drum and not (tail & R.snares and tail & R.toms):
            return "the fill is not on the snare and the toms"
    elif name == "Crash in":
        if not (v.at(13, 0) == "X" and any((k, 0) in v.cells for k in R.kicks)):
            return "no crash and kick on step 0"
        if any((p, 0) in v.cells for p in R.handHats | R.ridePads):
            return "the hand stays on the hats or the ride on step 0"
        if not sameCells(v, main, lambda p, s: s != 0):
            return "changed beyond step 0"
    elif name == "Half time":
        bb = lambda g, offsets: {s for (p, s), (m, _) in g.cells.items()
                                 if p in R.backbeat and VEL[m] >= 0.8 and s % 16 in offsets}
        if not bb(main, (4, 12)):
            return "the Main has no backbeat on two and four"
        if bb(v, (4, 12)):
            return "the backbeat still plays on two or four"
        if len(bb(v, (8,))) < len(barRanges(v)):
            return "the backbeat is not on three in every bar"
    elif name == "Ghost notes":
        lost = sorted(k for k, c in main.cells.items() if v.cells.get(k) != c)
        if lost:
            return "changes the Main's pad %d step %d" % lost[0]
        added = {k: c for k, c in v.cells.items() if k not in main.cells}
        for (p, s), (m, d) in sorted(added.items()):
            if p != R.ghost or VEL[m] >= QUIET or d:
                return "pad %d step %d is no quiet stroke on the ghost pad %d" % (p, s, R.ghost)
            if any((q, s) in main.cells for q in R.backbeat | {R.ghost}):
                return "a ghost stroke on step %d, where a snare already plays" % s
        if len(added) < len(barRanges(v)):
            return "%d ghost strokes added in %d bars" % (len(added), len(barRanges(v)))
    elif name == "Open hats":
        o = lambda g: hitsWhere(g, lambda p, s, m: p in R.opens)
        if o(v) <= o(main):
            return "%d open hats, the Main %d" % (o(v), o(main))
        for (p, s) in v.cells:
            if p in R.opens and (p, s) not in main.cells and s % v.beat == 0:
                return "an open hat added on the beat at step %d" % s
            if p in R.opens and (p, s) not in main.cells and (6, s) in v.cells:
                return "an open hat added where the closed hat still plays, at step %d" % s
        if not sameCells(v, main, lambda p, s: p not in R.handHats):
            return "changes more than the hats"
    elif name == "Ride":
        hats = {s for (p, s) in main.cells if p in R.handHats}
        if not hats:
            return "the Main has no hat part"
        if v.pads() & R.handHats:
            return "the hat still plays"
        rides = {s for (p, s) in v.cells if p in R.ridePads}
        if not hats <= rides:
            return "the ride does not play the hat part's step %d" % min(hats - rides)
        if not sameCells(v, main, lambda p, s: p not in R.handHats | R.ridePads | {8}):
            return "changes more than the hats, the ride and the foot"
    elif name == "Syncopated":
        if offbeatAccents(v) <= offbeatAccents(main) or offbeatAccentShare(v) < offbeatAccentShare(main) + 0.1:
            return "accents off the beat: %.2f of them, the Main %.2f" % (
                offbeatAccentShare(v), offbeatAccentShare(main))
    elif name == "Accents":
        if {k: c[1] for k, c in v.cells.items()} != {k: c[1] for k, c in main.cells.items()}:
            return "plays other hits than the Main"
        for p in parts(main):
            if partContrast(v, p) < partContrast(main, p) - 1e-9:
                return "pad %d's contrast narrows from %.2f to %.2f" % (p, partContrast(main, p), partContrast(v, p))
        if contrast(v) < contrast(main) + 0.03:
            return "velocity contrast %.3f, the Main %.3f" % (contrast(v), contrast(main))
        if spread(v) <= spread(main):
            return "the groove's velocity spread %.3f, the Main %.3f" % (spread(v), spread(main))
    return None


# ----------------------------------------------------------------------------------------------
# Style files

HEADER = re.compile(r'^groove\s+(\d+)\s+"([^"]+)"(.*)$')
ROW = re.compile(r'^(\d+)\s*:\s*(.*)$')


class Base:
    def __init__(self, style, slot, name):
        self.style, self.slot, self.name = style, slot, name
        self.attrs = {}
        self.marks = []
        self.rows = []       # (number, marks) in written order
        self.overrides = {}  # variation name -> rows
        self.line = 0


def parseRowMarks(text, steps, where):
    marks = re.sub(r"[\s|]", "", text)
    if not marks or steps % len(marks) != 0:
        raise GrooveError("%s: a row of %d marks does not fit %d steps" % (where, len(marks), steps))
    bad = set(marks) - set("Xxo.-")
    if bad:
        raise GrooveError("%s: unknown marks %s" % (where, "".join(sorted(bad))))
    return marks * (steps // len(marks))


def readStyleFile(path):
    bases = []
    defaults = None
    styleIndex = None
    current = None
    target = None
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            where = "%s:%d" % (os.path.basename(path), number)
            if not line.strip():
                continue
            s = line.strip()
            if s.startswith("style "):
                parts = s.split()
                styleIndex = int(parts[1])
                defaults = {}
                for tok in parts[2:]:
                    if "=" in tok:
                        k, val = tok.split("=", 1)
                        defaults[k] = val
                continue
            m = HEADER.match(s)
            if m:
                if styleIndex is None:
                    raise GrooveError("%s: groove before style line" % where)
                current = Base(styleIndex, int(m.group(1)), m.group(2))
                current.line = number
                current.attrs = dict(defaults)
                for tok in m.group(3).split():
                    if "=" in tok:
                        k, val = tok.split("=", 1)
                        current.attrs[k] = val
                    elif tok[0] in "+-":
                        current.marks.append(tok)
                    elif tok == "single":
                        current.attrs["single"] = "1"
                    else:
                        raise GrooveError("%s: unknown word %s" % (where, tok))
                target = current.rows
                bases.append(current)
                continue
            if s.startswith("@"):
                if current is None:
                    raise GrooveError("%s: override outside a groove" % where)
                target = current.overrides.setdefault(s[1:].strip(), [])
                continue
            m = ROW.match(s)
            if m and current is not None:
                target.append((int(m.group(1)), m.group(2), where))
                continue
            raise GrooveError("%s: cannot read %r" % (where, s))
    return styleIndex, bases


def buildGroove(base, rows, steps, R, kitName):
    g = Groove(steps, int(base.attrs.get("bar", 16)), int(base.attrs.get("beat", 4)))
    seen = set()
    for n, text, where in rows:
        if n in seen:
            raise GrooveError("%s: row %d twice" % (where, n))
        seen.add(n)
        pad, double = n % 100, n >= 100
        if n >= 200 or pad not in R.present:
            raise GrooveError("%s: pad %d is not in the %s kit's pads 0..29" % (where, pad, kitName))
        for s, m in enumerate(parseRowMarks(text, steps, where)):
            if m != "-":
                if (pad, s) in g.cells:
                    raise GrooveError("%s: pad %d step %d written twice" % (where, pad, s))
                g.cells[(pad, s)] = (m, double)
    return g


def applyOverride(v, rows, base, R, kitName):
    over = buildGroove(base, rows, v.steps, R, kitName)
    for n, _, _ in rows:
        pad = n % 100
        for s in v.padSteps(pad):
            v.remove(pad, s)
    for k, c in over.cells.items():
        v.cells[k] = c
    return v


# ----------------------------------------------------------------------------------------------
# The library

def readLibrary():
    slots = {}
    with open(os.path.join(HERE, "library.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            style, slot, name, kind = line.split("|")
            slots[(int(style), int(slot))] = (name, kind == "single")
    return slots


def readMembers():
    """Each family's optional variations, from members.txt: family name -> set of variation names."""
    members = {}
    with open(os.path.join(HERE, "members.txt")) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, shorts = line.split("|")
            names = set()
            for short in shorts.split():
                if short not in OPTIONAL:
                    raise GrooveError("members.txt:%d: unknown variation %s" % (number, short))
                names.add(OPTIONAL[short][0])
            if name in members:
                raise GrooveError("members.txt:%d: %s twice" % (number, name))
            members[name] = names
    return members


def number(value):
    if value == int(value):
        return str(int(value))
    return ("%.4f" % value).rstrip("0") + "f"


def makeVariation(vname, main, R, info, b, kitName, swing, feel):
    """Builds one variation and checks it; returns (groove, feel, problem)."""
    info = dict(info)
    info["grid"] = ((0, 3) if usesLets(main) else (0, 2)) if swing < 0 else None
    try:
        v = RULES[vname](main, R, info)
    except GrooveError as e:
        return None, feel, str(e)
    if swing < 0:
        v = swingGrid(v, main)
    if vname in b.overrides:
        v = applyOverride(v, b.overrides[vname], b, R, kitName)
    vfeel = feel
    if vname == "Tight":
        vfeel = 0.0
    elif vname == "Loose":
        vfeel = min(1.6, round(feel + 1.0, 2))
    problem = checkVariation(vname, main, v, R, feel, vfeel)
    for (p, s) in v.cells:
        if p not in R.present or s >= v.steps:
            problem = "pad %s step %s outside the kit or the pattern" % (p, s)
    return v, vfeel, problem


def build(report=False):
    kits = readKits()
    slots = readLibrary()
    bases = {}
    styleDir = os.path.join(HERE, "styles")
    for fname in sorted(os.listdir(styleDir)):
        if not fname.endswith(".txt"):
            continue
        style, items = readStyleFile(os.path.join(styleDir, fname))
        for b in items:
            key = (b.style, b.slot)
            if key in bases:
                raise GrooveError("%s: slot %d of style %d written twice" % (fname, b.slot, b.style))
            bases[key] = b
    missing = sorted(set(slots) - set(bases))
    extra = sorted(set(bases) - set(slots))
    if extra:
        raise GrooveError("grooves for unknown slots: %s" % extra)

    failures = []
    families = []  # every family with its Main and its variations
    mains = {}
    members = readMembers()
    for key in sorted(slots):
        if key not in bases:
            continue
        name, single = slots[key]
        b = bases[key]
        if b.name != name:
            raise GrooveError("style %d slot %d is %r, not %r" % (key[0], key[1], b.name, name))
        if bool(b.attrs.get("single")) != single:
            raise GrooveError("%s: single/family mark is wrong" % name)
        style = key[0]
        R = Roles(style, kits[style])
        kitName = kits[style]["name"]
        steps = int(b.attrs["steps"])
        if steps not in (16, 32, 48, 64):
            raise GrooveError("%s: %d steps" % (name, steps))
        tempo, swing, feel = float(b.attrs["tempo"]), float(b.attrs["swing"]), float(b.attrs["feel"])
        if not (0 <= swing <= 0.33 or (style == 21 and swing == -0.3333)):
            raise GrooveError("%s: swing %g" % (name, swing))
        if not (0 <= feel <= 1.0):
            raise GrooveError("%s: feel %g" % (name, feel))
        main = buildGroove(b, b.rows, steps, R, kitName)
        if not main.cells:
            raise GrooveError("%s has no hits" % name)
        if swing < 0:
            quarters = {s % 4 for (_, s) in main.cells}
            if 1 in quarters or {2, 3} <= quarters:
                raise GrooveError("%s: a swung groove plays on the beat and the let only, a straight "
                                  "one on even steps" % name)
        base = style * 16 + key[1]
        mains[key] = (base, style, -1 if single else base, name, "" if single else "Main", tempo, swing,
                      feel, steps, main.rowText())
        if single:
            if b.overrides:
                raise GrooveError("%s: a single groove has no variations" % name)
            if name in members:
                raise GrooveError("members.txt: %s is a single groove" % name)
            continue
        if name not in members:
            raise GrooveError("members.txt does not list the family %s" % name)
        optional = members[name]
        for mark in b.marks:
            short = mark[1:]
            if short not in OPTIONAL:
                raise GrooveError("%s: unknown variation mark %s" % (name, mark))
            if (mark[0] == "+") != (OPTIONAL[short][0] in optional):
                failures.append("%s: the style file's %s disagrees with members.txt" % (name, mark))
        if not R.drum:
            for vname in optional & {"Crash in", "Ride", "Open hats", "Half time"}:
                failures.append("%s %s: a drum kit's variation in a percussion style" % (name, vname))
        made = {}
        for vname in MANDATORY + [n for n, _, _ in VARIATIONS if n in optional]:
            v, vfeel, problem = makeVariation(vname, main, R, dict(b.attrs), b, kitName, swing, feel)
            if problem:
                failures.append("%s %s: %s" % (name, vname, problem))
            made[vname] = (v, vfeel)
        for vname in b.overrides:
            if vname not in made:
                failures.append("%s: override of %r, which it does not have" % (name, vname))
        families.append(dict(key=key, name=name, base=base, style=style, made=made, tempo=tempo,
                             swing=swing))
    for name in sorted(set(members) - {f["name"] for f in families}):
        if not missing:
            failures.append("members.txt lists %s, which is no family of the library" % name)

    records = []
    counts = {name: 0 for name, _, _ in VARIATIONS}
    byKey = {f["key"]: f for f in families}
    for key in sorted(mains):
        records.append(mains[key])
        f = byKey.get(key)
        if not f:
            continue
        base = f["base"]
        for vname, kind, k in VARIATIONS:
            if vname not in f["made"]:
                continue
            v, vfeel = f["made"][vname]
            if v is None:
                continue
            vid = 4096 + base * 8 + k if kind == "v" else 16384 + base * 16 + k
            records.append((vid, f["style"], base, f["name"] + " " + vname, vname, f["tempo"], f["swing"],
                            vfeel, v.steps, v.rowText()))
            counts[vname] += 1

    if report:
        for f in families:
            opts = sorted(SHORT[n] for n in f["made"] if n in SHORT)
            print("%-34s %s" % (f["name"], " ".join(opts)))
        for short, (vname, want) in OPTIONAL.items():
            print("%-12s %4d of %4d" % (vname, counts[vname], want))
        print("records %d of %d, missing slots %d" % (len(records), TOTAL_RECORDS, len(missing)))
    problems = list(failures)
    if missing:
        problems.append("missing grooves: %s" % ", ".join(slots[k][0] for k in missing))
    else:
        for short, (vname, want) in OPTIONAL.items():
            if counts[vname] != want:
                problems.append("%s: %d families, the library has %d" % (vname, counts[vname], want))
        if len(records) != TOTAL_RECORDS:
            problems.append("%d records, the library has %d" % (len(records), TOTAL_RECORDS))
    house = [r for r in records if r[0] == 0]
    if house and (house[0][9] != HOUSE_MAIN_ROWS or house[0][5:9] != (124, 0.1, 0.25, 32)):
        problems.append("House Main is not the library's House Main")
    return records, problems


def render(records):
    out = ["// The built-in groove library. Generated by tools/grooves; do not edit by hand.",
           '#include "groove/pattern.h"', "", "namespace qv {", "",
           "const GrooveRecord kFactoryGrooves[] = {"]
    for (gid, style, family, name, var, tempo, swing, feel, steps, rows) in records:
        out.append('    {%d, %d, %d, 0, "%s", "%s", %s, %s, %s, %d,' % (
            gid, style, family, name, var, number(tempo), number(swing), number(feel), steps))
        parts = rows.split(";")
        lines, cur = [], ""
        for i, p in enumerate(parts):
            piece = p + (";" if i + 1 < len(parts) else "")
            if cur and len(cur) + len(piece) > 96:
                lines.append(cur)
                cur = ""
            cur += piece
        lines.append(cur)
        out.append("     " + " ".join('"%s"' % l for l in lines[:1]))
        for l in lines[1:]:
            out.append('     "%s"' % l)
        out[-1] += "},"
    out += ["};", "const int kFactoryGrooveCount = static_cast<int>(sizeof kFactoryGrooves / sizeof kFactoryGrooves[0]);",
            "", "}  // namespace qv", ""]
    return "\n".join(out)


def main(argv):
    check = "--check" in argv
    report = "--report" in argv
    try:
        records, problems = build(report)
    except GrooveError as e:
        print("generate.py: %s" % e, file=sys.stderr)
        return 2
    if problems:
        for p in problems:
            print("generate.py: %s" % p, file=sys.stderr)
        return 2
    text = render(records)
    if check:
        try:
            with open(OUTPUT) as f:
                committed = f.read()
        except OSError:
            committed = ""
        if committed != text:
            print("generate.py: groove/factory_grooves.cpp differs from the generator's output; "
                  "run tools/grooves/generate.py", file=sys.stderr)
            return 1
        print("groove/factory_grooves.cpp matches the generator (%d records)" % len(records))
        return 0
    with open(OUTPUT, "w") as f:
        f.write(text)
    print("wrote %s (%d records)" % (os.path.relpath(OUTPUT, ROOT), len(records)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

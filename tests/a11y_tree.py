#!/usr/bin/python3
"""Reads the panel's windows through the accessibility bus (AT-SPI), as a
screen reader does, and checks what it finds.

  a11y_tree.py dialog        the port dialog's fields
  a11y_tree.py main          names and roles in the main window, the sliders'
                             set-points with units
  a11y_tree.py output on|off the output indicator's state, and the output
                             buttons' description
  a11y_tree.py sequence      the Sequence window: frame, names, label relations
  a11y_tree.py status        the Sequence window's status line has news
  a11y_tree.py curve         the I-V curve window: frame, names, the plan on
                             the progress bar, the table's headers spelled out
  a11y_tree.py frames NAME...  the panels running side by side (each its own
                             application on the bus) show windows of these names
Exits 0 when the check holds (retrying for a few seconds), 1 otherwise. A walk
of the tree that takes longer than WALK_LIMIT seconds fails as well.
"""
import re
import sys
import time

WALK_LIMIT = 60  # seconds for one walk of one window while connected

import pyatspi


def panel():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and "korad" in (app.name or "").lower():
            return app
    return None


class Node:
    """One object of the tree, its name, role and description read once: every
    question is a round trip to the panel, which answers between its polls."""

    def __init__(self, acc):
        self.acc = acc
        self.name = acc.name
        self.role = acc.getRoleName()
        self.description = acc.description

    def getRoleName(self):
        return self.role

    def getRelationSet(self):
        return self.acc.getRelationSet()

    def queryValue(self):
        return self.acc.queryValue()


def walk(acc, depth=0):
    if acc is None or depth > 30:
        return
    node = Node(acc)
    yield node
    if node.role in ("list", "text", "push button", "label", "slider", "table", "combo box",
                     "spin button", "progress bar", "status bar", "chart", "check box"):
        return  # nothing below these that the checks need (a table's cells come on demand)
    for i in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(i), depth + 1)


def nodes(title=None):
    """The tree of the application, or only of its window with that title."""
    app = panel()
    if app is None:
        return []
    if title is None:
        return list(walk(app))
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == title:
            return list(walk(window))
    return []


def headers(node):
    """A table's column headers, as a screen reader reads them: its first
    children (also while it has no rows)."""
    found = []
    for i in range(min(node.acc.childCount, 12)):
        child = node.acc.getChildAtIndex(i)
        if child is not None and "header" in child.getRoleName():
            found.append(child.name)
    return found


def value(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


def labels(node):
    """The names of what labels node: on this desktop a field's name is its
    text, and its label comes as a labelled-by relation (its buddy)."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def check_dialog(found):
    combos = [n for n in found if n.getRoleName() == "combo box"]
    # Each field by its own label (the group box "Settings" labels both as well).
    labelled = sorted(name for n in combos for name in labels(n) if name != "Settings")
    if labelled != ["Baud rate", "Port"]:
        return "the fields are labelled %r" % labelled
    if any(n.name == "Settings" for n in combos):
        return "a field is called 'Settings'"
    return None


def check_main(found):
    named = {}
    for n in found:
        named.setdefault(n.name, []).append(n)
    want = {
        "Voltage coarse": "slider", "Voltage fine": "slider",
        "Current coarse": "slider", "Current fine": "slider",
        "Over-voltage protection": None, "Over-current protection": None,
        "Output": None, "Chart": "chart",
    }
    for name, role in want.items():
        if len(named.get(name, [])) != 1:
            return "%d controls named %r" % (len(named.get(name, [])), name)
        node = named[name][0]
        if role and node.getRoleName() != role:
            return "%r is a %s, not a %s" % (name, node.getRoleName(), role)
    for name in ("Voltage coarse", "Current fine"):
        if value(named[name][0]) is None:
            return "%r reports no value" % name
    for name in ("Over-voltage protection", "Over-current protection", "Output"):
        node = named[name][0]
        if node.getRoleName() != "label":
            return "%r is a %s" % (name, node.getRoleName())
        if node.description not in ("on", "off", "unknown"):
            return "%r tells no state (%r)" % (name, node.description)
    if not named["Chart"][0].description.startswith("Latest readings: "):
        return "the chart's description is %r" % named["Chart"][0].description
    for hidden in ("Status", "Memo1"):
        if hidden in named:
            return "the hidden %r is shown to a screen reader" % hidden
    # The only text fields are the port dialog's two; the trace box is hidden.
    if sum(n.getRoleName() == "text" for n in found) > 2:
        return "the hidden trace box is shown to a screen reader"
    for name in ("Voltage", "Current"):
        if any(n.getRoleName() == "slider" for n in named.get(name, [])):
            return "a slider is still called %r" % name
    # Each slider tells its set-point as text with its unit.
    for name, unit in (("Voltage coarse", "V"), ("Voltage fine", "V"),
                       ("Current coarse", "A"), ("Current fine", "A")):
        if not re.fullmatch(r"\d+\.\d+ " + unit, named[name][0].description or ""):
            return "%r tells its set-point as %r" % (name, named[name][0].description)
    return None


def one(found, name, role):
    hits = [n for n in found if n.name == name and n.getRoleName() == role]
    return hits[0] if len(hits) == 1 else None


def labelled(found, label, role):
    """The one field of that role that label labels (a combo box's name is its text)."""
    hits = [n for n in found if n.getRoleName() == role and label in labels(n)]
    return hits[0] if len(hits) == 1 else None


def check_window(found, title, want, fields=()):
    if one(found, title, "frame") is None:
        return "no frame named %r" % title
    for name, role in want:
        if one(found, name, role) is None:
            return "no %s named %r" % (role, name)
    for label, role in fields:
        if labelled(found, label, role) is None:
            return "no %s labelled %r" % (role, label)
    return None


def check_sequence(found):
    problem = check_window(found, "Sequence", [
        ("Steps", "table"), ("Plan", "chart"), ("Repeat", "spin button"),
        ("Add step", "push button"), ("Run", "push button")],
        [("Repeat", "spin button"), ("At the end", "combo box")])
    if problem:
        return problem
    spoken = headers(one(found, "Steps", "table"))
    if spoken[0] != "Voltage in volts" or spoken[1] != "Current limit in amperes":
        return "the step table's headers read %r" % spoken
    if not any(n.getRoleName() == "status bar" for n in found):
        return "no status line"
    return None


def check_status(found):
    lines = [n for n in found if n.getRoleName() == "status bar"]
    if len(lines) != 1 or lines[0].name in ("", "No run yet"):
        return "the status line says %r" % [n.name for n in lines]
    return None


def check_curve(found):
    problem = check_window(found, "I-V curve", [
        ("I-V plot", "chart"), ("Points of the selected curve", "table"),
        ("Progress", "progress bar")], [("Curve", "combo box"), ("Sweep", "combo box")])
    if problem:
        return problem
    progress = one(found, "Progress", "progress bar")
    if not re.fullmatch(r"\d+ points planned", progress.description or ""):
        return "the progress bar tells %r" % progress.description
    spoken = headers(one(found, "Points of the selected curve", "table"))
    if spoken[2:5] != ["Voltage in volts", "Current in amperes", "Power in watts"]:
        return "the curve table's headers read %r" % spoken
    return None


def check_output(found, state):
    outputs = [n for n in found if n.name == "Output"]
    if len(outputs) != 1:
        return "no Output indicator"
    if outputs[0].description != state:
        return "the Output indicator says %r, not %r" % (outputs[0].description, state)
    for caption in ("OUTPUT on", "OUTPUT off"):
        button = one(found, caption, "push button")
        if button is None or button.description != "Output is " + state:
            return "%r tells %r" % (caption, button and button.description)
    return None


def frame_names():
    """The names of the top-level windows of every panel on the bus."""
    names = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and "korad" in (app.name or "").lower():
            names.extend(window.name for window in app if window is not None)
    return names


def check_frames(wanted):
    problem = "the panels are not on the accessibility bus"
    end = time.time() + 20
    while time.time() < end:
        try:
            names = frame_names()
            missing = [name for name in wanted if name not in names]
            if not missing:
                return 0
            problem = "no window named %r among %r" % (missing, names)
        except Exception as e:  # a window comes or goes while it is read
            problem = "reading the windows failed: %s" % e
        time.sleep(0.3)
    print("a11y (frames): %s" % problem)
    return 1


def main():
    what = sys.argv[1]
    if what == "frames":
        return check_frames(sys.argv[2:])
    problem = "the panel is not on the accessibility bus"
    end = time.time() + 10
    checks = {"dialog": check_dialog, "main": check_main, "sequence": check_sequence,
              "status": check_status, "curve": check_curve}
    # The one window a check reads (a walk costs a question per object and property).
    titles = {"sequence": "Sequence", "status": "Sequence", "curve": "I-V curve"}
    found = []
    while time.time() < end:
        try:
            started = time.time()
            found = nodes(titles.get(what))
            took = time.time() - started
            if took > WALK_LIMIT:
                problem = "a walk of the tree took %.1f s" % took
                break
            if found:
                if what in checks:
                    problem = checks[what](found)
                else:
                    problem = check_output(found, sys.argv[2])
                if problem is None:
                    return 0
        except Exception as e:  # the tree changes while it is read
            problem = "reading the tree failed: %s" % e
        time.sleep(0.3)  # until the tree holds what is checked, or the deadline
    print("a11y (%s): %s" % (" ".join(sys.argv[1:]), problem))
    if found:
        for n in found:
            print("   ", repr(n.name), n.getRoleName(), repr(n.description))
    return 1


sys.exit(main())

#!/usr/bin/python3
"""Reads the panel's windows through the accessibility bus (AT-SPI), as a
screen reader does, and checks what it finds.

  a11y_tree.py dialog        the port dialog's fields
  a11y_tree.py main          names and roles in the main window
  a11y_tree.py output on|off the output indicator's state
Exits 0 when the check holds (retrying for a few seconds), 1 otherwise.
"""
import sys
import time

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
    if node.role in ("list", "text", "push button", "label", "slider"):
        return  # nothing below these that the checks need
    for i in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(i), depth + 1)


def nodes():
    app = panel()
    return [] if app is None else list(walk(app))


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
    return None


def check_output(found, state):
    outputs = [n for n in found if n.name == "Output"]
    if len(outputs) != 1:
        return "no Output indicator"
    if outputs[0].description != state:
        return "the Output indicator says %r, not %r" % (outputs[0].description, state)
    return None


def main():
    what = sys.argv[1]
    problem = "the panel is not on the accessibility bus"
    end = time.time() + 10
    while time.time() < end:
        try:
            found = nodes()
            if found:
                if what == "dialog":
                    problem = check_dialog(found)
                elif what == "main":
                    problem = check_main(found)
                else:
                    problem = check_output(found, sys.argv[2])
                if problem is None:
                    return 0
        except Exception as e:  # the tree changes while it is read
            problem = "reading the tree failed: %s" % e
        time.sleep(0.3)
    print("a11y (%s): %s" % (" ".join(sys.argv[1:]), problem))
    if found:
        for n in found:
            print("   ", repr(n.name), n.getRoleName(), repr(n.description))
    return 1


sys.exit(main())

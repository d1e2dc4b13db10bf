#!/usr/bin/python3
"""Prints the accessibility tree (AT-SPI) of the application whose name is given, one JSON
object a line: depth, role, name and the names of its actions. Exits 1 when no such
application is on the bus within the bound."""
import json
import sys
import time

import pyatspi


def find(name, bound):
    until = time.monotonic() + bound
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        if time.monotonic() > until:
            return None
        time.sleep(0.2)


def walk(node, depth, out):
    try:
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
    except NotImplementedError:
        names = []
    try:
        text = node.queryText()
        contents = text.getText(0, text.characterCount)
    except NotImplementedError:
        contents = ""
    out.append({"depth": depth, "role": node.getRoleName(), "name": node.name or "",
                "description": node.description or "", "actions": names, "text": contents})
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    app = find(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 30)
    if app is None:
        sys.exit(1)
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), 0, out)
    for node in out:
        print(json.dumps(node))


main()

#!/usr/bin/python3
# What the program's window shows, read from its accessibility tree (AT-SPI): every node of the
# web document in document order with its role, name, text, checked state and screen extents, as
# one JSON list on stdout. Usage: page_view.py APP_NAME
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def walk(node, out):
    role = node.get_role_name()
    ext = node.get_extents(Atspi.CoordType.SCREEN)
    out.append({
        "role": role,
        "name": node.get_name() or "",
        "text": text_of(node),
        "checked": node.get_state_set().contains(Atspi.StateType.CHECKED),
        "box": [ext.x, ext.y, ext.width, ext.height],
    })
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, out)


def find_document(node):
    if node.get_role_name() == "document web":
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child is not None and find_document(child)
        if found:
            return found
    return None


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == sys.argv[1]:
            doc = find_document(app)
            if doc is not None:
                nodes = []
                walk(doc, nodes)
                json.dump(nodes, sys.stdout, ensure_ascii=False)
                return 0
    print(f"no web document of {sys.argv[1]} on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# What the program's window shows, read from its accessibility tree (AT-SPI): every node of the
# web document in document order with its role, name, text, checked state and screen extents.
# As a program: page_view.py APP_NAME prints that list as JSON.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def _text(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def _walk(node, out):
    ext = node.get_extents(Atspi.CoordType.SCREEN)
    out.append({
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "text": _text(node),
        "checked": node.get_state_set().contains(Atspi.StateType.CHECKED),
        "focused": node.get_state_set().contains(Atspi.StateType.FOCUSED),
        "box": [ext.x, ext.y, ext.width, ext.height],
    })
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            _walk(child, out)


def _document(node):
    if node.get_role_name() == "document web":
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child is not None and _document(child)
        if found:
            return found
    return None


def nodes(app_name):
    """The document's nodes, or None while the application or its document is not there."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            doc = _document(app)
            if doc is not None:
                out = []
                _walk(doc, out)
                return out
    return None


if __name__ == "__main__":
    found = nodes(sys.argv[1])
    if found is None:
        print(f"no web document of {sys.argv[1]} on the accessibility bus", file=sys.stderr)
        sys.exit(1)
    json.dump(found, sys.stdout, ensure_ascii=False)

#!/usr/bin/python3
# What the program's window shows, read from its accessibility tree (AT-SPI): every node of the
# web document in document order with its role, name, text, checked and focused state and screen
# extents. As a program: page_view.py APP_NAME [SECONDS] waits for the document (10 s unless told)
# and prints that list as JSON.
#
# A web view that is busy (converting, loading) answers accessibility calls late or not at all,
# and while the page redraws, nodes vanish under a walk. So tests never read once and trust the
# result: they wait for what they expect, up to a deadline of their own.
#
#   deadline = page_view.deadline(60)
#   rows = page_view.wait_for("the list of the drop",
#                             lambda: rows_of(page_view.read("rivello")), deadline,
#                             accept=lambda r: len(r) == 5)
#
# wait_for calls the reader again whenever a call goes unanswered (AT-SPI's reply timeout), the
# document is not there (read raises Missing) or the value is not accepted yet; when the deadline
# passes it raises WaitTimeout naming what it waited for, with the last value or error it saw.
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


class Missing(Exception):
    """The application or its web document is not on the accessibility bus (yet, or any more)."""


class WaitTimeout(AssertionError):
    """What a test waited for did not come before its deadline."""


def deadline(seconds):
    """The moment `seconds` from now, as wait_for takes it."""
    return time.monotonic() + seconds


def wait_for(what, read, until, accept=bool, interval=0.1):
    """Calls `read()` until `accept(value)` holds and returns that value. A read that raises
    Missing or an AT-SPI error (a busy web view's unanswered call, a node gone during the walk)
    counts as not there yet. `until` is a deadline(); past it, WaitTimeout names `what`."""
    last = "no answer"
    while True:
        try:
            value = read()
            if accept(value):
                return value
            last = f"last seen: {value!r}"
        except (Missing, GLib.Error) as e:
            last = f"last read: {e}"
        if time.monotonic() >= until:
            if len(last) > 2000:
                last = last[:2000] + " …"
            raise WaitTimeout(f"timed out waiting for {what}; {last}")
        time.sleep(interval)


def read(app_name):
    """The document's nodes, read once; raises Missing while it is not there and GLib.Error when
    a call goes unanswered. Tests read through wait_for."""
    found = nodes(app_name)
    if found is None:
        raise Missing(f"no web document of {app_name} on the accessibility bus")
    return found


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


def _first(node, accept):
    text = _text(node)
    if text and accept(text):
        return text
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child is not None and _first(child, accept)
        if found:
            return found
    return None


def first_text(app_name, accept):
    """The text of the document's first node (in document order) that `accept` takes, or None;
    the walk stops there, so a long list is not read whole. Raises Missing and AT-SPI errors as
    read does; wait through wait_for."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            doc = _document(app)
            if doc is not None:
                return _first(doc, accept)
    raise Missing(f"no web document of {app_name} on the accessibility bus")


def nodes(app_name):
    """The document's nodes, read once, or None while the application or its document is not
    there. AT-SPI errors are raised as they come (see read and wait_for)."""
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
    try:
        found = wait_for(f"the web document of {sys.argv[1]}", lambda: read(sys.argv[1]),
                         deadline(float(sys.argv[2]) if len(sys.argv) > 2 else 10))
    except WaitTimeout as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    json.dump(found, sys.stdout, ensure_ascii=False)

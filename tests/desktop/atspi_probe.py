"""A screen reader's view of a desktop session, run as its own process with the session's
environment (pyatspi keeps one connection to one accessibility bus per process). It reads lines
on its standard input and answers each with one JSON line:

    tree NAME     the accessible tree of the application whose name contains NAME
    parents       the object of the last focus event heard (after "listen") and its parents
                  up to the desktop, each without children, the focused one first
    listen        from now on, record the events a screen reader listens for
    events        the events recorded since the last "events", oldest first

An event is {"type", "role", "name", "text", "live", "id", "detail1"}: "text" is the inserted text of a
text change, otherwise the object's own text; "live" is the object's container-live attribute and
"id" the id of its element.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

EVENTS = (
    "object:text-changed:insert",
    "object:children-changed:add",
    "object:announcement",
    "object:state-changed:focused",
    "object:state-changed:showing",
    # What pyatspi renews the names it keeps by, as a screen reader's library does.
    "object:property-change:accessible-name",
)

recorded = []
# The object the last focus event came from, as a screen reader holds it.
last_focused = []


def attributes(obj):
    try:
        return dict(a.split(":", 1) for a in obj.getAttributes() if ":" in a)
    except Exception:
        return {}


def own_text(obj):
    try:
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def describe(obj):
    states = obj.getState()
    return {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "text": own_text(obj),
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
        "attributes": attributes(obj),
    }


def tree(obj, depth=0):
    node = describe(obj)
    if depth < 60:
        node["children"] = [tree(child, depth + 1) for child in obj if child is not None]
    return node


def on_event(event):
    source = event.source
    if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
        last_focused[:] = [source]
    try:
        if event.type.startswith("object:text-changed"):
            text = str(event.any_data or "")
        elif event.type.startswith("object:children-changed") and event.any_data is not None:
            child = event.any_data
            text = own_text(child) or child.name or ""
        elif event.type.startswith("object:announcement"):
            text = str(event.any_data or "")
        else:
            text = own_text(source) or source.name or ""
        recorded.append({
            "type": event.type,
            "role": source.getRoleName(),
            "name": source.name or "",
            "text": text,
            "live": attributes(source).get("container-live", ""),
            "id": attributes(source).get("id", ""),
            "detail1": event.detail1,
        })
    except Exception as error:  # an object that went away while being read
        recorded.append({"type": event.type, "error": str(error)})


def answer(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    command, _, argument = line.strip().partition(" ")
    if command == "tree":
        desktop = pyatspi.Registry.getDesktop(0)
        apps = [app for app in desktop if app is not None and argument in (app.name or "")]
        answer([tree(app) for app in apps])
    elif command == "parents":
        chain = []
        node = last_focused[0] if last_focused else None
        while node is not None and len(chain) < 60:
            chain.append(describe(node))
            node = node.parent
        answer(chain)
    elif command == "listen":
        pyatspi.Registry.registerEventListener(on_event, *EVENTS)
        answer("listening")
    elif command == "events":
        answer(recorded[:])
        recorded.clear()
    else:
        answer({"error": f"unknown command {command}"})
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
answer("ready")
pyatspi.Registry.start()

"""A session with at-spi2-core's accessibility bus, as a desktop with a screen reader has it, and
a probe that reads the accessible tree and the events a screen reader hears (atspi_probe.py, in
a process of its own)."""

import json
import subprocess

from gi.repository import GLib

import harness

PROBE = harness.ROOT / "tests" / "desktop" / "atspi_probe.py"
STATUS = ("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties")


def start_bus(session, enabled=True):
    """at-spi-bus-launcher on the session bus; the programs started from now on connect to it
    (accessibility is not switched off for them). enabled: the session's accessibility switch."""
    session.env.pop("NO_AT_BRIDGE", None)
    session.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                   f"--a11y={1 if enabled else 0}"], "at-spi-bus-launcher")
    harness.wait_until("the accessibility bus", lambda: session.has_owner("org.a11y.Bus"))


def switch(session, enabled):
    """Turns the session's accessibility switch, as a screen reader does when it starts."""
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        session.call(*STATUS, "Set", GLib.Variant("(ssv)", ("org.a11y.Status", name,
                                                            GLib.Variant("b", enabled))))


class Probe:
    def __init__(self, session):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(PROBE)], env=session.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=open(session.base / "atspi-probe.log", "wb"),
            text=True, start_new_session=True,
        )
        session.processes.append(self.process)
        self._read()

    def _read(self):
        line = self.process.stdout.readline()
        if not line:
            raise harness.ScenarioError("the accessibility probe ended")
        return json.loads(line)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self._read()

    def tree(self, application="tarvel"):
        return self.ask(f"tree {application}")

    def parents(self):
        return self.ask("parents")

    def listen(self):
        self.ask("listen")

    def events(self):
        return self.ask("events")


def walk(node):
    yield node
    for child in node.get("children", []):
        yield from walk(child)


def find(trees, **match):
    """Every node of the trees whose fields equal the given ones (states: all of them held)."""
    states = set(match.pop("states", ()))
    return [n for t in trees for n in walk(t)
            if all(n.get(k) == v for k, v in match.items()) and states <= set(n["states"])]


def texts(trees):
    return [n["text"] or n["name"] for t in trees for n in walk(t)]


def outline(trees):
    """The trees in short, one "role 'name' 'text'" per node, for a failure's message."""
    return "; ".join(f"{n['role']} {n['name']!r} {n['text']!r}" for t in trees for n in walk(t)
                     if n["name"] or n["text"])

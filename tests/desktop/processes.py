"""What /proc says about the program's processes: its descendants, their state and namespaces."""

import os
from pathlib import Path

NAMESPACES = ("mnt", "net", "pid", "uts")


def children(pid):
    """Direct children of the process, over all of its threads."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            found += [int(p) for p in Path(f"/proc/{pid}/task/{task}/children").read_text().split()]
        # A task or process that ends meanwhile has no children to list.
        except OSError:
            pass
    return found


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child, *descendants(child)]
    return found


def state(pid):
    """The one-letter state ("S", "R", "Z", ...), or None for a process that is gone."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def parent(pid):
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError):
        return None


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def web_processes(pid):
    """The WebKit web processes the program started, sandboxed or not."""
    return [p for p in descendants(pid)
            if (executable(p) or "").endswith("/WebKitWebProcess")]


def namespaces(pid):
    return {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in NAMESPACES}

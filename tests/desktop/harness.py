"""What the desktop scenarios run the real program in: an Xvfb display, a private D-Bus session bus
with a GNOME Keyring of its own, throw-away HOME and XDG folders, and the development server.

Nothing here reaches the user's own session, keyring or files. Every wait is bounded; a scenario
that waits in vain fails with what it was waiting for.
"""

import json
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

import clock  # noqa: E402
import processes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
DEVSERVER = ROOT / "tools" / "devserver" / "devserver.py"
# The product's identifier: a release build's application id, data directory and keyring service.
IDENTIFIER = "ru.tarvel-mirk.office"
# What the test builds (development builds: a CA file, WebDriver) call themselves instead.
DEV_ID = IDENTIFIER + ".dev"
PRODUCT = "Тарвель офис"
BROWSER_NAME = "tarvel-office"

# The session bus of a scenario: it starts nothing on demand, so a keyring is there only when
# the scenario started one, and no desktop service wanders in.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class ScenarioError(AssertionError):
    pass


def wait_until(what, check, timeout=15.0, interval=0.05):
    """Polls check() until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise ScenarioError(f"timed out after {timeout:.0f} s waiting for {what}")
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        time.sleep(interval)


def free_port():
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Config:
    """The builds under test and the development CA they trust."""

    def __init__(self, client, release_client, origin, ca_dir, shots_dir):
        self.client = Path(client)
        self.release_client = Path(release_client) if release_client else None
        self.origin = origin
        self.port = int(urllib.parse.urlsplit(origin).port)
        self.ca_dir = Path(ca_dir)
        self.shots_dir = Path(shots_dir)


# A panel of xfce4-panel along the bottom of the screen with the given plugins.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=640;y=784"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
{ids}
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
{plugins}
  </property>
</channel>
"""

WATCHER = "org.kde.StatusNotifierWatcher"
PORTAL = "org.freedesktop.portal.Desktop"


class Session:
    """One scenario's private desktop: display, session bus, keyring, home; with a tray host
    (the small one of sni_host.py) unless told otherwise."""

    def __init__(self, config, keyring=True, tray_host=True, wayland=False, time_of_day=None):
        """wayland: a Wayland compositor (weston, headless) instead of the X display;
        time_of_day: "HH:MM" in the office's time zone that the session's clock reads at its
        start (see clock.py), instead of the real time."""
        self.config = config
        self.clock = clock.Clock(time_of_day) if time_of_day else None
        self.wayland = wayland
        self.base = Path(tempfile.mkdtemp(prefix="tarvel-desktop-"))
        self.processes = []
        self.logs = []
        for name in ("home", "runtime", "data", "config", "cache", "system-config"):
            (self.base / name).mkdir(mode=0o700)
        try:
            self.display = None if wayland else self._start_xvfb()
            self.bus_address = self._start_bus()
            self.env = {
                "PATH": "/usr/local/bin:/usr/bin:/bin",
                "LANG": "C.UTF-8",
                "HOME": str(self.base / "home"),
                "XDG_RUNTIME_DIR": str(self.base / "runtime"),
                "XDG_DATA_HOME": str(self.base / "data"),
                "XDG_CONFIG_HOME": str(self.base / "config"),
                "XDG_CACHE_HOME": str(self.base / "cache"),
                # In place of /etc/xdg: what is installed on the machine (this program's own
                # autostart entry, switched off or not) is not the session's.
                "XDG_CONFIG_DIRS": str(self.base / "system-config"),
                "DISPLAY": self.display,
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "GDK_BACKEND": "x11",
                # GTK would otherwise look for an accessibility bus that this session lacks.
                "NO_AT_BRIDGE": "1",
            }
            if wayland:
                del self.env["DISPLAY"]
                self.env.update(self._start_weston())
            self.bus = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None,
                None,
            )
            if keyring:
                self._start_keyring()
            self.tray_host = self.start_tray_host() if tray_host else None
        except BaseException:
            self.close()
            raise

    def now(self):
        """The moment the session's programs see."""
        return self.clock.now() if self.clock else time.time()

    @property
    def clocked_env(self):
        """The environment of the program on the session's clock, its web processes with it.
        The desktop's own services keep the real clock: under libfaketime Orca, in Python, cannot
        sleep (see clock.py) and weston-screenshooter hangs."""
        return {**self.env, **self.clock.env()} if self.clock else self.env

    # ---- processes ----

    def spawn(self, argv, name, stdin=None, env=None):
        log = open(self.base / f"{name}.log", "wb")
        self.logs.append(log)
        process = subprocess.Popen(
            [str(a) for a in argv],
            env=env or self.env,
            stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        if stdin is not None:
            process.stdin.write(stdin)
            process.stdin.close()
        self.processes.append(process)
        return process

    def _start_xvfb(self):
        number = self._start_reporting(
            lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp", "-noreset"], "Xvfb")
        return f":{number}"

    def _start_weston(self):
        """Weston with its headless backend: a real compositor with no screen and no seat. The
        programs log their side of the protocol (WAYLAND_DEBUG), which is how a scenario sees
        their windows come and go."""
        socket = "wayland-tarvel"
        env = {**self.env, "XDG_RUNTIME_DIR": str(self.base / "runtime")}
        self.spawn(["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
                    "--width=1280", "--height=800", "--idle-time=0", "--debug"], "weston",
                   env=env)
        wait_until("weston's socket", lambda: (self.base / "runtime" / socket).exists())
        return {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland", "WAYLAND_DEBUG": "client"}

    def _start_bus(self):
        config = self.base / "bus.conf"
        config.write_text(BUS_CONFIG.format(runtime=self.base / "runtime"))
        return self._start_reporting(
            lambda fd: ["dbus-daemon", "--nofork", f"--config-file={config}",
                        f"--print-address={fd}"], "dbus-daemon")

    def _start_reporting(self, argv_for_fd, name):
        """Starts a daemon that writes one line (its display, its address) to the descriptor it
        is given once it is ready, and returns that line."""
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            argv_for_fd(write_end),
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        os.close(write_end)
        self.processes.append(process)
        with os.fdopen(read_end) as pipe:
            line = pipe.readline().strip()
        if not line:
            raise ScenarioError(f"{name} did not start")
        return line

    def _start_keyring(self):
        self.spawn(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            "keyring",
            stdin=b"pw",
        )
        wait_until("the keyring on the session bus", lambda: self.has_owner("org.freedesktop.secrets"))

    def start_tray_host(self, host_later=False):
        """The watcher with a host; with host_later, without one until register_tray_host()."""
        host = self.spawn(["/usr/bin/python3", ROOT / "tests" / "desktop" / "sni_host.py",
                           *(["--host-later"] if host_later else [])], "tray-host")
        wait_until("the tray host on the session bus", lambda: self.has_owner(WATCHER))
        return host

    def start_settings_portal(self, color_scheme):
        """The desktop's settings portal, stating the colour scheme: 0 none, 1 dark, 2 light."""
        portal = self.spawn(["/usr/bin/python3", ROOT / "tests" / "desktop" / "settings_portal.py",
                             str(color_scheme)], "settings-portal")
        wait_until("the settings portal on the session bus",
                   lambda: self.has_owner(PORTAL))
        return portal

    def set_color_scheme(self, color_scheme):
        """As the user switches the desktop between light and dark."""
        self.call(PORTAL, "/org/freedesktop/portal/desktop", "org.tarvel.test.Portal",
                  "SetColorScheme", GLib.Variant("(u)", (color_scheme,)))

    def register_tray_host(self):
        self.call(WATCHER, "/StatusNotifierWatcher", "org.tarvel.test.Host", "RegisterHost")

    def stop_tray_host(self):
        os.killpg(self.tray_host.pid, signal.SIGKILL)
        self.tray_host.wait(timeout=5)
        self.tray_host = None
        wait_until("the tray host to leave the bus", lambda: not self.has_owner(WATCHER))

    def start_window_manager(self):
        """xfwm4, which minimises windows as a desktop does (with no window manager, nothing
        does)."""
        self.spawn(["xfwm4", "--compositor=off"], "xfwm4")
        wait_until("the window manager",
                   lambda: "window id" in self.run(
                       ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout.decode())

    def start_panel(self, *plugins):
        """xfce4-panel with the given plugins ("tasklist": the taskbar, "systray": the tray,
        which is also a StatusNotifierWatcher and host), settings from an xfconf daemon of this
        session."""
        channel = self.base / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        channel.mkdir(parents=True, exist_ok=True)
        ids = "\n".join(f'        <value type="int" value="{n}"/>'
                        for n in range(1, len(plugins) + 1))
        entries = "\n".join(f'    <property name="plugin-{n}" type="string" value="{name}"/>'
                            for n, name in enumerate(plugins, 1))
        (channel / "xfce4-panel.xml").write_text(PANEL_CONFIG.format(ids=ids, plugins=entries))
        self.spawn(["/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"], "xfconfd")
        wait_until("xfconf on the session bus", lambda: self.has_owner("org.xfce.Xfconf"))
        panel = self.spawn(["xfce4-panel", "--disable-wm-check"], "xfce4-panel")
        wait_until("the panel on the session bus", lambda: self.has_owner("org.xfce.Panel"))
        return panel

    def set_text_scale(self, scale):
        """Sets the desktop's text scale as GNOME's settings daemon does: Xft/DPI through an
        XSETTINGS manager (xsettingsd), which GTK programs follow while they run."""
        config = self.base / "xsettingsd.conf"
        config.write_text(f"Xft/DPI {round(96 * 1024 * scale)}\n")
        manager = getattr(self, "_xsettings", None)
        if manager is None:
            self._xsettings = self.spawn(["xsettingsd", "--config", config], "xsettingsd")
            wait_until("the XSETTINGS manager", lambda: self._xsettings.poll() is not None or
                       "Took ownership" in (self.base / "xsettingsd.log").read_text())
            if self._xsettings.poll() is not None:
                raise ScenarioError("xsettingsd ended: " + (self.base / "xsettingsd.log").read_text())
        else:
            manager.send_signal(signal.SIGHUP)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        for log in self.logs:
            log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def run(self, argv, input=None, timeout=20):
        return subprocess.run(
            [str(a) for a in argv], env=self.env, input=input, capture_output=True,
            timeout=timeout,
        )

    # ---- session bus ----

    def call(self, name, path, interface, method, args=None, reply=None, timeout_ms=5000):
        result = self.bus.call_sync(
            name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
            Gio.DBusCallFlags.NONE, timeout_ms, None,
        )
        return result.unpack() if result is not None else None

    def has_owner(self, name):
        return self.call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)",
        )[0]

    # ---- keyring ----

    def token(self, account_id, service=DEV_ID):
        """The device token the keyring holds for the account, or None. Never printed."""
        done = self.run(["secret-tool", "lookup", "service", service, "account",
                         f"device-token-{account_id}"])
        return done.stdout.decode() if done.returncode == 0 and done.stdout else None

    def store_token(self, account_id, token, service=DEV_ID):
        done = self.run(
            ["secret-tool", "store", "--label=Тарвель офис", "service", service, "account",
             f"device-token-{account_id}"],
            input=token.encode(),
        )
        if done.returncode != 0:
            raise ScenarioError("secret-tool store failed: " + done.stderr.decode())

    def lock_keyring(self):
        self.call(
            "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "Lock", GLib.Variant("(ao)", (["/org/freedesktop/secrets/collection/login"],)),
            "(aoo)",
        )

    # ---- files ----

    @property
    def data_dir(self):
        """The test build's data directory."""
        return self.data_dir_of(DEV_ID)

    def data_dir_of(self, application_id):
        return self.base / "data" / application_id

    @property
    def autostart_entry(self):
        return self.base / "config" / "autostart" / f"{IDENTIFIER}.desktop"

    @property
    def system_autostart_entry(self):
        """Where a system-wide installation's entry would be (/etc/xdg/autostart)."""
        return self.base / "system-config" / "autostart" / f"{IDENTIFIER}.desktop"

    # ---- X ----

    def visible_windows(self):
        """Ids of the program's viewable top-level windows."""
        if self.wayland:
            return self.wayland_windows()
        done = self.run(["xdotool", "search", "--onlyvisible", "--classname", "^tarvel-office$"])
        return [int(line) for line in done.stdout.split()]

    # ---- Wayland ----

    def wayland_toplevels(self):
        """{toplevel: minimised} for every xdg_toplevel the programs of this session hold, read
        from their protocol logs."""
        toplevels = {}
        for log in self.base.glob("*.log"):
            for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
                if " -> " not in line:
                    continue
                request = line.split(" -> ", 1)[1]
                if ".get_toplevel(new id " in request:
                    toplevels[(log.name, request.split("new id ")[1].rstrip(")"))] = False
                elif request.startswith("xdg_toplevel@"):
                    key = (log.name, request.split(".")[0])
                    if request.endswith(".destroy()"):
                        toplevels.pop(key, None)
                    elif request.endswith(".set_minimized()") and key in toplevels:
                        toplevels[key] = True
        return toplevels

    def wayland_windows(self):
        """The programs' toplevels that are mapped and not minimised."""
        return sorted(f"{log}:{toplevel}"
                      for (log, toplevel), minimised in self.wayland_toplevels().items()
                      if not minimised)

    def wayland_screenshot(self, name):
        """The compositor's whole output, through its screenshooter (allowed by --debug)."""
        self.config.shots_dir.mkdir(parents=True, exist_ok=True)
        folder = self.base / "shots"
        folder.mkdir(exist_ok=True)
        done = subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True,
                              timeout=20, env={**self.env, "WAYLAND_DEBUG": ""})
        shots = sorted(folder.glob("*.png"))
        if done.returncode != 0 or not shots:
            raise ScenarioError("weston-screenshooter failed: " + done.stderr.decode())
        target = self.config.shots_dir / f"{name}.png"
        shutil.move(shots[-1], target)
        return target

    def focused_window(self):
        done = self.run(["xdotool", "getwindowfocus"])
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip() else None

    def focus(self, window):
        self.run(["xdotool", "windowfocus", "--sync", str(window)])

    def focus_elsewhere(self):
        """Takes the keyboard focus from every window of the program, as another program in
        front would. The pointer goes too: with the focus on the root window, keys go to the
        window under the pointer."""
        self.run(["xdotool", "mousemove", "0", "0"])
        root = self.run(["xdotool", "search", "--maxdepth", "0", "--name", ""]).stdout.split()
        self.run(["xdotool", "windowfocus", root[0].decode()])

    def window_info(self, window):
        done = self.run(["xwininfo", "-id", str(window)])
        info = {}
        for line in done.stdout.decode().splitlines():
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
        return info

    def window_property(self, window, name):
        return self.run(["xprop", "-id", str(window), name]).stdout.decode()

    def managed_windows(self):
        """The window manager's client windows, minimised ones too."""
        listing = self.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout.decode()
        _, _, ids = listing.partition("#")
        return [int(i.strip(), 16) for i in ids.split(",") if i.strip()]

    def minimised(self, window):
        return "window state: Iconic" in self.window_property(window, "WM_STATE")

    def screen_shot(self, name):
        """The whole screen, panels and all."""
        self.config.shots_dir.mkdir(parents=True, exist_ok=True)
        target = self.config.shots_dir / f"{name}.png"
        done = self.run(["import", "-window", "root", str(target)])
        if done.returncode != 0:
            raise ScenarioError("screenshot failed: " + done.stderr.decode())
        return target

    def request_close(self, window):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        done = self.run([ROOT / "tests" / "desktop" / "xclose.py", str(window)])
        if done.returncode != 0:
            raise ScenarioError("could not send WM_DELETE_WINDOW: " + done.stderr.decode())

    def screenshot(self, window, name):
        self.config.shots_dir.mkdir(parents=True, exist_ok=True)
        target = self.config.shots_dir / f"{name}.png"
        done = self.run(["import", "-window", str(window), str(target)])
        if done.returncode != 0:
            raise ScenarioError("screenshot failed: " + done.stderr.decode())
        return target


class App:
    """The program started directly (not through WebDriver)."""

    def __init__(self, session, *args, client=None, name="app", env=None):
        """env: variables added to the session's for the program."""
        self.session = session
        self.name = name
        self.process = session.spawn([client or session.config.client, *args], name,
                                     env={**session.clocked_env, **(env or {})})
        self.pid = self.process.pid

    @classmethod
    def attach(cls, session, pid):
        """The tray of a program someone else started."""
        app = cls.__new__(cls)
        app.session, app.name, app.process, app.pid = session, None, None, pid
        return app

    @property
    def output(self):
        return (self.session.base / f"{self.name}.log").read_bytes().decode(errors="replace")

    @property
    def tray_name(self):
        return f"org.kde.StatusNotifierItem-{self.pid}-1"

    def wait_running(self):
        """Until set-up is over and the event loop runs: the tray answers a call that the main
        thread handles."""
        wait_until(
            "the tray icon on the session bus",
            lambda: self.process.poll() is not None or self.session.has_owner(self.tray_name),
        )
        if self.process.poll() is not None:
            raise ScenarioError(f"the program ended with status {self.process.returncode}:\n"
                                + self.output)
        self.tray_property("Id")
        return self

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ScenarioError(f"the program did not end within {timeout} s")

    def window(self, timeout=15):
        return wait_until("the main window to be shown", lambda: self.session.visible_windows(),
                          timeout)[0]

    # ---- tray ----

    def tray_property(self, name):
        return self.session.call(
            self.tray_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)",
        )[0]

    def activate(self):
        self.session.call(self.tray_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "Activate", GLib.Variant("(ii)", (0, 0)))

    def menu(self):
        """[(id, label)] of the tray menu, in order."""
        _, layout = self.session.call(
            self.tray_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))",
        )
        return [(child[0], child[1].get("label")) for child in layout[2]]

    def click_menu(self, label):
        item = next(i for i, text in self.menu() if text == label)
        try:
            self.session.call(
                self.tray_name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("s", ""), 0)),
            )
        except GLib.Error:
            # "Выход" may end the process before the answer leaves it.
            if label != "Выход":
                raise


class DevServer:
    """The development server on the port the client was built for, with a certificate of the
    build's CA; or, not trusted, of a CA of its own that the client has never heard of."""

    def __init__(self, session, employee=None, trusted=True):
        self.session = session
        self.data = session.base / ("devserver" if trusted else "devserver-untrusted")
        self.data.mkdir(mode=0o700, exist_ok=True)
        if trusted:
            for name in ("ca.pem", "ca.key"):
                shutil.copy2(session.config.ca_dir / name, self.data / name)
        self.employee = employee
        self.origin = session.config.origin
        self.process = None
        self.start()

    def start(self):
        # --verbose: a line per request, written once its headers are sent.
        clock = self.session.clock
        argv = [*(clock.python(DEVSERVER) if clock else ["/usr/bin/python3", DEVSERVER]),
                "--data", self.data, "--port", str(self.session.config.port), "--verbose"]
        if self.employee:
            argv += ["--employee", self.employee]
        self.process = self.session.spawn(argv, self.data.name)
        log = self.log

        def code():
            if self.process.poll() is not None:
                raise ScenarioError("the development server ended:\n" + log.read_text())
            for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
                if line.startswith("Код привязки: "):
                    return line.split()[2]
            return None

        self.code = wait_until("the development server's binding code", code)
        # The server makes its CA, when it has none, before it listens.
        self.context = ssl.create_default_context(cafile=str(self.data / "ca.pem"))
        return self

    @property
    def log(self):
        return self.data.parent / f"{self.data.name}.log"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)

    def requests(self, path):
        """How many requests for the path the server has begun to answer."""
        log = self.log.read_text(encoding="utf-8", errors="replace")
        return sum(1 for line in log.splitlines() if f" {path} HTTP/" in line)

    def admin(self, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.origin + path, data=data,
            headers={"Content-Type": "application/json"} if data else {},
        )
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read())

    def issue_code(self, employee, utc_offset=None):
        body = {"employee": employee}
        if utc_offset is not None:
            body["utc_offset"] = utc_offset
        return self.admin("/admin/codes", body)["code"]

    def set_schedule(self, employee, start, end=None, grace=None):
        body = {"employee": employee, "start": start}
        if end is not None:
            body["end"] = end
        if grace is not None:
            body["late_grace_min"] = grace
        self.admin("/admin/schedule", body)

    def events(self):
        return self.admin("/admin/events")

    def bind(self, code, device="desktop test"):
        """Binds as a client would; the answer holds a device token."""
        request = urllib.request.Request(
            self.origin + "/api/v1/bind",
            data=json.dumps({"code": code, "device_name": device}).encode(),
            headers={"Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read())


def install(session, client, prefix):
    """Installs the build of that client under the prefix, as `cmake --install` does for a user;
    returns the installed program's path."""
    build = Path(client).parent.parent
    done = session.run(["cmake", "--install", build, "--prefix", prefix], timeout=60)
    if done.returncode != 0:
        raise ScenarioError("cmake --install failed:\n" + done.stdout.decode() + done.stderr.decode())
    return Path(os.path.realpath(Path(prefix) / "bin" / "tarvel-office"))


def post_event(server, token, event):
    """Sends one work-day event as a client would, with the device token."""
    request = urllib.request.Request(
        server.origin + "/api/v1/events", data=json.dumps(event).encode(),
        headers={"Content-Type": "application/json", "Authorization": "Bearer " + token},
    )
    with urllib.request.urlopen(request, context=server.context, timeout=10) as answer:
        return json.loads(answer.read())


def pixels_of_colour(image, colour, last_rows=None):
    """[(x, y)] of the image file's pixels that have exactly the colour (r, g, b); with
    last_rows, only in that many rows at the bottom."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(image))
    pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    channels, height = pixbuf.get_n_channels(), pixbuf.get_height()
    first = height - last_rows if last_rows else 0
    return [(x, y) for y in range(first, height) for x in range(pixbuf.get_width())
            if tuple(pixels[y * stride + x * channels:y * stride + x * channels + 3]) == colour]


def bind_computer(session, server, account_id="0a1b2c3d"):
    """Leaves the computer bound to the server's first employee, as a finished binding would:
    the token in the keyring, the account in accounts.json."""
    answer = server.bind(server.code)
    bind_account(session, DEV_ID, account_id, answer["token"], answer["employee"])
    return answer


def bind_account(session, application_id, account_id, token, employee):
    """Leaves the build that calls itself application_id bound to one employee."""
    session.store_token(account_id, token, service=application_id)
    data_dir = session.data_dir_of(application_id)
    data_dir.mkdir(parents=True, exist_ok=True)
    (data_dir / "accounts.json").write_text(
        json.dumps({"accounts": [{"id": account_id, "employee": employee}],
                    "current": account_id}, ensure_ascii=False)
    )


RUNNING_DAY_HEADLINES = ("Рабочий день идёт", "Скоро конец дня")


class Driven:
    """The program as WebKitWebDriver starts it (with --automation), its page driven through
    WebDriver like a user would: typing, clicking, reading what is shown."""

    def __init__(self, session, client=None, env=None, args=()):
        """env: variables added to the program's environment (it inherits WebKitWebDriver's);
        args: further arguments of the program."""
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.session = session
        port = free_port()
        self.service = session.spawn(["WebKitWebDriver", f"--port={port}"], "webdriver",
                                     env={**session.clocked_env, **(env or {})})
        wait_until("WebKitWebDriver to listen", lambda: _accepts(port))
        options = Options()
        options.binary_location = str(client or session.config.client)
        options.add_argument("--automation")
        for arg in args:
            options.add_argument(arg)
        # WebKitWebDriver hands the session only to a browser of that name.
        options.set_capability("browserName", BROWSER_NAME)
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                       options=options)
        self.pid = wait_until("the program under WebKitWebDriver", self._program_pid)
        self.tray = App.attach(session, self.pid)

    def _program_pid(self):
        children = Path(f"/proc/{self.service.pid}/task/{self.service.pid}/children")
        try:
            pids = children.read_text().split()
        except OSError:
            pids = []
        return int(pids[0]) if pids else None

    def web_processes(self):
        return processes.web_processes(self.pid)

    def running(self):
        stat = Path(f"/proc/{self.pid}/stat")
        try:
            return stat.read_text().rsplit(")", 1)[1].split()[0] != "Z"
        # A process that ends between the open and the read is gone as well.
        except (OSError, IndexError):
            return False

    def _follow(self, action):
        """Runs the action in the program's current view: a page released while hidden comes
        back in a view of its own, which the session takes up as any browser's new window."""
        from selenium.common.exceptions import NoSuchWindowException

        try:
            return action()
        except NoSuchWindowException:
            handles = self.driver.window_handles
            if len(handles) != 1:
                raise
            self.driver.switch_to.window(handles[0])
            return action()

    def element(self, element_id):
        from selenium.webdriver.common.by import By

        return self._follow(lambda: self.driver.find_element(By.ID, element_id))

    def wait_shown(self, element_id, timeout=15):
        wait_until(f"#{element_id} to be shown", lambda: self.element(element_id).is_displayed(),
                   timeout)
        return self.element(element_id)

    def wait_hidden(self, element_id, timeout=15):
        wait_until(f"#{element_id} to be hidden",
                   lambda: not self.element(element_id).is_displayed(), timeout)

    def wait_text(self, element_id, text, timeout=15):
        wait_until(f"#{element_id} to read {text!r}",
                   lambda: text in self.element(element_id).text, timeout)

    def type_code(self, code):
        """Types a binding code into the binding screen and presses its button."""
        field = self.wait_shown("bind-code")
        field.clear()
        field.send_keys(code)
        self.element("bind-btn").click()

    def bind(self, code, employee):
        """Binds through the page as a person does, until the main screen names the employee."""
        self.type_code(code)
        self.wait_shown("screen-main")
        self.wait_text("employee", employee)

    def wait_day_running(self, timeout=15):
        """The headline of a running day, which in the last tenth of the schedule's day (late in
        the evening, for a schedule to 23:59) reads that the day ends soon."""
        wait_until("the headline of a running day",
                   lambda: self.element("headline").text in RUNNING_DAY_HEADLINES, timeout)

    def script(self, source, *args):
        return self._follow(lambda: self.driver.execute_script(source, *args))

    def invoke(self, command, args=None):
        """Calls the core through the page's own bridge; ["ok", value] or ["error", text]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.core.invoke(arguments[0], arguments[1])"
            ".then((v) => done(['ok', v]), (e) => done(['error', e]));",
            command, args if args is not None else {},
        )


def _accepts(port):
    import socket

    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False

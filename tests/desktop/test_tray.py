"""The tray icon over D-Bus, and the main window's close and show behaviour."""

import time
from pathlib import Path

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

import harness  # noqa: E402
from scenario import Scenario  # noqa: E402

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
  </interface>
</node>"""


class Watcher:
    """A StatusNotifierWatcher, as a desktop's tray host runs it: records who registers."""

    def __init__(self, bus):
        self.bus = bus
        self.registered = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object = bus.register_object("/StatusNotifierWatcher", info, self._call, None, None)
        self.owner = None

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        self.registered.append(parameters.unpack()[0])
        invocation.return_value(None)

    def appear(self):
        self.owner = Gio.bus_own_name_on_connection(
            self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)

    def disappear(self):
        Gio.bus_unown_name(self.owner)
        self.owner = None


class TrayIcon(Scenario):
    def hidden_on_bound_computer(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        app = self.app("--hidden").wait_running()
        self.assert_no_window_for(1.0)
        return app

    def test_describes_itself_as_the_programs_coloured_icon(self):
        self.server()
        app = self.app().wait_running()
        icon_name = harness.IDENTIFIER if self.a_theme_has_the_icon() else ""
        properties = {name: app.tray_property(name) for name in (
            "Category", "Id", "Title", "Status", "ItemIsMenu", "Menu", "ToolTip", "IconName",
            "IconThemePath")}
        # Run from the build tree it has no icon folder of its own: pixmaps, and the name only
        # where an icon theme of this machine holds the icon (an installed package's, say).
        self.assertEqual(properties, {
            "Category": "ApplicationStatus",
            "Id": harness.DEV_ID,
            "Title": harness.PRODUCT,
            "Status": "Active",
            "ItemIsMenu": False,
            "Menu": "/MenuBar",
            "ToolTip": (icon_name, [], harness.PRODUCT, ""),
            "IconName": icon_name,
            "IconThemePath": "",
        })
        # The build's own images in the sizes trays draw, as ARGB32 in network byte order.
        sizes = (16, 22, 24, 32, 48)
        pixmaps = app.tray_property("IconPixmap")
        self.assertEqual([(w, h) for w, h, _ in pixmaps], [(size, size) for size in sizes])
        icons = self.session.config.client.parent.parent / "src" / "linux" / "icons"
        for size, (_, _, pixels) in zip(sizes, pixmaps):
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(icons / f"{harness.IDENTIFIER}-{size}.png"))
            self.assertTrue(pixbuf.get_has_alpha())
            rgba = pixbuf.get_pixels()
            stride = pixbuf.get_rowstride()
            expected = bytearray()
            for y in range(size):
                for x in range(size):
                    r, g, b, a = rgba[y * stride + x * 4: y * stride + x * 4 + 4]
                    expected += bytes((a, r, g, b))
            self.assertEqual(bytes(pixels), bytes(expected), size)
        [pixels] = [p for w, _, p in pixmaps if w == 32]
        # In colour: the square's blue, the clock face's white.
        self.assertEqual(bytes(pixels[(16 * 32 + 2) * 4:(16 * 32 + 2) * 4 + 4]),
                         bytes((255, 0, 71, 171)))
        self.assertEqual(bytes(pixels[(22 * 32 + 12) * 4:(22 * 32 + 12) * 4 + 4]),
                         bytes((255, 255, 255, 255)))

    def a_theme_has_the_icon(self):
        """Whether GTK's icon themes, in the folders it searches for the session, hold the
        program's icon."""
        env = self.session.env
        folders = [Path(env["XDG_DATA_HOME"]) / "icons", Path(env["HOME"]) / ".icons",
                   *(Path(d) / "icons" for d in (env.get("XDG_DATA_DIRS")
                                                 or "/usr/local/share:/usr/share").split(":")),
                   Path("/usr/share/pixmaps")]
        return any(next(folder.rglob(f"{harness.IDENTIFIER}.*"), None) for folder in folders
                   if folder.is_dir())

    def test_menu_offers_open_then_quit(self):
        self.server()
        app = self.app().wait_running()
        self.assertEqual([label for _, label in app.menu()], ["Открыть", "Выход"])

    def click(self, app, method):
        self.session.call(app.tray_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          method, GLib.Variant("(ii)", (0, 0)))

    def test_primary_click_toggles_the_window(self):
        self.toggles_the_window("Activate")

    def test_middle_click_toggles_the_window(self):
        # GNOME's AppIndicator extension opens the menu on the primary click and sends
        # SecondaryActivate for the middle one.
        self.toggles_the_window("SecondaryActivate")

    def toggles_the_window(self, method):
        app = self.hidden_on_bound_computer()
        session = self.session

        self.click(app, method)  # hidden: shown
        window = app.window()
        session.focus(window)
        harness.wait_until("the focus", lambda: session.focused_window() == window)

        self.click(app, method)  # visible and focused: hidden
        harness.wait_until("the window to hide", lambda: session.visible_windows() == [])

        self.click(app, method)  # hidden again: shown
        self.assertEqual(app.window(), window)

        session.focus_elsewhere()  # visible, but another window has the focus: brought forward
        harness.wait_until("the focus to leave", lambda: session.focused_window() != window)
        self.click(app, method)
        harness.wait_until("the focus to come back", lambda: session.focused_window() == window)
        self.assertEqual(session.visible_windows(), [window])

    def test_open_shows_the_hidden_window(self):
        app = self.hidden_on_bound_computer()
        app.click_menu("Открыть")
        window = app.window()
        harness.wait_until("the focus", lambda: self.session.focused_window() == window)

    def test_context_menu_and_scroll_change_nothing(self):
        app = self.hidden_on_bound_computer()
        self.click(app, "ContextMenu")
        self.session.call(app.tray_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "Scroll", GLib.Variant("(is)", (1, "vertical")))
        # A host's activation token only serves the click that follows it.
        self.session.call(app.tray_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "ProvideXdgActivationToken", GLib.Variant("(s)", ("token-1",)))
        self.assert_no_window_for(0.5)
        self.assertIsNone(app.process.poll())


class Registration(Scenario):
    tray_host = False

    def test_registers_with_every_watcher_that_appears(self):
        watcher = Watcher(self.session.bus)
        self.server()
        app = self.app().wait_running()  # no watcher yet: no failure
        watcher.appear()
        harness.wait_until("a registration", lambda: watcher.registered == [app.tray_name])
        watcher.disappear()
        watcher.appear()  # a restarted tray host
        harness.wait_until("a second registration",
                           lambda: watcher.registered == [app.tray_name, app.tray_name])


class RealTrayHost(Scenario):
    """xfce4-panel's tray: a StatusNotifier watcher and host that draws the item and sends the
    clicks on it."""
    tray_host = False

    def icon_position(self):
        """Where the panel along the bottom draws the program's blue, or None."""
        shot = self.session.screen_shot("tray-probe")
        found = harness.pixels_of_colour(shot, (0, 71, 171), last_rows=32)
        if len(found) < 20:
            return None
        return (sum(x for x, _ in found) // len(found), sum(y for _, y in found) // len(found))

    def test_the_panel_draws_the_installed_icon_and_its_click_toggles_the_window(self):
        session = self.session
        session.start_window_manager()
        session.start_panel("systray")
        prefix = session.base / "my apps"
        installed = harness.install(session, session.config.release_client, prefix)
        harness.bind_account(session, harness.IDENTIFIER, "0a1b2c3d", "dt_installed", "Сотрудник")
        app = self.app("--hidden", client=installed).wait_running()
        # Hosts look the icon up by name, in the installation's own icon folder.
        self.assertEqual(app.tray_property("IconName"), harness.IDENTIFIER)
        self.assertEqual(app.tray_property("IconThemePath"), str(prefix / "share" / "icons"))
        self.assertTrue((prefix / "share" / "icons" / "hicolor" / "22x22" / "apps" /
                         f"{harness.IDENTIFIER}.png").exists())
        # A real host is there: the hidden start hides the window, it does not minimise it.
        self.assert_no_window_for(1.0)

        x, y = harness.wait_until("the panel to draw the icon", self.icon_position)
        session.screen_shot("tray-01-xfce4-panel")
        session.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
        window = app.window()
        harness.wait_until("the focus", lambda: session.focused_window() == window)
        session.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
        harness.wait_until("the window to hide", lambda: session.visible_windows() == [])
        app.click_menu("Выход")
        self.assertEqual(app.wait_exit(), 0)


class Quit(Scenario):
    def test_quit_ends_with_status_0(self):
        self.server()
        cases = {
            "shown": lambda app: app.window(),
            "closed first": lambda app: self.session.request_close(app.window()),
        }
        for case, before in cases.items():
            with self.subTest(case):
                app = self.app(name=case.replace(" ", "-")).wait_running()
                before(app)
                app.click_menu("Выход")
                self.assertEqual(app.wait_exit(), 0)

    def test_quit_does_not_wait_for_a_hanging_request(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        # The next answer's body comes after ten minutes; the client's own limit is 10 s.
        server.admin("/admin/fail", {"mode": "slow", "seconds": 600})
        app = self.app("--hidden").wait_running()
        harness.wait_until("the sync to hang on the server",
                           lambda: server.requests("/api/v1/state") == 1)
        app.click_menu("Выход")
        # Well inside the 10 s the hanging request could still take.
        self.assertEqual(app.wait_exit(timeout=5), 0)


class CloseButton(Scenario):
    def test_closing_hides_and_the_program_stays(self):
        self.server()
        app = self.app().wait_running()
        window = app.window()
        self.session.request_close(window)
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])
        time.sleep(0.5)
        self.assertIsNone(app.process.poll())
        self.assertTrue(self.session.has_owner(app.tray_name))
        app.click_menu("Открыть")
        self.assertEqual(app.window(), window)


class Shortcuts(Scenario):
    def test_ctrl_w_puts_the_window_away_and_ctrl_q_quits(self):
        self.server()
        # The binding screen, its code field ready for typing: the keys are the window's, not
        # the page's.
        app = self.app().wait_running()
        window = app.window()

        def press(keys):
            self.session.focus(window)
            harness.wait_until("the focus", lambda: self.session.focused_window() == window)
            self.session.run(["xdotool", "key", "--clearmodifiers", keys])

        press("ctrl+w")
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])
        time.sleep(0.5)
        self.assertIsNone(app.process.poll())
        app.click_menu("Открыть")
        self.assertEqual(app.window(), window)

        press("ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

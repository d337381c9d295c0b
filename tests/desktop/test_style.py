"""The desktop's light or dark style reaches the page: from the settings portal where the desktop
runs one (GNOME 42+, KDE), otherwise from the GTK settings."""

import os
import signal
import time

import harness
from scenario import Scenario

NO_PREFERENCE, DARK, LIGHT = 0, 1, 2


class DesktopStyle(Scenario):
    def setUp(self):
        super().setUp()
        self.server()

    def page(self):
        page = self.driven()
        page.wait_shown("screen-bind")
        return page

    def wait_dark(self, page, dark):
        harness.wait_until(
            "the page to be " + ("dark" if dark else "light"),
            lambda: page.script(
                "return matchMedia('(prefers-color-scheme: dark)').matches") == dark)

    def gtk_settings(self, prefer_dark):
        """What the desktop wrote for GTK programs (XFCE, or a user's own settings.ini)."""
        folder = self.session.base / "config" / "gtk-3.0"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.ini").write_text(
            f"[Settings]\ngtk-application-prefer-dark-theme={1 if prefer_dark else 0}\n")

    def shot(self, name):
        time.sleep(0.4)
        window = harness.wait_until("the window", self.session.visible_windows)[0]
        self.session.screenshot(window, name)

    def test_the_page_follows_the_portal_both_ways(self):
        self.session.start_settings_portal(DARK)
        page = self.page()
        self.wait_dark(page, True)
        background = page.script("return getComputedStyle(document.body).backgroundColor")
        self.shot("style-01-portal-dark")
        self.session.set_color_scheme(LIGHT)
        self.wait_dark(page, False)
        self.assertNotEqual(
            page.script("return getComputedStyle(document.body).backgroundColor"), background)
        self.shot("style-02-portal-light")
        self.session.set_color_scheme(DARK)
        self.wait_dark(page, True)
        # No preference: the GTK settings decide again, light here.
        self.session.set_color_scheme(NO_PREFERENCE)
        self.wait_dark(page, False)

    def test_without_a_stated_preference_the_gtk_settings_decide(self):
        cases = [
            ("no portal, GTK light", None, False, False),
            ("no portal, GTK dark", None, True, True),
            ("portal without preference, GTK dark", NO_PREFERENCE, True, True),
            ("portal light over GTK dark", LIGHT, True, False),
        ]
        for name, portal_scheme, gtk_dark, page_dark in cases:
            with self.subTest(name):
                self.gtk_settings(gtk_dark)
                portal = (self.session.start_settings_portal(portal_scheme)
                          if portal_scheme is not None else None)
                page = self.page()
                self.wait_dark(page, page_dark)
                page.driver.quit()
                harness.wait_until("the program to end", lambda: not page.running())
                if portal is not None:
                    os.killpg(portal.pid, signal.SIGKILL)
                    portal.wait(timeout=5)
                    harness.wait_until("the portal to go",
                                       lambda: not self.session.has_owner(harness.PORTAL))


class HighContrast(Scenario):
    """The desktop's wish for high contrast reaches the page as prefers-contrast: from the GTK
    theme's name, or GNOME's own setting, read through GSettings (a key file here)."""

    def setUp(self):
        super().setUp()
        self.server()

    def settings(self, theme=None, gnome_high_contrast=None):
        if theme is not None:
            folder = self.session.base / "config" / "gtk-3.0"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "settings.ini").write_text(f"[Settings]\ngtk-theme-name={theme}\n")
        if gnome_high_contrast is not None:
            folder = self.session.base / "config" / "glib-2.0" / "settings"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "keyfile").write_text(
                "[org/gnome/desktop/a11y/interface]\n"
                f"high-contrast={'true' if gnome_high_contrast else 'false'}\n")

    def page(self):
        page = self.driven(env={"GSETTINGS_BACKEND": "keyfile"})
        page.wait_shown("screen-bind")
        return page

    def wait_contrast(self, page, more):
        harness.wait_until(
            "the page to " + ("prefer more contrast" if more else "prefer no contrast"),
            lambda: page.script("return matchMedia('(prefers-contrast: more)').matches") == more)

    def test_the_page_follows_the_gtk_theme_and_gnomes_setting(self):
        cases = [
            ("an ordinary theme", "Adwaita", False, False),
            ("GTK's high-contrast theme", "HighContrast", False, True),
            ("a theme named after it", "Yaru-HighContrast", False, True),
            ("GNOME's setting over an ordinary theme", "Adwaita", True, True),
        ]
        for name, theme, gnome, more in cases:
            with self.subTest(name):
                self.settings(theme, gnome)
                page = self.page()
                self.wait_contrast(page, more)
                page.driver.quit()
                harness.wait_until("the program to end", lambda: not page.running())

    def test_gnomes_setting_turned_on_and_off_while_the_program_runs(self):
        self.settings("Adwaita", False)
        page = self.page()
        self.wait_contrast(page, False)
        background = page.script("return getComputedStyle(document.body).backgroundColor")
        self.settings(gnome_high_contrast=True)
        self.wait_contrast(page, True)
        self.assertEqual(page.script("return getComputedStyle(document.body).backgroundColor"),
                         "rgb(255, 255, 255)")
        self.assertNotEqual(background, "rgb(255, 255, 255)")
        window = harness.wait_until("the window", self.session.visible_windows)[0]
        time.sleep(0.4)
        self.session.screenshot(window, "style-03-high-contrast")
        self.settings(gnome_high_contrast=False)
        self.wait_contrast(page, False)

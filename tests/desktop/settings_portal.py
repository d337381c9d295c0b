#!/usr/bin/python3
"""The desktop's settings portal as GNOME and KDE run it, reduced to the appearance settings:
org.freedesktop.portal.Settings at org.freedesktop.portal.Desktop. Read answers as the portal
does (the value inside one more variant); ReadOne without. A test changes the colour scheme with
the method SetColorScheme of org.tarvel.test.Portal on the same object, which sends
SettingChanged as a desktop does when the user switches.

    settings_portal.py SCHEME    SCHEME: 0 no preference, 1 dark, 2 light
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
XML = """<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.tarvel.test.Portal">
    <method name="SetColorScheme">
      <arg type="u" name="scheme" direction="in"/>
    </method>
  </interface>
</node>"""


def main(argv):
    scheme = [int(argv[1]) if len(argv) > 1 else 0]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def value():
        return GLib.Variant("u", scheme[0])

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "SetColorScheme":
            scheme[0] = parameters.unpack()[0]
            connection.emit_signal(None, PATH, SETTINGS, "SettingChanged", GLib.Variant(
                "(ssv)", ("org.freedesktop.appearance", "color-scheme", value())))
            invocation.return_value(None)
            return
        if method == "ReadAll":
            invocation.return_value(GLib.Variant(
                "(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": value()}},)))
            return
        namespace, key = parameters.unpack()
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
            return
        answer = value() if method == "ReadOne" else GLib.Variant("v", value())
        invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("v", answer)))

    def get(connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    for info in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, info, call, get, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda c, n: print("serving", flush=True),
                                   lambda c, n: loop.quit())
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

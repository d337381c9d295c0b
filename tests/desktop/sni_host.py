#!/usr/bin/python3
"""A tray host as a desktop panel runs one, reduced to its D-Bus side: the StatusNotifierWatcher
with one host registered. It draws nothing; it tells items that a host is there and records who
registers (one line per registration on standard output).

    sni_host.py [--host-later]    runs on the session bus of DBUS_SESSION_BUS_ADDRESS until killed

With --host-later the watcher starts without a host, as while a panel is still starting; the
method RegisterHost of org.tarvel.test.Host on the same object then registers one.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.tarvel.test.Host">
    <method name="RegisterHost"/>
  </interface>
</node>"""


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []
    host = ["--host-later" not in sys.argv]

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterHost":
            host[0] = True
            connection.emit_signal(None, path, WATCHER, "StatusNotifierHostRegistered", None)
        elif method == "RegisterStatusNotifierItem":
            name = parameters.unpack()[0]
            # An item may give its object path instead of its bus name; it is then the sender.
            service = sender if name.startswith("/") else name
            items.append(service)
            print("registered", service, flush=True)
            connection.emit_signal(None, path, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def get(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", host[0]),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    for info in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object("/StatusNotifierWatcher", info, call, get, None)
    loop = GLib.MainLoop()

    def acquired(connection, name):
        print("watching", flush=True)

    def lost(connection, name):
        print("could not own " + WATCHER, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired,
                                   lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())

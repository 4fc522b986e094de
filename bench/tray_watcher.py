#!/usr/bin/python3
"""A stand-in tray host for bench/desktop-bench: owns org.kde.StatusNotifierWatcher on
the session bus and says a host is registered, so the program's window hides to the
tray as on a desktop with one (without a host it is minimised, which under a bare X
server changes nothing). Like a desktop's tray, it reads an item's icon properties
when the item registers and again on each of its NewIcon signals, so the program's
cost of answering them counts in the benchmark. Runs until it is ended."""
from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""
ITEM = "org.kde.StatusNotifierItem"
items = []


def read_icon(bus, sender, path):
    bus.call(sender, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
             None, Gio.DBusCallFlags.NONE, 5000, None, None)


def on_call(bus, sender, _path, _iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        # An item names its object path, or its bus name with the usual path.
        service = params.unpack()[0]
        owner, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(owner + path)
        bus.signal_subscribe(owner, ITEM, "NewIcon", path, None, Gio.DBusSignalFlags.NONE,
                             lambda b, s, p, *_: read_icon(b, s, p))
        read_icon(bus, owner, path)
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def on_property(_bus, _sender, _path, _iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True), "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_bus(bus, _name):
    bus.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                        on_call, on_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus, None, None)
GLib.MainLoop().run()

#!/usr/bin/python3
"""A desktop notification server (org.freedesktop.Notifications) on the
session bus, standing in for the desktop's notification daemon in tests.

Every call it receives is written to standard output as one JSON line
({"call": "Notify", ...}); "ready" is written once the name is owned.
Lines on standard input make it act as a user would:
  invoke ID ACTION   emits ActionInvoked(ID, ACTION)
  dismiss ID         emits NotificationClosed(ID, 2), the user's dismissal
It ends when standard input closes.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

state = {"next_id": 1, "connection": None}
loop = GLib.MainLoop()


def say(record):
    print(json.dumps(record), flush=True)


def emit(signal, parameters):
    state["connection"].emit_signal(None, PATH, NAME, signal, parameters)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test-notifications", "tavimor", "1", "1.2")))
    elif method == "Notify":
        app_name, replaces_id, icon, summary, body, actions, hints, expire = args
        notification_id = replaces_id or state["next_id"]
        if not replaces_id:
            state["next_id"] += 1
        say({"call": "Notify", "id": notification_id, "app_name": app_name, "replaces_id": replaces_id,
             "app_icon": icon, "summary": summary, "body": body, "actions": actions,
             "hints": {k: v for k, v in hints.items()}, "expire_timeout": expire})
        invocation.return_value(GLib.Variant("(u)", (notification_id,)))
    elif method == "CloseNotification":
        (notification_id,) = args
        say({"call": "CloseNotification", "id": notification_id})
        invocation.return_value(None)
        emit("NotificationClosed", GLib.Variant("(uu)", (notification_id, 3)))


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words[:1] == ["invoke"] and len(words) == 3:
        emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), words[2])))
    elif words[:1] == ["dismiss"] and len(words) == 2:
        emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))
    return True


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, info.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say({"call": "ready"}), lambda *_: sys.exit("the name is taken"))
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A stand-in for the Bluetooth daemon on a private bus, for the backend's tests.

It exports the daemon's object manager, adapters, devices and GATT objects and behaves like
the daemon where the program depends on it: per-client discovery sessions, devices appearing
while discovering with changing RSSI, GATT objects only while connected, ServicesResolved.

Control lines on stdin, each answered by "ok" (or "error <text>") on stdout:
  adapter <name> <address>                 an adapter /org/bluez/<name>
  device <adapter> <address> <json>        a device known from the start
  advertiser <adapter> <address> <json>    a device that appears once discovery starts
      json: {"Name": ..., "Alias": ..., "RSSI": n, "UUIDs": [...]}; Alias defaults to the address
  rssi <address> <n>
  advertise <address> <json>               one advertisement's changes, as one PropertiesChanged
      json: {"ManufacturerData": {"<company id>": "<hex>"}, "ServiceData": {"<uuid>": "<hex>"},
             "UUIDs": [...], "TxPower": n, "RSSI": n}
  defer-services                           later connections wait for `resolve` before their
                                           GATT objects and ServicesResolved
  resolve <address>
  value <address> <hex>                    a Value change of the sensor's notify characteristic
  drop <address>                           link loss
  remove <address>                         the device leaves the daemon
  hang <Method>                            calls of that method are never answered
  fail <Method> [<error name> <message>]   calls of that method fail with that error; without
                                           one they succeed again
  powered <adapter> <0|1>
  release / own                            give up / take the daemon's bus name
Every method call is appended to the journal (--journal FILE) as one JSON object a line.
"""
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHAR = "org.bluez.GattCharacteristic1"
DESC = "org.bluez.GattDescriptor1"

SENSOR_SERVICE = "4d690001-9c23-4b5f-a78f-3c45d9a1b2c3"
SENSOR_NOTIFY = "4d690002-9c23-4b5f-a78f-3c45d9a1b2c3"
SENSOR_WRITE = "4d690003-9c23-4b5f-a78f-3c45d9a1b2c3"
BATTERY_SERVICE = "0000180f-0000-1000-8000-00805f9b34fb"
BATTERY_LEVEL = "00002a19-0000-1000-8000-00805f9b34fb"
CCCD = "00002902-0000-1000-8000-00805f9b34fb"


class Failed(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def plain(value):
    """A D-Bus value as JSON."""
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, "signature", None) == "y":
            return bytes(value).hex()
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.UInt16, dbus.UInt32, dbus.Byte, int)):
        return int(value)
    if isinstance(value, dbus.ByteArray):
        return bytes(value).hex()
    return str(value)


def advertisement(spec):
    """Device1 properties of one advertisement, typed as the daemon types them."""
    typed = {}
    for key, value in spec.items():
        if key == "ManufacturerData":
            typed[key] = dbus.Dictionary({dbus.UInt16(int(k, 0)): dbus.Array(bytes.fromhex(v), signature="y")
                                          for k, v in value.items()}, signature="qv")
        elif key == "ServiceData":
            typed[key] = dbus.Dictionary({k: dbus.Array(bytes.fromhex(v), signature="y") for k, v in value.items()},
                                         signature="sv")
        elif key == "UUIDs":
            typed[key] = dbus.Array(value, signature="s")
        elif key in ("TxPower", "RSSI"):
            typed[key] = dbus.Int16(value)
        else:
            raise ValueError("unknown advertisement key " + key)
    return typed


class Fake:
    def __init__(self, bus, journal):
        self.bus = bus
        self.journal = journal
        self.objects = {}  # path -> Obj
        self.sessions = {}  # adapter path -> set of client names
        self.watches = {}
        self.advertisers = {}  # adapter path -> [(address, props)]
        self.hang = set()
        self.hung = []  # replies never sent, kept so the calls stay pending
        self.defer_services = False
        self.fail = {}  # method -> (error name, message)
        self.root = Root(self)

    def record(self, call, path, sender, **extra):
        entry = {"call": call, "path": path, "sender": str(sender)}
        entry.update(extra)
        with open(self.journal, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def emit(self, path, interface, member, signature, *args):
        msg = dbus.lowlevel.SignalMessage(path, interface, member)
        msg.append(*args, signature=signature)
        self.bus.send_message(msg)

    def add(self, obj):
        self.objects[obj.path] = obj
        self.emit("/", OM, "InterfacesAdded", "oa{sa{sv}}", dbus.ObjectPath(obj.path), obj.interfaces())

    def remove(self, path):
        obj = self.objects.pop(path, None)
        if obj is None:
            return
        self.emit("/", OM, "InterfacesRemoved", "oas", dbus.ObjectPath(path), list(obj.props.keys()))
        obj.remove_from_connection()

    def set(self, path, interface, **changes):
        obj = self.objects[path]
        obj.props[interface].update(changes)
        self.emit(path, PROPS, "PropertiesChanged", "sa{sv}as", interface, dbus.Dictionary(changes, signature="sv"), [])

    def device_path(self, address):
        for path, obj in self.objects.items():
            if DEVICE in obj.props and str(obj.props[DEVICE]["Address"]).upper() == address.upper():
                return path
        raise KeyError(address)

    def new_device(self, adapter, address, spec):
        path = "/org/bluez/%s/dev_%s" % (adapter, address.upper().replace(":", "_"))
        props = {
            "Address": dbus.String(address.upper()),
            "AddressType": dbus.String("random"),
            "Alias": dbus.String(spec.get("Alias", address.upper().replace(":", "-"))),
            "Adapter": dbus.ObjectPath("/org/bluez/" + adapter),
            "Paired": dbus.Boolean(False),
            "Trusted": dbus.Boolean(False),
            "Connected": dbus.Boolean(False),
            "ServicesResolved": dbus.Boolean(False),
            "UUIDs": dbus.Array(spec.get("UUIDs", []), signature="s"),
        }
        if "Name" in spec:
            props["Name"] = dbus.String(spec["Name"])
        if "RSSI" in spec:
            props["RSSI"] = dbus.Int16(spec["RSSI"])
        return Device(self, path, props)

    # ---- discovery ----
    def start_discovery(self, adapter_path, sender):
        sessions = self.sessions.setdefault(adapter_path, set())
        if sender in sessions:
            raise Failed("org.bluez.Error.InProgress", "Operation already in progress")
        sessions.add(sender)
        if sender not in self.watches:
            self.watches[sender] = self.bus.watch_name_owner(sender, lambda owner, s=sender: self.client_left(s, owner))
        if len(sessions) == 1:
            self.set(adapter_path, ADAPTER, Discovering=dbus.Boolean(True))
            name = adapter_path.rsplit("/", 1)[1]
            for address, spec in self.advertisers.get(adapter_path, []):
                try:
                    self.device_path(address)
                except KeyError:
                    self.add(self.new_device(name, address, spec))
            GLib.timeout_add(150, self.tick, adapter_path)

    def stop_discovery(self, adapter_path, sender):
        sessions = self.sessions.setdefault(adapter_path, set())
        if sender not in sessions:
            raise Failed("org.bluez.Error.Failed", "No discovery started")
        sessions.discard(sender)
        if not sessions:
            self.set(adapter_path, ADAPTER, Discovering=dbus.Boolean(False))

    def client_left(self, sender, owner):
        if owner:
            return
        for path in list(self.sessions):
            if sender in self.sessions[path]:
                self.stop_discovery(path, sender)

    def tick(self, adapter_path):
        if not self.sessions.get(adapter_path) or adapter_path not in self.objects:
            return False
        for path, obj in list(self.objects.items()):
            if DEVICE in obj.props and path.startswith(adapter_path + "/") and not obj.props[DEVICE]["Connected"]:
                rssi = int(obj.props[DEVICE].get("RSSI", -60))
                self.set(path, DEVICE, RSSI=dbus.Int16(-60 if rssi < -80 else rssi - 1))
        return True

    # ---- links ----
    def connect(self, dev):
        self.set(dev.path, DEVICE, Connected=dbus.Boolean(True))
        if not self.defer_services:
            self.resolve(dev.path)

    def resolve(self, path):
        if not self.objects[path].props[DEVICE]["Connected"] or self.objects[path].props[DEVICE]["ServicesResolved"]:
            return
        # An unrelated service first, as real modules list the standard ones before their own.
        gatt = [
            Gatt(self, path + "/service0001", {SERVICE: {"UUID": BATTERY_SERVICE, "Device": dbus.ObjectPath(path), "Primary": dbus.Boolean(True)}}),
            Gatt(self, path + "/service0001/char0002", {CHAR: {"UUID": BATTERY_LEVEL, "Service": dbus.ObjectPath(path + "/service0001"),
                                                              "Flags": dbus.Array(["read", "notify"], signature="s"),
                                                              "Notifying": dbus.Boolean(False), "Value": dbus.Array([], signature="y")}}),
            Gatt(self, path + "/service0010", {SERVICE: {"UUID": SENSOR_SERVICE, "Device": dbus.ObjectPath(path), "Primary": dbus.Boolean(True)}}),
            Gatt(self, path + "/service0010/char0011", {CHAR: {"UUID": SENSOR_NOTIFY, "Service": dbus.ObjectPath(path + "/service0010"),
                                                              "Flags": dbus.Array(["notify"], signature="s"),
                                                              "Notifying": dbus.Boolean(False), "Value": dbus.Array([], signature="y")}}),
            Gatt(self, path + "/service0010/char0011/desc0013", {DESC: {"UUID": CCCD, "Characteristic": dbus.ObjectPath(path + "/service0010/char0011")}}),
            Gatt(self, path + "/service0010/char0014", {CHAR: {"UUID": SENSOR_WRITE, "Service": dbus.ObjectPath(path + "/service0010"),
                                                              "Flags": dbus.Array(["write", "write-without-response"], signature="s"),
                                                              "Notifying": dbus.Boolean(False), "Value": dbus.Array([], signature="y")}}),
        ]
        for g in gatt:
            self.add(g)
        self.set(path, DEVICE, ServicesResolved=dbus.Boolean(True))

    def disconnect(self, path):
        dev = self.objects[path]
        if not dev.props[DEVICE]["Connected"]:
            return
        self.set(path, DEVICE, ServicesResolved=dbus.Boolean(False))
        for p in sorted([p for p in self.objects if p.startswith(path + "/")], reverse=True):
            self.remove(p)
        self.set(path, DEVICE, Connected=dbus.Boolean(False))

    # ---- control ----
    def command(self, line):
        words = line.split(None, 3)
        if not words:
            return
        op = words[0]
        if op == "adapter":
            path = "/org/bluez/" + words[1]
            self.add(Adapter(self, path, {"Address": dbus.String(words[2]), "Name": dbus.String("fake"),
                                          "Powered": dbus.Boolean(True), "Discovering": dbus.Boolean(False)}))
        elif op == "device":
            self.add(self.new_device(words[1], words[2], json.loads(words[3]) if len(words) > 3 else {}))
        elif op == "advertiser":
            spec = json.loads(words[3]) if len(words) > 3 else {}
            self.advertisers.setdefault("/org/bluez/" + words[1], []).append((words[2], spec))
        elif op == "rssi":
            self.set(self.device_path(words[1]), DEVICE, RSSI=dbus.Int16(int(words[2])))
        elif op == "advertise":
            self.set(self.device_path(words[1]), DEVICE, **advertisement(json.loads(line.split(None, 2)[2])))
        elif op == "defer-services":
            self.defer_services = True
        elif op == "resolve":
            self.resolve(self.device_path(words[1]))
        elif op == "value":
            path = self.device_path(words[1]) + "/service0010/char0011"
            if path in self.objects and self.objects[path].props[CHAR]["Notifying"]:
                self.set(path, CHAR, Value=dbus.Array(bytes.fromhex(words[2]), signature="y"))
        elif op == "drop":
            self.disconnect(self.device_path(words[1]))
        elif op == "remove":
            path = self.device_path(words[1])
            for p in sorted([p for p in self.objects if p.startswith(path + "/")], reverse=True):
                self.remove(p)
            self.remove(path)
        elif op == "fail":
            if len(words) > 2:
                self.fail[words[1]] = (words[2], words[3] if len(words) > 3 else "")
            else:
                self.fail.pop(words[1], None)
        elif op == "hang":
            self.hang.add(words[1])
        elif op == "powered":
            self.set("/org/bluez/" + words[1], ADAPTER, Powered=dbus.Boolean(words[2] == "1"))
        elif op == "release":
            self.bus.release_name(BLUEZ)
        elif op == "own":
            self.bus.request_name(BLUEZ)
        else:
            raise ValueError("unknown command " + op)


class Obj(dbus.service.Object):
    def __init__(self, fake, path, props):
        self.fake = fake
        self.path = path
        self.props = props  # interface -> {name: value}
        super().__init__(fake.bus, path)

    def interfaces(self):
        return dbus.Dictionary({i: dbus.Dictionary(p, signature="sv") for i, p in self.props.items()}, signature="sa{sv}")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[interface][name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature="sv")

    def scripted(self, method, reply):
        """Raises the scripted error, or keeps the reply and says so when the call must hang."""
        if method in self.fake.fail:
            raise Failed(*self.fake.fail[method])
        if method in self.fake.hang:
            self.fake.hung.append(reply)
            return True
        return False


class Root(dbus.service.Object):
    def __init__(self, fake):
        self.fake = fake
        super().__init__(fake.bus, "/")

    @dbus.service.method(OM, in_signature="", out_signature="a{oa{sa{sv}}}", sender_keyword="sender")
    def GetManagedObjects(self, sender=None):
        self.fake.record("GetManagedObjects", "/", sender)
        return dbus.Dictionary({dbus.ObjectPath(p): o.interfaces() for p, o in self.fake.objects.items()},
                               signature="oa{sa{sv}}")


class Adapter(Obj):
    def __init__(self, fake, path, props):
        super().__init__(fake, path, {ADAPTER: props})

    @dbus.service.method(ADAPTER, in_signature="a{sv}", out_signature="", sender_keyword="sender")
    def SetDiscoveryFilter(self, filter, sender=None):
        self.fake.record("SetDiscoveryFilter", self.path, sender, filter=plain(filter))

    @dbus.service.method(ADAPTER, in_signature="", out_signature="", sender_keyword="sender")
    def StartDiscovery(self, sender=None):
        self.fake.record("StartDiscovery", self.path, sender)
        self.fake.start_discovery(self.path, sender)

    @dbus.service.method(ADAPTER, in_signature="", out_signature="", sender_keyword="sender")
    def StopDiscovery(self, sender=None):
        self.fake.record("StopDiscovery", self.path, sender)
        self.fake.stop_discovery(self.path, sender)


class Device(Obj):
    def __init__(self, fake, path, props):
        super().__init__(fake, path, {DEVICE: props})

    @dbus.service.method(DEVICE, in_signature="", out_signature="", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def Connect(self, sender=None, reply=None, error=None):
        self.fake.record("Connect", self.path, sender)
        if self.scripted("Connect", reply):
            return
        if not self.props[DEVICE]["Connected"]:
            self.fake.connect(self)
        reply()

    @dbus.service.method(DEVICE, in_signature="", out_signature="", sender_keyword="sender")
    def Disconnect(self, sender=None):
        self.fake.record("Disconnect", self.path, sender)
        self.fake.disconnect(self.path)


class Gatt(Obj):
    @dbus.service.method(CHAR, in_signature="", out_signature="", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def StartNotify(self, sender=None, reply=None, error=None):
        self.fake.record("StartNotify", self.path, sender)
        if self.scripted("StartNotify", reply):
            return
        self.fake.set(self.path, CHAR, Notifying=dbus.Boolean(True))
        reply()

    @dbus.service.method(CHAR, in_signature="", out_signature="", sender_keyword="sender")
    def StopNotify(self, sender=None):
        self.fake.record("StopNotify", self.path, sender)
        self.fake.set(self.path, CHAR, Notifying=dbus.Boolean(False))

    @dbus.service.method(CHAR, in_signature="aya{sv}", out_signature="", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def WriteValue(self, value, options, sender=None, reply=None, error=None):
        self.fake.record("WriteValue", self.path, sender, value=bytes(value).hex(), options=plain(options))
        if self.scripted("WriteValue", reply):
            return
        reply()


def main():
    journal = sys.argv[sys.argv.index("--journal") + 1] if "--journal" in sys.argv else os.devnull
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    fake = Fake(bus, journal)
    loop = GLib.MainLoop()

    pending = [b""]

    def on_input(source, condition):
        # Raw reads: a buffered reader would swallow several lines behind one wake-up.
        data = os.read(0, 65536)
        if not data:
            loop.quit()
            return False
        pending[0] += data
        *lines, pending[0] = pending[0].split(b"\n")
        for line in lines:
            try:
                fake.command(line.decode().strip())
                print("ok", flush=True)
            except Exception as e:  # a bad control line is the test's mistake: say so, keep running
                print("error %s" % e, flush=True)
        return True

    GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, on_input)
    if "--no-name" not in sys.argv:
        bus.request_name(BLUEZ)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()

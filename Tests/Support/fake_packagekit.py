#!/usr/bin/python3
"""A stand-in for the PackageKit daemon's D-Bus interface, for the one thing its own test
backends cannot show: a package that is looked up and then installed from a trusted source.

    fake_packagekit.py BUS_ADDRESS PAIRS_FILE HOLD_FILE NAME[=MODE] ...

Each NAME resolves as an available package; installing it with the only-trusted flag waits
until HOLD_FILE exists (as for the user's answer), then appends MODE (when given) as a line to
PAIRS_FILE, as the package's files landing would. Signals follow
the interface: Package and ErrorCode during the job, then Finished(exit, runtime)."""

import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.PackageKit"
TRANSACTION = "org.freedesktop.PackageKit.Transaction"
INFO_AVAILABLE, INFO_INSTALLED = 2, 1
EXIT_SUCCESS, EXIT_FAILED = 1, 2
ERROR_NOT_FOUND, ERROR_UNSIGNED = 8, 50
ONLY_TRUSTED = 1 << 1


class Transaction(dbus.service.Object):
    def __init__(self, bus, path, daemon):
        super().__init__(bus, path)
        self.daemon = daemon

    @dbus.service.signal(TRANSACTION, signature="uss")
    def Package(self, info, package_id, summary):
        pass

    @dbus.service.signal(TRANSACTION, signature="us")
    def ErrorCode(self, code, details):
        pass

    @dbus.service.signal(TRANSACTION, signature="uu")
    def Finished(self, exit, runtime):
        pass

    @dbus.service.method(TRANSACTION, in_signature="as", out_signature="")
    def SetHints(self, hints):
        pass

    @dbus.service.method(TRANSACTION, in_signature="tas", out_signature="")
    def Resolve(self, filters, names):
        def run():
            for name in names:
                if name in self.daemon.packages:
                    info = INFO_INSTALLED if name in self.daemon.installed else INFO_AVAILABLE
                    self.Package(info, name + ";1.0;all;debian", "translation data")
            self.Finished(EXIT_SUCCESS, 0)
        GLib.idle_add(run)

    @dbus.service.method(TRANSACTION, in_signature="tas", out_signature="")
    def InstallPackages(self, flags, ids):
        def run():
            if not os.path.exists(self.daemon.hold_file):
                return True
            if not flags & ONLY_TRUSTED:
                self.ErrorCode(ERROR_UNSIGNED, "asked to install without the only-trusted flag")
                self.Finished(EXIT_FAILED, 0)
                return False
            for package_id in ids:
                name = package_id.split(";")[0]
                if name not in self.daemon.packages:
                    self.ErrorCode(ERROR_NOT_FOUND, name)
                    self.Finished(EXIT_FAILED, 0)
                    return False
            for package_id in ids:
                name = package_id.split(";")[0]
                self.daemon.installed.add(name)
                if self.daemon.packages[name]:
                    with open(self.daemon.pairs_file, "a") as out:
                        out.write(self.daemon.packages[name] + "\n")
                self.Package(INFO_INSTALLED, package_id, "translation data")
            self.Finished(EXIT_SUCCESS, 0)
            return False
        GLib.timeout_add(20, run)


class Daemon(dbus.service.Object):
    def __init__(self, bus, pairs_file, hold_file, packages):
        super().__init__(bus, "/org/freedesktop/PackageKit")
        self.bus = bus
        self.pairs_file = pairs_file
        self.hold_file = hold_file
        self.packages = packages
        self.installed = set()
        self.count = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="o")
    def CreateTransaction(self):
        self.count += 1
        path = "/%d_fake" % self.count
        Transaction(self.bus, path, self)
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    packages = {}
    for entry in sys.argv[4:]:
        name, _, mode = entry.partition("=")
        packages[name] = mode
    daemon = Daemon(bus, sys.argv[2], sys.argv[3], packages)
    name = dbus.service.BusName(INTERFACE, bus)
    GLib.MainLoop().run()
    del name, daemon


if __name__ == "__main__":
    main()

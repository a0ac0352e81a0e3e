#!/usr/bin/python3
"""The window as a screen reader reads it, through the AT-SPI registry.

Run by tests/on-accessibility-bus (an X display and a D-Bus session of its
own): it starts a copy of PROGRAM in a folder of its own, with the simulated
slave SIMULATOR linked there as COM64, finds the window on the accessibility
bus and checks that every object has a name, that the table's column headers
are the header row's texts, and that after READ, pressed through its action,
each lamp's checked state follows the bits the table shows, with a
state-change event for each lamp that lit.

    atspi_window.py PROGRAM SIMULATOR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TITLE = "Modbus Master for Arduino Modbus Slave"
HEADERS = ["ADR(DEC)", "Name(PIN)", "READ(DEC)", "READ(HEX)", "WRITE(DEC)"]
FIELD_NAMES = ["機器 ID", "アドレス", "ID", "CODE", "ERROR", "送信", "受信"]
DI_LAMPS = ["DI 2", "DI 3", "DI 4", "DI 5"]
DO_LAMPS = ["DO 6", "DO 7", "DO 8", "DO 9"]
# Their children are cells and items, named by their text (an empty cell
# has none); the header names are checked on their own.
LEAVES = {Atspi.Role.TABLE, Atspi.Role.LIST, Atspi.Role.COMBO_BOX}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def pump(seconds):
    """Lets the main loop deliver events for a while."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(condition, seconds=20):
    """The first true value of condition within seconds (a bound, not a timing)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        pump(0.1)
    return None


def children(accessible):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield child


def find_window():
    for app in children(Atspi.get_desktop(0)):
        for window in children(app):
            if window.get_name() == TITLE:
                return window
    return None


def objects_under(accessible):
    for child in children(accessible):
        yield child
        if child.get_role() not in LEAVES:
            yield from objects_under(child)


def fresh_states(accessible):
    accessible.clear_cache()
    return accessible.get_state_set()


def press(button):
    for i in range(button.get_n_actions()):
        # The bindings of this version name actions only by a call they
        # call deprecated.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            name = button.get_action_name(i)
        if name == "Press":
            return button.do_action(i)
    return False


def start_simulator(simulator, link):
    slave = subprocess.Popen([simulator, "--link", link], stdout=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.lexists(link) or slave.poll() is not None, 10) or \
            slave.poll() is not None:
        raise RuntimeError(f"{simulator} did not make its link {link}")
    return slave


def stop(process):
    process.terminate()
    process.wait(timeout=30)


def main(program, simulator):
    events = []

    def on_checked(event):
        events.append((event.source.get_name(), event.detail1))

    listener = Atspi.EventListener.new(on_checked)
    listener.register("object:state-changed:checked")

    with tempfile.TemporaryDirectory() as folder:
        # A copy of its own keeps its settings and port folder beside it.
        copy = shutil.copy(program, os.path.join(folder, "modbus-master"))
        os.mkdir(os.path.join(folder, "ports"))
        with open(os.path.join(folder, "modbus-master.ini"), "w") as ini:
            ini.write("[Com]\nPortNo=64\n")
        slave = start_simulator(simulator, os.path.join(folder, "ports", "com64"))
        try:
            window_process = subprocess.Popen([copy])
            try:
                window = wait_for(find_window)
                if window is None:
                    check(False, "the window showed on the accessibility bus")
                else:
                    run_checks(window, events)
            finally:
                stop(window_process)
        finally:
            stop(slave)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


def run_checks(window, events):
    objects = list(objects_under(window))
    by_name = {}
    nameless = []
    for accessible in objects:
        name = accessible.get_name()
        if name:
            by_name.setdefault(name, []).append(accessible)
        else:
            nameless.append(accessible.get_role_name())
    print(f"{len(objects)} objects, {len(nameless)} without a name")
    check(not nameless, f"objects without a name: {nameless}")

    for name in FIELD_NAMES:
        check(name in by_name, f"a field named {name!r}")
    lamps = {}
    for name in DI_LAMPS + DO_LAMPS:
        found = by_name.get(name, [])
        check(len(found) == 1, f"one lamp named {name!r}")
        if found:
            lamps[name] = found[0]
            check(found[0].get_role() != Atspi.Role.CHECK_BOX, f"{name} is no check box")
            check(not fresh_states(found[0]).contains(Atspi.StateType.CHECKED),
                  f"{name} is off before a read")
    check_boxes = [a for a in objects if a.get_role() == Atspi.Role.CHECK_BOX]
    check([a.get_name() for a in check_boxes] == ["HEX"], "HEX is the one check box")

    tables = [a for a in objects if a.get_role() == Atspi.Role.TABLE]
    check(len(tables) == 1, "one table")
    if not tables:
        return
    table = tables[0]
    check(bool(table.get_name()), "the table has a name")
    headers = [table.get_column_header(c).get_name() for c in range(table.get_n_columns())]
    check(headers == HEADERS, f"column headers {headers}")
    descriptions = [table.get_column_description(c) for c in range(table.get_n_columns())]
    check(descriptions == HEADERS, f"column descriptions {descriptions}")

    read_buttons = by_name.get("READ", [])
    check(len(read_buttons) == 1 and press(read_buttons[0]), "READ pressed through its action")

    def register_text(row):
        cell = table.get_accessible_at(row, 2)
        cell.clear_cache()
        return cell.get_name()

    if not wait_for(lambda: register_text(9)):
        check(False, "the read's answer reached the table")
        return
    for row, names in ((1, DI_LAMPS), (2, DO_LAMPS)):
        bits = int(register_text(row))
        for i, name in enumerate(names):
            if name not in lamps:
                continue
            on = bool(bits & (1 << i))
            check(fresh_states(lamps[name]).contains(Atspi.StateType.CHECKED) == on,
                  f"{name} reads {'on' if on else 'off'} for register value {bits}")
            if on:
                check(wait_for(lambda: (name, 1) in events, 10) is not None,
                      f"an event says {name} went on")
    print("lamp events:", events)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

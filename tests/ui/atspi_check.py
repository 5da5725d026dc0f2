#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the program's window as a screen reader sees it, over the accessibility bus.

Runs the program in simulator mode with no device, then attaches a device with older firmware. Then:
the install button, the status line, the progress bar and the version label have names and
descriptions, the title is a heading and the markers on the picture are named; the hidden bar does
not pass on its leftover words; the status line's changes arrive as name-change events with the new
words, and each new status is shown as a notification named with it (what screen readers speak);
the enabled button has the focus; pressing it through its action shows the upgrade on the bar, whose
name and value follow.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
SIMULATOR = sys.argv[2]
TIMEOUT = 60.0
failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "lumetra-upgrade":
            return app
    return None


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def first(app, role, test=lambda node: True):
    for node in walk(app):
        if node.getRole() == role and test(node):
            return node
    return None


def wait_for(condition, seconds=TIMEOUT):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.1)
        result = condition()
        if result:
            return result
    return None


events = []


def on_event(event):
    # The event names its source; the new words are read from it as it arrives. Of the showing events
    # only those of something shown count.
    if event.type.endswith("showing") and not event.detail1:
        return
    try:
        events.append((event.type, event.source.getRole(), event.source.description, event.source.name))
    except Exception:  # a source gone meanwhile
        pass


def simulate(config):
    subprocess.run([SIMULATOR, "--dfu-util-command", "setup_prepared_config", config], check=True,
                   stdout=subprocess.DEVNULL)


simulate("no_device")
log_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "program.log")
log = open(log_path, "w")
program = subprocess.Popen([PROGRAM, "-s"], stdout=subprocess.DEVNULL, stderr=log)
try:
    app = wait_for(find_app)
    check(app is not None, "the program shows on the accessibility bus as lumetra-upgrade")
    if app is None:
        desktop = pyatspi.Registry.getDesktop(0)
        print("applications on the bus: %s" % [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)])
        print("program still running: %s; its log ends:" % (program.poll() is None), flush=True)
        log.flush()
        with open(log_path) as written:
            print("".join(written.readlines()[-15:]), flush=True)
        sys.exit(1)

    button = wait_for(lambda: first(app, pyatspi.ROLE_PUSH_BUTTON, lambda n: n.name.startswith("4.")))
    status = wait_for(lambda: first(app, pyatspi.ROLE_LABEL, lambda n: n.description == "Status of the upgrade"))
    version = first(app, pyatspi.ROLE_LABEL, lambda n: n.name.startswith("Version to install:"))
    bar = first(app, pyatspi.ROLE_PROGRESS_BAR)
    check(button is not None and button.name == "4. Click here to start upgrade", "the install button's name")
    check(button is not None and button.description != "", "the install button has a description")
    check(status is not None and status.name != "", "the status line has its words as its name")
    check(version is not None and version.description != "", "the version label has a name and a description")
    check(bar is not None and bar.name != "" and bar.description != "", "the progress bar has a name and a description")
    check(bar is not None and "should not be visible" not in bar.name, "the hidden bar's leftover words are not its name")
    title = first(app, pyatspi.ROLE_HEADING)
    check(title is not None and title.name.startswith("Firmware upgrade"), "the title is a heading")
    markers = sorted(node.name for node in walk(app) if node.getRole() == pyatspi.ROLE_IMAGE)
    check(markers == ["Marker: the CENTER DIAL button of step 2", "Marker: the TEST button of step 2"],
          "the markers on the picture name the buttons of step 2: %s" % markers)
    if None in (button, status, bar):
        sys.exit(1)

    # Listening from here on: with listeners registered before, the application list stays empty.
    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-description")
    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing")
    pump(0.5)
    check(not status.name.startswith("Connected to"), "no device yet: " + status.name)
    simulate("m4_old_firmware")

    # The simulated device is found: the status line changes and the button is enabled and focused.
    connected = wait_for(lambda: status.name.startswith("Connected to"))
    check(bool(connected), "the status line names the connected device: " + status.name)
    check(wait_for(lambda: button.getState().contains(pyatspi.STATE_FOCUSED), 5) is not None,
          "the enabled install button has the focus")
    pump(0.3)
    check(any(kind.endswith("accessible-name") and role == pyatspi.ROLE_LABEL and description == "Status of the upgrade"
              and words.startswith("Connected to") for kind, role, description, words in events),
          "the status change was announced as a name change with its new words")
    check(any(kind.endswith("showing") and role == pyatspi.ROLE_NOTIFICATION and words.startswith("Connected to")
              for kind, role, description, words in events),
          "and a notification with the new words is shown")
    check(not any(kind.endswith("accessible-description") and role == pyatspi.ROLE_PUSH_BUTTON
                  for kind, role, description, words in events),
          "the focused button's description stays (a change would reach Orca without its words)")

    # Pressing it as a screen reader user would: the bar shows the upgrade, by name and value.
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, "the install button offers its Press action")
    if "Press" in names:
        pressed_at = len(events)
        action.doAction(names.index("Press"))
        # Its words, and once the tool reports, its percentage (and later about how long is left).
        check(wait_for(lambda: bar.getState().contains(pyatspi.STATE_SHOWING)
                       and bar.name.startswith("Upgrading firmware"), 10) is not None,
              "the bar's name says what it shows: " + bar.name)
        check(wait_for(lambda: re.match(r"Upgrading firmware – \d+ %", bar.name), 10) is not None,
              "the bar's name tells the tool's percentage: " + bar.name)
        check(wait_for(lambda: bar.queryValue().currentValue > 0, 10) is not None,
              "the bar's value rises: %s" % bar.queryValue().currentValue)
        # Its figures change many times a second: they are in its name for whoever asks, but only new
        # words are sent as a change (upgrading, restarting, checking, done), not every percent.
        check(wait_for(lambda: bar.name == "Done. Disconnect USB cable.") is not None,
              "the upgrade ends in Done.: " + bar.name)
        pump(0.5)
        renamed = [words for kind, role, description, words in events[pressed_at:]
                   if kind.endswith("accessible-name") and role == pyatspi.ROLE_PROGRESS_BAR]
        check(len(renamed) < 10, "the bar's figures are not sent as name changes: %s" % renamed)
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()

sys.exit(1 if failures else 0)

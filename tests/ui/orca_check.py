#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a blind user hears: the screen reader Orca listens to the program while a whole upgrade runs.

Starts speech-dispatcher (its log records every message that reaches it to be spoken) and Orca (its
debug log, read once Orca has ended, records what it could not speak), then the program in simulator
mode with no device. A device with older firmware is attached, the install button is pressed through
its action, and the upgrade ends in "Done."; then a device that stores a byte wrongly is attached and
installed, and the check fails; then one whose flash cannot be erased, and the installation fails.
Checks that each result was spoken once, with what to do next, while the focus stayed on the install
button (or left the window's parts), and that Orca never got an utterance it could not speak.
"""
import html
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

PROGRAM = sys.argv[1]
SIMULATOR = sys.argv[2]
SCRATCH = os.environ["TMPDIR"]
ORCA_LOG = os.path.join(SCRATCH, "orca.log")
SPEECH_LOG = os.path.join(SCRATCH, "speech-dispatcher", "log", "speech-dispatcher.log")
UTTERANCE = re.compile(r"Queueing message \|(.*)\| with priority")
MARKUP = re.compile(r"<[^>]*>")
# The device of each upgrade, its result, and what the user is told to do next.
RESULTS = [
    ("m4_old_firmware", "Done. Disconnect USB cable.", "Connected to an M4 with firmware version 2.1.0."),
    ("readback_differs", "The check failed: the firmware read back from the M4 differs from version 2.1.0.",
     "You may unplug it, but it needs installing again."),
    ("download_fails", "Installing version 2.1.0 failed: the M4 reports firmware version 2.0.3.",
     "You may unplug it, but it needs installing again."),
]
# Every wait ends by then, so that a failing run still stops everything it started within ctest's time.
DEADLINE = time.monotonic() + 190
failures = []
started = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)


def simulate(config):
    subprocess.run([SIMULATOR, "--dfu-util-command", "setup_prepared_config", config], check=True,
                   stdout=subprocess.DEVNULL)


def spoken():
    """Every message that reached the speech server so far, in order."""
    try:
        with open(SPEECH_LOG, errors="replace") as log:
            # Orca sends speech markup: word marks around the words.
            return [html.unescape(MARKUP.sub("", match.group(1))) for match in map(UTTERANCE.search, log) if match]
    except FileNotFoundError:
        return []


def wait_until_spoken(words, after, seconds):
    """The first utterance from index `after` on that holds `words`, or None."""
    end = min(time.monotonic() + seconds, DEADLINE)
    while time.monotonic() < end:
        heard = spoken()
        for index in range(after, len(heard)):
            if words in heard[index]:
                return index
        time.sleep(0.2)
    return None


def start(command, **options):
    process = subprocess.Popen(command, **options)
    started.append(process)
    return process


def parts():
    """Everything the program shows on the accessibility bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "lumetra-upgrade":
            stack = [app]
            while stack:
                node = stack.pop()
                yield node
                stack.extend(child for child in (node.getChildAtIndex(i) for i in range(node.childCount))
                             if child is not None)


def find_button():
    return next((node for node in parts()
                 if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name.startswith("4.")), None)


def focus_stays(what):
    """The result is told where the user is: nothing but the install button took the focus for it."""
    focused = [node.getRoleName() for node in parts() if node.getState().contains(pyatspi.STATE_FOCUSED)
               and node.getRole() not in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_FRAME)]
    check(not focused, "%s: heard without a move of the focus %s" % (what, focused or ""))


def press_install(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def upgrade(config, connected, result, seconds=60):
    """Attaches the device of `config`, waits until it is heard, presses install and waits for `result`.
    Returns the index of the utterance that said the result, or None."""
    mark = len(spoken())
    simulate(config)
    heard = wait_until_spoken(connected, mark, 30)
    check(heard is not None, "%s: the connected device is heard: %s" % (config, connected))
    button = find_button()
    check(button is not None and button.getState().contains(pyatspi.STATE_FOCUSED),
          "%s: the install button has the focus" % config)
    if heard is None or button is None:
        return None
    mark = len(spoken())
    press_install(button)
    said = wait_until_spoken(result, mark, seconds)
    check(said is not None, "%s: the result is heard: %s" % (config, result))
    focus_stays(config)
    time.sleep(2)  # whatever follows the result is heard by now
    return said


def stop_all():
    for process in reversed(started):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


try:
    simulate("no_device")
    speech_log = open(os.path.join(SCRATCH, "speech-dispatcher.out"), "w")
    start(["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method", "unix_socket",
           "--socket-path", "default"], stdout=speech_log, stderr=subprocess.STDOUT)
    socket = os.path.join(SCRATCH, "speech-dispatcher", "speechd.sock")
    end = time.monotonic() + 30
    while not os.path.exists(socket) and time.monotonic() < end:
        time.sleep(0.2)
    check(os.path.exists(socket), "speech-dispatcher runs")
    orca_out = open(os.path.join(SCRATCH, "orca.out"), "w")
    start(["/usr/bin/orca", "--debug-file=" + ORCA_LOG], stdout=orca_out, stderr=subprocess.STDOUT)
    ready = wait_until_spoken("Screen reader on", 0, 60)
    check(ready is not None, "Orca speaks")
    if ready is None:
        print("".join(open(os.path.join(SCRATCH, "orca.out")).readlines()[-20:]), flush=True)
        sys.exit(1)

    program_log = open(os.path.join(SCRATCH, "program.log"), "w")
    start([PROGRAM, "-s"], stdout=subprocess.DEVNULL, stderr=program_log)
    check(wait_until_spoken("Looking for an M4", ready, 30) is not None,
          "the first status is heard when the window opens")

    # Each upgrade in turn: the device attached, its result, and what the user is told to do next.
    for config, result, next_step in RESULTS:
        said = upgrade(config, "Connected to an M4 with firmware version 2.0.3", result)
        heard = spoken()
        if said is not None:
            check(next_step in heard[said], "%s: heard with what to do next: %s" % (config, heard[said]))
            check(sum(result in words for words in heard[said:]) == 1, "%s: heard once" % config)

    heard = spoken()
    check("This text should not be visible!" not in " ".join(heard), "the hidden bar's words are never heard")
finally:
    stop_all()

# Orca writes its debug log in blocks: complete once it has ended.
with open(ORCA_LOG, errors="replace") as log:
    unspeakable = sum("bad content sent to speak()" in line for line in log)
check(unspeakable == 0, "Orca got nothing it could not speak (%d times)" % unspeakable)
if failures:
    print("Orca said:\n  " + "\n  ".join(spoken()), flush=True)

sys.exit(1 if failures else 0)

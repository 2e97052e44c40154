#!/usr/bin/env python3
# Starts a program that shows a playlist view, finds the view on the accessibility bus as a screen
# reader would, and writes the roles and names of the view and its children to a file, one per line,
# children indented by two spaces (the bus daemons write to standard output too). Run inside a
# session bus with an X server:
#   xvfb-run -a dbus-run-session -- python3 atspi_dump.py <output file> <program> [arguments...]
# Exits 2 when the view does not appear within a minute.
import os
import subprocess
import sys
import time

import pyatspi


def find_list(accessible, depth=0):
    if accessible is None or depth > 12:
        return None
    if accessible.getRoleName() == "list" and accessible.name.startswith("Playlist"):
        return accessible
    for child in accessible:
        found = find_list(child, depth + 1)
        if found is not None:
            return found
    return None


def dump(accessible, depth=0):
    lines = ["%s%s \"%s\"" % ("  " * depth, accessible.getRoleName(), accessible.name)]
    for child in accessible:
        if child is not None:
            lines += dump(child, depth + 1)
    return lines


def main():
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    output = sys.argv[1]
    program = subprocess.Popen(sys.argv[2:], env=env, stdout=subprocess.DEVNULL)
    try:
        deadline = time.time() + 60
        while time.time() < deadline:
            if program.poll() is not None:
                print("the program ended before its view was found", file=sys.stderr)
                return 2
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                try:
                    view = find_list(app)
                except Exception:  # an application that went away meanwhile
                    view = None
                if view is not None:
                    with open(output, "w") as out:
                        out.write("\n".join(dump(view)) + "\n")
                    return 0
            time.sleep(0.5)
        print("no playlist view appeared", file=sys.stderr)
        return 2
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()


if __name__ == "__main__":
    sys.exit(main())

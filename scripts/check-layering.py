#!/usr/bin/env python3
"""Keeps the library graph pointing down: each source folder may include only the folders below it.

Reads every #include "folder/..." line of the C++ sources and fails, naming the file, the line and
the include, when a folder reaches a folder it may not depend on. Usage:
    check-layering.py [SOURCE_ROOT]
"""
import os
import re
import sys

# The graph, bottom to top: each folder may include the folders listed for it (and itself).
LIBRARIES = [
    ("platform", []),
    ("core", ["platform"]),
    # The shared scripting library links only Qt and reaches the program through virtual calls
    # and Qt meta-calls alone.
    ("scripting", []),
    ("devices", ["core", "platform"]),
    ("web", ["core", "platform"]),
    ("transactions/model", ["core", "platform"]),
    ("records", ["transactions/model", "core", "platform"]),
    ("discovery", ["records", "transactions/model", "devices", "scripting", "core", "platform"]),
    ("interfaces", ["discovery", "records", "transactions/model", "devices", "scripting", "core", "platform"]),
    ("transactions", ["interfaces", "discovery", "records", "transactions/model", "web", "devices",
                      "scripting", "core", "platform"]),
    ("bindings", ["transactions", "interfaces", "discovery", "records", "transactions/model", "web",
                  "devices", "scripting", "core", "platform"]),
    # The user interface never reaches the script bindings or the program.
    ("ui", ["transactions", "interfaces", "discovery", "records", "transactions/model", "web",
            "devices", "scripting", "core", "platform"]),
    ("app", ["ui", "bindings", "transactions", "interfaces", "discovery", "records", "transactions/model",
             "web", "devices", "scripting", "core", "platform"]),
    # Not the product: simulators stand on the links; the benchmarks on the links and simulators,
    # the web library, the discovery benchmark on the discovery service, its script bindings and
    # the tools' script fixtures, and the tray benchmark on the user interface.
    ("tools/simulators", ["devices", "core", "platform"]),
    ("tools", ["tools/simulators", "devices", "scripting", "core", "platform"]),
    ("bench", ["tools", "tools/simulators", "ui", "bindings", "web", "discovery", "records", "transactions/model", "devices",
               "scripting", "core", "platform"]),
]
# Tests may include everything, their support included; nothing else may include tests.
UNCHECKED = ["tests"]
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The most specific folder of the graph that holds a path, or None."""
    best = None
    for name, _ in LIBRARIES + [(u, None) for u in UNCHECKED]:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def check(root):
    allowed = {name: set(deps) | {name} for name, deps in LIBRARIES}
    known = set(allowed) | set(UNCHECKED)
    faults = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, filename))
            owner = folder_of(rel)
            if owner is None or owner in UNCHECKED:
                continue
            with open(os.path.join(dirpath, filename), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or "/" not in match.group(1):
                        continue
                    target = folder_of(match.group(1))
                    if target is None:
                        # Not one of ours by path (a header beside the file, a generated .moc).
                        top = match.group(1).split("/")[0]
                        if top not in {n.split("/")[0] for n in known}:
                            continue
                        target = top
                    if target not in allowed[owner]:
                        faults.append(f'{rel}:{number}: {owner} may not include "{match.group(1)}" ({target})')
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layering: {len(faults)} include(s) point up the library graph")
        return 1
    print("check-layering: every include points down the library graph")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Keeps the library graph pointing down and its table narrow.

Each source folder may include only the folders listed for it below, all of them below it. Reads
every #include "folder/..." line of the C++ sources and fails, naming the file, the line and the
include, when a folder reaches a folder it may not depend on. It also fails, naming both folders,
when a folder lists one it includes nothing from: the table says what each folder uses today, so
a new arrow is a decision taken here. The table is about includes, not links: a library may link
one whose headers it never includes (the program links them all), and that needs no entry.
Usage:
    check-layering.py [--arrows-only] [SOURCE_ROOT]
--arrows-only leaves out the unused entries, for a tree that holds only part of the sources.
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
    ("web/client", ["core", "platform"]),
    # The loopback server's HTTP service also runs the client's requests on the bus.
    ("web/server", ["web/client", "core", "platform"]),
    ("transactions/model", ["core"]),
    ("records", ["transactions/model", "core", "platform"]),
    ("discovery", ["records", "devices", "scripting", "core", "platform"]),
    ("interfaces", ["records", "devices", "scripting", "core"]),
    ("transactions", ["transactions/model", "web/server", "web/client", "scripting", "core"]),
    ("bindings", ["transactions", "interfaces", "discovery", "records", "transactions/model", "web/client",
                  "devices", "scripting", "core", "platform"]),
    # The user interface never reaches the script bindings or the program.
    ("ui", ["transactions", "records", "transactions/model", "core", "platform"]),
    ("app", ["ui", "bindings", "transactions", "interfaces", "discovery", "records", "web/server", "devices",
             "scripting", "core", "platform"]),
    # Not the product: simulators stand on the links; the tools on the simulators and the script
    # package format; the benchmarks on the links and simulators, the web server, the discovery
    # benchmark on the discovery service, its script bindings and the tools' script fixtures, and
    # the tray benchmark on the user interface, the step reply benchmark on the transaction model.
    ("tools/simulators", ["devices", "core"]),
    ("tools", ["tools/simulators", "scripting"]),
    ("bench", ["tools", "tools/simulators", "ui", "bindings", "web/server", "web/client", "discovery",
               "records", "transactions/model", "devices", "scripting", "core", "platform"]),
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


def check(root, arrows_only=False):
    allowed = {name: set(deps) | {name} for name, deps in LIBRARIES}
    known = set(allowed) | set(UNCHECKED)
    faults = []
    # The folders each folder of the tree includes from; a folder the tree does not hold is left out.
    used = {}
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
            used.setdefault(owner, set())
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
                    used[owner].add(target)
    if not arrows_only:
        for name, deps in LIBRARIES:
            if name in used:
                faults.extend(f"{name}: may include {dep} but includes nothing of it; drop it from the table"
                              for dep in deps if dep not in used[name])
    return faults


def main(argv):
    args = argv[1:]
    arrows_only = "--arrows-only" in args
    args = [arg for arg in args if arg != "--arrows-only"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root, arrows_only)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layering: {len(faults)} fault(s) in the library graph or its table")
        return 1
    print("check-layering: every include points down the library graph, and every entry is used")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

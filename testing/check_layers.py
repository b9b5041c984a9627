#!/usr/bin/env python3
"""Checks the #include lines of the source tree against the layers of the code.

    check_layers.py SOURCE_DIR

Each folder below sits in a layer; a file may include from its own folder and from folders in
lower layers, never from its own layer's other folders or from higher ones. Includes name a
folder from the source root ("driver/core/event_queue.h") and never climb with "..". The
include graph of the folders of LAYERS must have no cycle. Prints each breach and exits 1 if
there is one.
"""
import os
import re
import sys

# From the ground up.
LAYERS = [
    ["testing"],
    ["protocol"],
    ["platform/win32"],
    ["platform/winsim"],
    ["driver/core"],
    ["driver/dsp"],
    ["driver/wdm", "driver/linux"],
    ["devicelib"],
    ["examples", "coinstaller", "tools", "app"],
    ["bench"],
]

# Includes a lower layer allows only to tests: the shipped device library never reaches into
# the daemon's folder, though its tests run the daemon's stand-in headset.
TEST_ONLY = {("devicelib", "driver/linux")}
TEST_FILE = re.compile(r"_test\.cpp$")

SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SKIPPED_TOP = {"build", ".git", "cmake", "scripts", "packaging"}

RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
FOLDERS = sorted(RANK, key=len, reverse=True)


def folder_of(path):
    for folder in FOLDERS:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def sources(root):
    for directory, subdirs, files in os.walk(root):
        rel = os.path.relpath(directory, root)
        if rel == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIPPED_TOP]
            continue
        subdirs[:] = [d for d in subdirs if not d.endswith("_corpus")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(rel, name)


def find_cycle(edges):
    """A list of nodes forming a cycle in edges (node -> set of nodes), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    project_tops = {folder.split("/")[0] for folder in RANK}
    breaches = []
    unplaced = set()
    folder_edges = {}
    checked = 0
    for path in sources(root):
        source_folder = folder_of(path)
        if source_folder is None:
            if path.split("/")[0] in project_tops:
                unplaced.add(os.path.dirname(path))
            continue
        checked += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line_no, (bracket, target) in (
                (text.count("\n", 0, m.start()) + 1, m.groups()) for m in INCLUDE.finditer(text)):
            where = f"{path}:{line_no}: {target}"
            if ".." in target.split("/"):
                breaches.append(f"{where}: climbs out of its folder; name the folder from the root")
                continue
            target_folder = folder_of(target)
            if target_folder is None:
                if "/" in target and target.split("/")[0] in project_tops:
                    breaches.append(f"{where}: a folder no layer holds")
                continue
            if bracket == "<" and source_folder != "examples":
                breaches.append(f'{where}: a header of the suite is included with "..."')
            folder_edges.setdefault(source_folder, set()).add(target_folder)
            if target_folder == source_folder:
                continue
            if RANK[target_folder] >= RANK[source_folder]:
                breaches.append(f"{where}: {source_folder} may not include from {target_folder}"
                                f" (not a lower layer)")
            elif (source_folder, target_folder) in TEST_ONLY and not TEST_FILE.search(path):
                breaches.append(f"{where}: only tests in {source_folder} may include from"
                                f" {target_folder}")
    for directory in sorted(unplaced):
        breaches.append(f"{directory}/: a folder no layer holds (add it to LAYERS)")
    for node in folder_edges:
        folder_edges[node].discard(node)
    cycle = find_cycle(folder_edges)
    if cycle:
        breaches.append("folders include each other: " + " -> ".join(cycle))
    for breach in breaches:
        print(breach)
    print(f"{checked} files checked, {len(breaches)} breach(es)")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())

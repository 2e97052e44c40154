#!/usr/bin/env python3
"""Checks that the code keeps to its layers: every #include "..." in src/ and tests/ reaches only a
lower layer (or its own folder), each library names only lower layers in its CMakeLists.txt, and the README's Layout
section lists the layers of the table in its order.

The table is src/layers.txt: one layer per line, "folder rank purpose". Folders of one rank are
siblings and never include each other. A row may name a sub-folder ("engine/cartwall"): its files
form a layer of their own, apart from its parent folder's, and a file belongs to the longest row its
path starts with. A layer's library is tarvok_ and its folder with "_" for "/"
(tarvok_engine_cartwall). A folder of tests/ has the rank of its folder of src/;
tests/support and the files directly in tests/ are helpers of every test and are not checked. Files
directly in src/ (main.cpp) stand above every layer.

    check_layers.py ROOT              checks the tree at ROOT; exit code 1 and one line per fault
    check_layers.py --self-test DIR   runs the check on the fixture tree DIR and compares its faults
                                      with DIR/expected.txt (exit code 0 when they agree)
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LIBRARY = re.compile(r"\btarvok_[a-z0-9_]+\b")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")


class Layers:
    def __init__(self, table_path):
        self.rank = {}
        self.order = []
        with open(table_path, encoding="utf-8") as table:
            for number, line in enumerate(table, 1):
                text = line.split("#", 1)[0].strip()
                if not text:
                    continue
                parts = text.split(None, 2)
                if len(parts) < 2 or not parts[1].isdigit():
                    raise SystemExit(f"{table_path}:{number}: expected \"folder rank purpose\"")
                self.rank[parts[0]] = int(parts[1])
                self.order.append(parts[0])
        self.top = max(self.rank.values(), default=0) + 1
        self.folder_of_library = {library_name(folder): folder for folder in self.order}

    def folder_of(self, parts):
        """The layer of a path below src/ or tests/ given as its folder names: the longest row the
        path starts with, else its first folder (which is then reported as missing)."""
        for length in range(len(parts), 0, -1):
            candidate = "/".join(parts[:length])
            if candidate in self.rank:
                return candidate
        return parts[0]


def library_name(folder):
    return "tarvok_" + folder.replace("/", "_")


def source_files(folder):
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(base, name)


def layer_of(root, path, layers):
    """The layer folder of a file below src/ or tests/ (the longest row of the table its folders
    start with); "" for a file directly in src/ (above all layers); None for a test helper that is
    not checked."""
    relative = os.path.relpath(path, root).split(os.sep)
    if relative[0] == "src":
        return "" if len(relative) == 2 else layers.folder_of(relative[1:-1])
    if relative[0] == "tests":
        if len(relative) == 2 or relative[1] in ("support", "data"):
            return None
        return layers.folder_of(relative[1:-1])
    return None


def resolve(root, including_file, include):
    """The file an include names, searched as the build does: beside the including file, then in
    src/ and tests/. None when it is in none of them (a generated or system header)."""
    for base in (os.path.dirname(including_file), os.path.join(root, "src"), os.path.join(root, "tests")):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate):
            return candidate
    return None


def check_includes(root, layers, faults):
    for top in ("src", "tests"):
        folder = os.path.join(root, top)
        if not os.path.isdir(folder):
            continue
        for path in source_files(folder):
            own = layer_of(root, path, layers)
            if own is None:
                continue
            if own and own not in layers.rank:
                faults.append(f"{os.path.relpath(path, root)}:1: folder \"{own}\" is not in the layer table")
                continue
            own_rank = layers.rank.get(own, layers.top)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    include = match.group(1)
                    target = resolve(root, path, include)
                    if target is not None:
                        target_layer = layer_of(root, target, layers)
                    else:
                        # Generated headers (platform/version_info.h) are named by their layer.
                        first = include.split("/", 1)[0]
                        target_layer = first if "/" in include and first in layers.rank else None
                    if target_layer is None or target_layer == own:
                        continue
                    if target_layer == "":
                        target_rank = layers.top
                    elif target_layer in layers.rank:
                        target_rank = layers.rank[target_layer]
                    else:
                        continue  # reported for the folder itself
                    where = f"{os.path.relpath(path, root)}:{number}"
                    if target_rank > own_rank:
                        faults.append(f"{where}: \"{include}\" reaches up from {own or 'src'} "
                                      f"(rank {own_rank}) to {target_layer} (rank {target_rank})")
                    elif target_rank == own_rank:
                        faults.append(f"{where}: \"{include}\" reaches sideways from {own} "
                                      f"to its sibling {target_layer} (rank {own_rank})")


def check_links(root, layers, faults):
    """A folder's CMakeLists.txt names only its own library and those of lower layers."""
    for folder in layers.order:
        lists = os.path.join(root, "src", folder, "CMakeLists.txt")
        if not os.path.isfile(lists):
            continue
        with open(lists, encoding="utf-8") as cmake:
            for number, line in enumerate(cmake, 1):
                code = line.split("#", 1)[0]
                for name in LIBRARY.findall(code):
                    linked = layers.folder_of_library.get(name)
                    where = f"src/{folder}/CMakeLists.txt:{number}"
                    if name == "tarvok_core":
                        faults.append(f"{where}: uses tarvok_core, which holds every layer")
                    elif linked is not None and linked != folder and layers.rank[linked] >= layers.rank[folder]:
                        faults.append(f"{where}: uses {name} (rank {layers.rank[linked]}) "
                                      f"from {folder} (rank {layers.rank[folder]})")


def check_readme(root, layers, faults):
    readme = os.path.join(root, "README.md")
    if not os.path.isfile(readme):
        return
    listed = []
    in_layout = False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
                continue
            match = re.match(r"^-\s+`src/([^`]+?)/?`", line) if in_layout else None
            if match:
                listed.append(match.group(1))
    if listed != layers.order:
        faults.append(f"README.md: the Layout section lists {', '.join(listed) or 'no layers'}; "
                      f"the layer table has {', '.join(layers.order)}")


def check(root):
    table = os.path.join(root, "src", "layers.txt")
    if not os.path.isfile(table):
        return [f"{table}: the layer table is missing"]
    layers = Layers(table)
    faults = []
    check_includes(root, layers, faults)
    check_links(root, layers, faults)
    check_readme(root, layers, faults)
    return faults


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        fixture = argv[2]
        with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as expected_file:
            expected = [line.rstrip("\n") for line in expected_file if line.strip()]
        found = check(fixture)
        if found == expected:
            print(f"the check finds the {len(found)} planted faults of {fixture}")
            return 0
        print("the check's faults differ from the planted ones")
        print("expected:\n  " + "\n  ".join(expected))
        print("found:\n  " + "\n  ".join(found))
        return 1
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer faults", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

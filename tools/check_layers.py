#!/usr/bin/env python3
"""Checks every project include against the layer map that CMake writes (build/layer_map.json).

Fails when a file under libs/ includes one under src/, when an included header's owning target is
not in the including target's link closure, when it sits on a higher layer, when a project header
has no owning target, and when an allowed upward edge (ALLOW_UPWARD) is no longer used.
Usage: check_layers.py build/layer_map.json
"""
import json
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def check(layer_map):
    """Returns the list of faults, empty when the tree keeps its layers."""
    root = Path(layer_map["root"])
    src, libs = root / "src", root / "libs"
    layers = layer_map["layers"]
    targets = layer_map["targets"]
    rank = lambda t: layers.index(targets[t]["layer"]) if targets[t]["layer"] in layers else len(layers)
    include_roots = [src] + sorted(libs.glob("*/include"))
    faults = []

    owner = {}
    for name, t in targets.items():
        for header in t["headers"]:
            if header in owner and owner[header] != name:
                faults.append(f"{header}: owned by both {owner[header]} and {name}")
            owner[header] = name

    closure_cache = {}

    def closure(name):
        if name not in closure_cache:
            seen, todo = set(), list(targets[name]["links"])
            while todo:
                link = todo.pop()
                if link in seen or link not in targets:
                    continue
                seen.add(link)
                todo.extend(targets[link]["links"])
            closure_cache[name] = seen
        return closure_cache[name]

    def resolve(including, text):
        for base in [including.parent] + include_roots:
            candidate = (base / text).resolve()
            if candidate.is_file():
                return candidate
        return None

    def inside(path, folder):
        return folder == path or folder in path.parents

    used_allowances = set()
    scanned = set()
    work = []
    for name, t in targets.items():
        for f in t["sources"] + t["headers"]:
            work.append((name, Path(f)))
    for name, path in work:
        if (name, path) in scanned or not path.is_file() or not inside(path, root):
            continue
        scanned.add((name, path))
        for text in INCLUDE.findall(path.read_text(errors="replace")):
            target_file = resolve(path, text)
            if target_file is None or not (inside(target_file, src) or inside(target_file, libs)):
                continue  # system, generated or test-support headers
            where = f"{path.relative_to(root)}: \"{text}\""
            if inside(path, libs) and inside(target_file, src):
                faults.append(f"{where}: libs/ must not include src/")
                continue
            o = owner.get(str(target_file))
            if o is None:
                faults.append(f"{where}: no target owns {target_file.relative_to(root)} (list it in HEADERS)")
                continue
            if o == name:
                continue
            if o not in closure(name):
                faults.append(f"{where}: {name} includes a header of {o}, which it does not link")
            if rank(o) > rank(name):
                if o in targets[name]["allow_upward"]:
                    used_allowances.add((name, o))
                else:
                    faults.append(f"{where}: {name} ({targets[name]['layer']}) includes {o} "
                                  f"({targets[o]['layer']}), a higher layer")
    for name, t in targets.items():
        for allowed in t["allow_upward"]:
            if (name, allowed) not in used_allowances:
                faults.append(f"{name}: ALLOW_UPWARD {allowed} is no longer used; remove it")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(json.loads(Path(argv[1]).read_text()))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)", file=sys.stderr)
        return 1
    print("layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

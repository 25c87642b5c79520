#!/usr/bin/env python3
"""Checks every project include against the layer map that CMake writes (build/layer_map.json)
and against the "May use" lines of the READMEs under src/ and libs/.

The layer map lists the layers lowest first; an entry that is a list holds layers that sit beside
each other (neither may include the other). A folder is the folder of a target's CMakeLists.txt.
It fails when
- a file under libs/ includes one under src/;
- an included header's owning target is not in the including target's link closure;
- it sits on a higher layer or on one beside the includer's, unless ALLOW_UPWARD names it (such an
  edge, being removed, needs no README rule and counts in no folder cycle), and when an
  ALLOW_UPWARD is no longer used;
- a project header has no owning target;
- targets link each other in a cycle, or folders include each other in a cycle;
- a folder includes a header of another folder that its "May use" rule does not allow (except the
  KNOWN_INCLUDES below, which also count in no cycle), a folder has no rule, a rule names a folder
  that holds no target or one that is neither lower nor on the same layer, a rule names a target
  its folder does not hold, a folder includes a target of another folder that its rule leaves out,
  or a README's "Layer" line is not its folder's layer.

Rules. A README's line "May use: ..." is the rule of its folder and of every folder below it; a
list item "- `src/a/b` may use: ..." adds to the rule of that one folder; such lines go lowest
first, each naming only folders whose lines come before it. A rule allows
- each src/ folder it names (text in parentheses is a comment), and of that folder only the
  targets the parentheses name, when they name any ("src/platform (qm_platform: the interfaces)");
  a folder named anywhere without targets is allowed whole,
- "every lower layer": every src/ folder on a lower layer,
- "libs/": every library, "libs/ (qm-a, qm-b)" or "libs/qm-a": just those,
- "every area": everything.
Usage: check_layers.py build/layer_map.json
"""
import json
import re
import sys
from collections import defaultdict
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
GENERAL_RULE = re.compile(r'^May use:\s*(.+)$', re.MULTILINE)
FOLDER_RULE = re.compile(r'^\s*[-*]\s*`((?:src|libs)/[^`]+)`\s+may use:\s*(.+)$', re.MULTILINE | re.IGNORECASE)
LAYER_LINE = re.compile(r'^Layer `([^`]+)`', re.MULTILINE)

# Includes that cross a folder edge the READMEs do not allow, while the code moves: (including
# file, included file) relative to the root, and why. An entry no longer used is a fault, so each
# one goes as soon as its move lands.
KNOWN_INCLUDES: dict = {}


class Rule:
    """What one folder may include of other folders."""

    def __init__(self):
        self.folders, self.libs = set(), set()
        self.all_libs = self.lower = self.every = False
        self.sources = []  # where the rule was read, for messages
        self.targets = defaultdict(set)  # folder -> the only targets of it the rule allows
        self.whole = set()  # folders named without targets

    def add(self, text, source):
        if source not in self.sources:
            self.sources.append(source)
        for named, listed in re.findall(r'libs/(?:(qm-[a-z0-9-]+)|\s*\(([^)]*)\))?', text):
            names = [named] if named else re.findall(r'qm-[a-z0-9-]+', listed)
            if names:
                self.libs.update("libs/" + n for n in names)
            else:
                self.all_libs = True
        plain = re.sub(r'\([^)]*\)', '', text)
        self.folders.update(re.findall(r'src/[a-z0-9_]+(?:/[a-z0-9_]+)*', plain))
        self.lower |= "every lower layer" in plain.lower()
        self.every |= "every area" in plain.lower()
        for folder, comment in re.findall(r'(src/[a-z0-9_]+(?:/[a-z0-9_]+)*)(?:\s*\(([^)]*)\))?', text):
            named = re.findall(r'\bqm_[a-z0-9_]+', comment)
            if named:
                self.targets[folder].update(named)
            else:
                self.whole.add(folder)

    def limit(self, folder):
        """The targets of `folder` the rule allows, or None for all of them."""
        return None if folder in self.whole or folder not in self.targets else self.targets[folder]


def strongly_connected(nodes, successors):
    """Tarjan's algorithm without recursion: the components of more than one node, or of one node
    with an edge to itself, each as a sorted list."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(successors(start))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(successors(child)))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in successors(node):
                    found.append(sorted(component))
    return found


def cycle_in(component, successors):
    """One cycle through the component's first node, as the list of its nodes back to the first."""
    first, members = component[0], set(component)
    came_from, todo = {first: None}, [first]
    while todo:
        node = todo.pop(0)
        for child in sorted(successors(node)):
            if child == first:
                path = [node]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [first]
            if child in members and child not in came_from:
                came_from[child] = node
                todo.append(child)
    return component + [first]


def check(layer_map, known_includes=None):
    """Returns the list of faults, empty when the tree keeps its layers and its READMEs' rules."""
    known_includes = {} if known_includes is None else known_includes
    root = Path(layer_map["root"])
    src, libs = root / "src", root / "libs"
    targets = layer_map["targets"]
    ranks = {}
    for position, entry in enumerate(layer_map["layers"]):
        for layer in [entry] if isinstance(entry, str) else entry:
            ranks[layer] = position
    rank = lambda t: ranks.get(targets[t]["layer"], len(ranks))
    include_roots = [src] + sorted(libs.glob("*/include"))
    faults = []

    def relative(path):
        return Path(path).relative_to(root).as_posix()

    def inside(path, folder):
        return folder == path or folder in path.parents

    # The folder of each target under src/ or libs/, and each folder's layer.
    folder_of, folder_layer = {}, {}
    for name, t in targets.items():
        directory = Path(t.get("dir", ""))
        if inside(directory, src) or inside(directory, libs):
            folder_of[name] = relative(directory)
            folder_layer.setdefault(folder_of[name], set()).add(t["layer"])
    for folder, layers in sorted(folder_layer.items()):
        if len(layers) > 1:
            faults.append(f"{folder}: its targets sit on several layers ({', '.join(sorted(layers))})")
    folder_rank = {f: max(ranks.get(layer, len(ranks)) for layer in layers) for f, layers in folder_layer.items()}

    edge_targets = defaultdict(dict)  # (folder, other folder) -> {included target: where}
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

    used_allowances = set()
    used_known = set()
    folder_edges = defaultdict(dict)  # folder -> included folder -> the first include that makes the edge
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
            where = f"{relative(path)}: \"{text}\""
            if inside(path, libs) and inside(target_file, src):
                faults.append(f"{where}: libs/ must not include src/")
                continue
            o = owner.get(str(target_file))
            if o is None:
                faults.append(f"{where}: no target owns {relative(target_file)} (list it in HEADERS)")
                continue
            if o == name:
                continue
            if o not in closure(name):
                faults.append(f"{where}: {name} includes a header of {o}, which it does not link")
            if rank(o) >= rank(name) and targets[o]["layer"] != targets[name]["layer"]:
                if o in targets[name]["allow_upward"]:
                    used_allowances.add((name, o))
                    continue  # a known edge being removed: it needs no README rule and makes no cycle
                position = "a higher layer" if rank(o) > rank(name) else "a layer beside it"
                faults.append(f"{where}: {name} ({targets[name]['layer']}) includes {o} "
                              f"({targets[o]['layer']}), {position}")
            a, b = folder_of.get(name), folder_of.get(o)
            if a and b and a != b:
                key = (relative(path), relative(target_file))
                if key in known_includes:
                    used_known.add(key)
                else:
                    folder_edges[a].setdefault(b, where)
                    edge_targets[(a, b)].setdefault(o, where)
    for name, t in targets.items():
        for allowed in t["allow_upward"]:
            if (name, allowed) not in used_allowances:
                faults.append(f"{name}: ALLOW_UPWARD {allowed} is no longer used; remove it")
    for including, included in sorted(set(known_includes) - used_known):
        faults.append(f"{including}: \"{included}\" is a known include no longer made; remove it from KNOWN_INCLUDES")

    # Cycles: in the link graph of the targets, and in the include graph of the folders.
    links = lambda t: {link for link in targets[t]["links"] if link in targets}
    for component in strongly_connected(targets, links):
        faults.append("targets link each other in a cycle: " + " -> ".join(cycle_in(component, links)))
    included = lambda f: set(folder_edges.get(f, {}))
    for component in strongly_connected(folder_layer, included):
        cycle = cycle_in(component, included)
        examples = "; ".join(folder_edges[a][b] for a, b in zip(cycle, cycle[1:]))
        faults.append("folders include each other in a cycle: " + " -> ".join(cycle) + f" ({examples})")

    faults.extend(check_readme_rules(root, folder_layer, folder_rank, folder_edges, edge_targets, targets, folder_of))
    return faults


def check_readme_rules(root, folder_layer, folder_rank, folder_edges, edge_targets, targets, folder_of):
    """The READMEs' "Layer" and "May use" lines against the folders and their includes."""
    faults = []
    general, specific = {}, defaultdict(list)
    for readme in sorted(list((root / "src").rglob("README.md")) + list((root / "libs").rglob("README.md"))):
        folder = readme.parent.relative_to(root).as_posix()
        text = readme.read_text(errors="replace")
        name = readme.relative_to(root).as_posix()
        declared = LAYER_LINE.findall(text)
        if declared and folder in folder_layer and declared[0] not in folder_layer[folder]:
            faults.append(f"{name}: says layer `{declared[0]}`, but {folder} is on "
                          f"{', '.join(sorted(folder_layer[folder]))}")
        lines = GENERAL_RULE.findall(text)
        if len(lines) > 1:
            faults.append(f"{name}: more than one \"May use:\" line")
        if lines:
            general[folder] = (lines[0], name)
        listed = [subject.rstrip("/") for subject, _ in FOLDER_RULE.findall(text)]
        for position, (subject, rule) in enumerate(FOLDER_RULE.findall(text)):
            specific[subject.rstrip("/")].append((rule, name))
            # The folder lines of a README go lowest first: a line names only folders above it.
            rule_names = Rule()
            rule_names.add(rule, name)
            for later in sorted(rule_names.folders & set(listed[position + 1:])):
                faults.append(f"{name}: the line of {listed[position]} names {later}, whose line comes after it")

    # Each line once, against the folder it speaks for: what it names must hold a target and sit
    # lower (or on the same layer, for the folders of one layer).
    allowed_upward = {(folder_of[n], folder_of[o]) for n, t in targets.items() for o in t["allow_upward"]
                      if n in folder_of and o in folder_of}
    lines = [(folder, text, source) for folder, (text, source) in general.items()]
    lines += [(folder, text, source) for folder, rules in specific.items() for text, source in rules]
    for subject, text, source in sorted(lines):
        rule = Rule()
        rule.add(text, source)
        for named in sorted(rule.folders | rule.libs):
            if named not in folder_layer:
                faults.append(f"{source}: the rule of {subject} names {named}, which holds no target")
            elif subject in folder_rank and named != subject and folder_rank[named] >= folder_rank[subject] and \
                    folder_layer[named] != folder_layer[subject] and (subject, named) not in allowed_upward:
                faults.append(f"{source}: the rule of {subject} names {named}, which is not on a lower layer")
        for folder, names in sorted(rule.targets.items()):
            for named in sorted(names):
                if folder_of.get(named) != folder:
                    faults.append(f"{source}: the rule of {subject} names {named}, which {folder} does not hold")

    for subject in sorted(set(specific) - set(folder_layer)):
        faults.append(f"{specific[subject][0][1]}: a rule for {subject}, which holds no target")

    rules = {}
    for folder in sorted(folder_layer):
        rule = Rule()
        parent = folder
        while parent and parent not in general:
            parent = parent.rpartition("/")[0]
        if parent:
            rule.add(*general[parent])
        for text, source in specific.get(folder, []):
            rule.add(text, source)
        if rule.sources:
            rules[folder] = rule
        else:
            faults.append(f"{folder}: no README's \"May use\" line covers it")

    for folder, edges in sorted(folder_edges.items()):
        rule = rules.get(folder)
        if rule is None:
            continue
        for other, where in sorted(edges.items()):
            if rule.every:
                continue
            if other.startswith("libs/"):
                allowed = rule.all_libs or other in rule.libs
            else:
                allowed = other in rule.folders or (rule.lower and folder_rank[other] < folder_rank[folder])
            if not allowed:
                faults.append(f"{where}: {folder} includes {other}, which the rule in "
                              f"{', '.join(rule.sources)} does not allow")
                continue
            limit = rule.limit(other)
            for included, example in sorted(edge_targets[(folder, other)].items()):
                if limit is not None and included not in limit:
                    faults.append(f"{example}: {folder} includes {included} of {other}, but the rule in "
                                  f"{', '.join(rule.sources)} allows only {', '.join(sorted(limit))} of it")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(json.loads(Path(argv[1]).read_text()), KNOWN_INCLUDES)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)", file=sys.stderr)
        return 1
    print("layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Checks the library layering of a configured tree.

    check_layers.py <source root> <build dir>

The build dir must have been configured with --graphviz=<build dir>/deps.dot
and a CMake file-API codemodel query (scripts/check-layers.sh does both).

1. No cycles: the target graph has no strongly connected component of more
   than one target and no target that links itself.
2. Edges point downwards: every file has the rank of its place in RANKS (the
   longest prefix that matches it). A target's sources share one rank, and a
   library target links only targets of its own rank or lower ones; a file
   includes only headers of its own rank or lower ones.
3. Includes follow the links: every header belongs to the target whose
   sources lie beside it (the target of the source with the same stem where a
   folder holds several); a file may include only headers of its own target
   or of targets it links, directly or not.
4. The rules without exception: the product (everything outside sim/, tests/
   and bench/) never includes or links sim/, tests/ or bench/; a library never
   includes the sources of a program nor links one; rvk/ and safestr/ include
   nothing of ours but safestr/. (A library may wait for a program to be
   built, as the fixture builder waits for the stand-in tools it copies; the
   graph does not tell such an order from a link, so only includes count.)
Prints each fault; exits 1 when there is one."""
import glob
import json
import os
import re
import sys

# The order of the layers, lowest first. A path takes the rank of the longest
# prefix that matches it; a library may depend only on its own rank or lower
# ones. Tests and benchmarks sit above everything and have no rank.
RANKS = [
    # The platform ABI and the libraries every program carries.
    ('abi/', 0),
    ('safestr/', 0),
    ('checkedopen/', 0),
    ('oplog/', 1),
    ('rvk/', 1),
    ('sigv/', 1),
    ('cert/', 2),
    # The simulated platform: its core, the three libraries and the tools on
    # it, then the fixture builder.
    ('sim/network/', 1),
    ('sim/chipctl/', 1),
    ('sim/tools/', 1),
    ('sim/core/', 2),
    ('sim/zvcl/', 3),
    ('sim/tmc/', 3),
    ('sim/rt/', 3),
    ('sim/xcnet/', 3),
    ('sim/chipctl/main.cpp', 3),
    ('sim/fixture/', 4),
    # tamrix-probe, from its foundation up to the command line. The card
    # types, their families and the device limits are header-only facts that
    # every layer may ask, Common included.
    ('probe/HardwareManager/card_types.h', 1),
    ('probe/HardwareManager/card_type_predicates.h', 1),
    ('probe/HardwareManager/device_limits.h', 1),
    ('probe/Common/', 2),
    ('probe/Utils/', 3),
    ('probe/Reflection/', 3),
    ('probe/Middleware/DynamicLib/', 4),
    ('probe/Middleware/PCIeInfo/', 4),
    ('probe/HardwareManager/', 5),
    ('probe/Middleware/', 6),
    ('probe/OpsRunner/', 7),
    ('probe/Component/Capbility/', 8),
    ('probe/Component/Memory/', 8),
    # Collecting information for the diagnosis needs only the compatibility
    # readers; the network-health thread of the capability folder uses it.
    ('probe/Component/Diagnosis/info_collection_diagnosis', 8),
    ('probe/Business/', 9),
    ('probe/Component/Diagnosis/', 10),
    ('probe/Service/', 11),
    ('probe/Cli/', 12),
]
UNRANKED = ('tests/', 'bench/')
FIXTURES = ('sim/', 'tests/', 'bench/')
# Folders whose files include nothing of ours outside these folders.
SELF_CONTAINED = {'rvk/': ('rvk/', 'safestr/'), 'safestr/': ('safestr/',)}
# Header-only targets and the headers that stand for them.
HEADER_TARGETS = {'probe_card_types': ('probe/HardwareManager/card_types.h',
                                       'probe/HardwareManager/card_type_predicates.h',
                                       'probe/HardwareManager/device_limits.h'),
                  'tamrix_platform_abi': ('abi/tamrix_platform_abi.h',)}
HEADER_ONLY = {header: name for name, headers in HEADER_TARGETS.items() for header in headers}
LIBRARY_TYPES = ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'OBJECT_LIBRARY', 'MODULE_LIBRARY', 'INTERFACE_LIBRARY')


def rank(rel):
    best = None
    for prefix, value in RANKS:
        if rel.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, value)
    return None if best is None else best[1]


def under(rel, prefixes):
    return rel.startswith(prefixes)


def read_graph(dot):
    names, edges = {}, {}
    for line in open(dot):
        m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
        if m:
            names[m[1]] = m[2]
            edges.setdefault(m[2], set())
        m = re.match(r'\s*"(node\d+)" -> "(node\d+)"( \[ style = (\w+) \])?', line)
        # A target naming its own file in a custom command (an edge without a
        # link style) is no dependency on itself.
        if m and not (m[1] == m[2] and m[4] is None):
            edges[names[m[1]]].add(names[m[2]])
    return edges


def cycles(edges):
    index, low, stack, on, found = {}, {}, [], set(), []
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in edges[v]:
                found.append(sorted(component))

    for v in list(edges):
        if v not in index:
            visit(v)
    return found


def read_targets(root, build):
    """Returns {target: (type, [source paths relative to root])}."""
    reply = os.path.join(build, '.cmake/api/v1/reply')
    index = json.load(open(sorted(glob.glob(reply + '/index-*.json'))[-1]))
    codemodel = [o for o in index['objects'] if o['kind'] == 'codemodel'][0]
    model = json.load(open(os.path.join(reply, codemodel['jsonFile'])))
    targets = {}
    for target in model['configurations'][0]['targets']:
        data = json.load(open(os.path.join(reply, target['jsonFile'])))
        paths = []
        for source in data.get('sources', []):
            path = os.path.normpath(os.path.join(root, source['path']))
            # Generated files (in the build tree) have no place in the layers.
            if path.startswith(root + os.sep) and not source.get('isGenerated'):
                paths.append(os.path.relpath(path, root))
        targets[data['name']] = (data['type'], paths)
    # Header-only targets, which the code model may leave out.
    for name, headers in HEADER_TARGETS.items():
        kind, paths = targets.get(name, ('INTERFACE_LIBRARY', []))
        targets[name] = (kind, paths + list(headers))
    return targets


class Checker:
    def __init__(self, root, build):
        self.root = os.path.abspath(root)
        self.edges = read_graph(os.path.join(build, 'deps.dot'))
        self.targets = read_targets(self.root, build)
        self.faults = 0
        self.reach = {}
        by_stem, by_dir, below = {}, {}, {}
        for name, (_, paths) in self.targets.items():
            for path in paths:
                if path in HEADER_ONLY:
                    continue
                by_stem.setdefault(os.path.splitext(path)[0], set()).add(name)
                by_dir.setdefault(os.path.dirname(path), set()).add(name)
                folder = os.path.dirname(path)
                while folder:
                    below.setdefault(folder, set()).add(name)
                    folder = os.path.dirname(folder)
        self.by_stem, self.by_dir, self.below = by_stem, by_dir, below

    def fault(self, text):
        print(text)
        self.faults += 1

    def reachable(self, name):
        if name not in self.reach:
            seen, todo = set(), [name]
            while todo:
                for d in self.edges.get(todo.pop(), ()):
                    if d not in seen:
                        seen.add(d)
                        todo.append(d)
            self.reach[name] = seen
        return self.reach[name]

    def owner(self, rel):
        if rel in HEADER_ONLY:
            return {HEADER_ONLY[rel]}
        stem = os.path.splitext(rel)[0]
        if stem in self.by_stem:
            return self.by_stem[stem]
        folder = os.path.dirname(rel)
        if folder in self.by_dir:
            return self.by_dir[folder]
        # A public include folder (oplog/include/oplog) belongs to the
        # targets built from the nearest folder above it.
        while folder:
            if folder in self.below:
                return self.below[folder]
            folder = os.path.dirname(folder)
        return set()

    def is_library(self, name):
        return self.targets.get(name, ('', []))[0] in LIBRARY_TYPES

    def target_rank(self, name):
        """The rank of a target's sources; None when it has none or is a test."""
        ranks = {rank(p) for p in self.targets[name][1] if not under(p, UNRANKED)}
        ranks.discard(None)
        if len(ranks) > 1:
            self.fault(f'target {name} spans ranks {sorted(ranks)}')
        return max(ranks) if ranks else None

    def check_links(self):
        for component in cycles(self.edges):
            self.fault('cycle: ' + ' <-> '.join(component))
        ranks = {name: self.target_rank(name) for name in self.targets}
        for name, (kind, paths) in sorted(self.targets.items()):
            product = any(not under(p, FIXTURES) for p in paths)
            for dep in sorted(self.edges.get(name, ())):
                if dep not in self.targets:
                    continue  # a system library
                dep_paths = self.targets[dep][1]
                if product and any(under(p, FIXTURES) for p in dep_paths):
                    self.fault(f'product links a fixture: {name} -> {dep}')
                mine, theirs = ranks[name], ranks[dep]
                if self.is_library(name) and mine is not None and theirs is not None and theirs > mine:
                    self.fault(f'upward link: {name} (rank {mine}) -> {dep} (rank {theirs})')

    def check_includes(self):
        include_dirs = ['probe', 'abi']
        files = sorted(os.path.relpath(f, self.root)
                       for top in sorted({prefix.split('/')[0] for prefix, _ in RANKS})
                       for f in glob.glob(os.path.join(self.root, top, '**/*'), recursive=True)
                       if f.endswith(('.c', '.cc', '.cpp', '.h', '.hpp')))
        for rel in files:
            mine = self.owner(rel)
            if not mine:
                self.fault(f'no target owns {rel}')
                continue
            my_rank = rank(rel)
            text = open(os.path.join(self.root, rel), errors='replace').read()
            for include in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
                found = self.resolve(rel, include, include_dirs)
                if found is None:
                    continue
                self.check_include(rel, mine, my_rank, include, found)
        return len(files)

    def resolve(self, rel, include, include_dirs):
        candidates = [os.path.join(os.path.dirname(rel), include)]
        candidates += [os.path.join(d, include) for d in include_dirs]
        # Public include folders of our libraries (oplog/include, sigv/include...).
        candidates += [os.path.join(d, include) for d in glob.glob(os.path.join(self.root, '*/include'))]
        for c in candidates:
            path = os.path.normpath(os.path.join(self.root, c))
            if os.path.exists(path):
                return os.path.relpath(path, self.root)
        return None

    def check_include(self, rel, mine, my_rank, include, found):
        where = f'{rel} includes {include}'
        if not under(rel, FIXTURES) and under(found, FIXTURES):
            self.fault(f'product includes a fixture: {where}')
        for folder, allowed in SELF_CONTAINED.items():
            if rel.startswith(folder) and not found.startswith(allowed):
                self.fault(f'{folder} includes another folder: {where}')
        theirs = self.owner(found)
        if theirs & mine or not theirs:
            return
        if any(self.is_library(m) for m in mine) and all(self.targets[t][0] == 'EXECUTABLE' for t in theirs):
            self.fault(f'library includes a program: {where}')
        their_rank = rank(found)
        if my_rank is not None and their_rank is not None and their_rank > my_rank:
            self.fault(f'upward include: {where} (rank {my_rank} -> {their_rank})')
        if not all(any(t in self.reachable(m) for t in theirs) for m in mine):
            self.fault(f'include without a link: {where} '
                       f'({", ".join(sorted(mine))} -> {", ".join(sorted(theirs))})')


def main(root, build):
    checker = Checker(root, build)
    checker.check_links()
    files = checker.check_includes()
    print(f'{len(checker.edges)} targets, {files} files: {checker.faults} faults')
    return 1 if checker.faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))

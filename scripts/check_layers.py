#!/usr/bin/env python3
"""Checks the library layering of a configured tree.

    check_layers.py <source root> <build dir>

The build dir must have been configured with --graphviz=<build dir>/deps.dot
and a CMake file-API codemodel query (scripts/check-layers.sh does both).

1. No cycles: the target graph has no strongly connected component of more
   than one target and no target that links itself.
2. Includes point downwards: every probe header belongs to the target whose
   sources lie beside it (the target of the source with the same stem where a
   folder holds several); a file may include only headers of its own target
   or of targets it links, directly or not.
Prints each fault; exits 1 when there is one."""
import glob
import json
import os
import re
import sys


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


def read_sources(root, build):
    reply = os.path.join(build, '.cmake/api/v1/reply')
    index = json.load(open(sorted(glob.glob(reply + '/index-*.json'))[-1]))
    codemodel = [o for o in index['objects'] if o['kind'] == 'codemodel'][0]
    model = json.load(open(os.path.join(reply, codemodel['jsonFile'])))
    sources = {}
    for target in model['configurations'][0]['targets']:
        data = json.load(open(os.path.join(reply, target['jsonFile'])))
        for source in data.get('sources', []):
            path = os.path.normpath(os.path.join(root, source['path']))
            sources.setdefault(path, set()).add(data['name'])
    return sources


def main(root, build):
    root = os.path.abspath(root)
    edges = read_graph(os.path.join(build, 'deps.dot'))
    faults = 0
    for component in cycles(edges):
        print('cycle:', ' <-> '.join(component))
        faults += 1

    reach = {}

    def reachable(name):
        if name not in reach:
            seen, todo = set(), [name]
            while todo:
                for d in edges.get(todo.pop(), ()):
                    if d not in seen:
                        seen.add(d)
                        todo.append(d)
            reach[name] = seen
        return reach[name]

    sources = read_sources(root, build)
    by_stem, by_dir = {}, {}
    for path, owners in sources.items():
        by_stem.setdefault(os.path.splitext(path)[0], set()).update(owners)
        by_dir.setdefault(os.path.dirname(path), set()).update(owners)
    # Header-only targets.
    fixed = {os.path.join(root, 'probe/HardwareManager/card_types.h'): {'probe_card_types'},
             os.path.join(root, 'abi/tamrix_platform_abi.h'): {'tamrix_platform_abi'}}

    def owner(path):
        if path in fixed:
            return fixed[path]
        stem = os.path.splitext(path)[0]
        if stem in by_stem:
            return by_stem[stem]
        folder = os.path.dirname(path)
        while folder.startswith(root) and folder != root:
            if folder in by_dir:
                return by_dir[folder]
            folder = os.path.dirname(folder)
        return set()

    include_dirs = [os.path.join(root, 'probe'), os.path.join(root, 'abi')]
    files = sorted(f for f in glob.glob(os.path.join(root, 'probe/**/*'), recursive=True)
                   if f.endswith(('.cpp', '.h')))
    for path in files:
        mine = owner(path)
        if not mine:
            print('no target owns', os.path.relpath(path, root))
            faults += 1
            continue
        for include in re.findall(r'^#include "([^"]+)"', open(path, errors='replace').read(), re.M):
            candidates = [os.path.join(os.path.dirname(path), include)]
            candidates += [os.path.join(d, include) for d in include_dirs]
            found = next((os.path.normpath(c) for c in candidates if os.path.exists(c)), None)
            if found is None:
                continue
            theirs = owner(found)
            if not theirs or theirs & mine:
                continue
            if not all(any(t in reachable(m) for t in theirs) for m in mine):
                print(f'upward include: {os.path.relpath(path, root)} ({", ".join(sorted(mine))}) '
                      f'includes {include} ({", ".join(sorted(theirs))})')
                faults += 1
    print(f'{len(edges)} targets, {len(files)} probe files: {faults} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))

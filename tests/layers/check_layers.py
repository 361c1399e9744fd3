#!/usr/bin/env python3
"""Checks the layering of the library and the program against the build's layer graph.

Each argument describes one layer as the build defines it: "target=folder:link,link". A layer
may include headers of its own folder and of the layers it links, directly or through them;
anything else is an arrow back up (or sideways) that the build would refuse too. The check
also fails on an include that leaves its folder by a relative path, on a quoted include that
names no header of the tree, on a source folder that belongs to no layer, and on an include
circle between folders.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = ('.h', '.cpp')


def parse_layers(specs):
    layers = {}
    for spec in specs:
        target, rest = spec.split('=', 1)
        folder, _, links = rest.partition(':')
        layers[target] = (folder, [link for link in links.split(',') if link])
    return layers


def closure(layers, target, seen=None):
    seen = set() if seen is None else seen
    for link in layers[target][1]:
        if link in layers and link not in seen:
            seen.add(link)
            closure(layers, link, seen)
    return seen


def find_cycle(graph):
    """A list of folders that include each other in a circle, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if state.get(nxt) is None:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if state.get(node) is None:
            found = visit(node)
            if found:
                return found
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True, help='the source tree')
    parser.add_argument('--tops', default='ToolsLib,main',
                        help='folders whose subfolders must each belong to a layer')
    parser.add_argument('layers', nargs='+')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    layers = parse_layers(args.layers)
    # The include prefix of a layer is the name of its folder ("text/CRukString.h").
    by_prefix = {os.path.basename(folder): target for target, (folder, _) in layers.items()}
    by_folder = {folder: target for target, (folder, _) in layers.items()}
    problems = []

    for top in args.tops.split(','):
        for name in sorted(os.listdir(os.path.join(root, top))):
            if os.path.isdir(os.path.join(root, top, name)) and f'{top}/{name}' not in by_folder:
                problems.append(f'{top}/{name}: a source folder that belongs to no layer')

    folder_graph = {}
    for target, (folder, _) in sorted(layers.items()):
        allowed = closure(layers, target) | {target}
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    if '..' in included.split('/'):
                        problems.append(f'{shown}: "{included}" leaves its folder by a relative path')
                        continue
                    prefix = included.split('/')[0] if '/' in included else None
                    if prefix in by_prefix:
                        used = by_prefix[prefix]
                        header = os.path.join(root, layers[used][0], included.split('/', 1)[1])
                    elif os.path.exists(os.path.join(directory, included)):
                        used, header = target, os.path.join(directory, included)
                    else:
                        # A header of a platform backend, found through the platform layer's
                        # backend folder ("plat_types.h").
                        used, header = None, None
                        for candidate, (candidate_folder, _) in layers.items():
                            for sub, _, _ in os.walk(os.path.join(root, candidate_folder)):
                                if os.path.exists(os.path.join(sub, included)):
                                    used, header = candidate, os.path.join(sub, included)
                                    break
                            if used:
                                break
                    if header is None or not os.path.exists(header):
                        problems.append(f'{shown}: "{included}" names no header of the tree')
                        continue
                    if used not in allowed:
                        problems.append(f'{shown}: "{included}" runs from layer {target} to {used}, '
                                        f'which it does not link')
                    used_folder = layers[used][0]
                    if used_folder != folder:
                        folder_graph.setdefault(folder, set()).add(used_folder)

    cycle = find_cycle(folder_graph)
    if cycle:
        problems.append('an include circle between folders: ' + ' -> '.join(cycle))
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} layering problem(s)')
        return 1
    print(f'{len(layers)} layers, every include runs down')
    return 0


if __name__ == '__main__':
    sys.exit(main())

"""Include layering: every `#include "snmplib/..."` line of snmplib/ and
apps/ must name a module of the includer's own layer or of a layer below it,
as snmplib/layers.txt writes them down; a module that the table leaves out
fails too, so that a new module gets its layer when it is added. Modules
must not include one another in a loop, not even inside one layer: every
loop fails unless an `allow-loop` line names exactly its modules, and such a
line fails once its loop is gone."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"snmplib/([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cc", ".h.in")


def module_of(file_name):
    """The module a file of snmplib/ belongs to: its stem, without _internal."""
    for suffix in SOURCE_SUFFIXES:
        if file_name.endswith(suffix):
            stem = file_name[: -len(suffix)]
            return stem[: -len("_internal")] if stem.endswith("_internal") else stem
    return None


def read_table(path):
    """(layer names lowest first, {module: layer rank}, {(module, target):
    line number} of the upward includes still allowed, {frozenset of modules:
    line number} of the include loops still allowed), or exits on a bad line."""
    layers, modules, allowed, loops = [], {}, {}, {}
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "layer" and len(words) >= 2 and words[1] not in layers:
                layers.append(words[1])
            elif words[0] == "module" and len(words) == 3 and words[2] in layers \
                    and words[1] not in modules:
                modules[words[1]] = layers.index(words[2])
            elif words[0] == "allow" and len(words) == 3:
                allowed[(words[1], words[2])] = number
            elif words[0] == "allow-loop" and len(words) >= 3 \
                    and len(set(words[1:])) == len(words) - 1 \
                    and frozenset(words[1:]) not in loops:
                loops[frozenset(words[1:])] = number
            else:
                sys.exit("%s:%d: not a layer or module line (or listed twice): %s"
                         % (path, number, line.rstrip()))
    return layers, modules, allowed, loops


def sources(repo):
    """(path relative to repo, module) of every source file of snmplib/ and apps/."""
    library = os.path.join(repo, "snmplib")
    for name in sorted(os.listdir(library)):
        module = module_of(name)
        if module is not None:
            yield "snmplib/" + name, module
    apps = os.path.join(repo, "apps")
    for app in sorted(os.listdir(apps)):
        folder = os.path.join(apps, app)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if module_of(name) is not None:
                yield "apps/%s/%s" % (app, name), "apps/" + app


def loops_of(graph):
    """The include loops of {module: {module: first (path, line)}}: each a
    sorted list of the modules that reach one another (Tarjan's strongly
    connected components, walked without recursion), in name order."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(sorted(graph[start])))]
        while work:
            node, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph.get(target, ())))))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return sorted(found)


def loop_path(graph, members):
    """One cycle through the loop's first module, as "a -> b (file:line) ..."."""
    first = members[0]
    inside = set(members)
    # Breadth-first from the first module back to it, inside the loop only.
    came_from = {}
    queue = [first]
    while queue:
        node = queue.pop(0)
        for target in sorted(graph[node]):
            if target not in inside or target in came_from:
                continue
            came_from[target] = node
            if target == first:
                queue = []
                break
            queue.append(target)
    steps = []
    node = first
    while True:
        before = came_from[node]
        steps.append((before, node))
        node = before
        if node == first:
            break
    steps.reverse()
    return " -> ".join(["%s" % first] + ["%s (%s:%d)" % ((target,) + graph[source][target])
                                          for source, target in steps])


def check(repo):
    """The problems found, one line each."""
    table = os.path.join(repo, "snmplib", "layers.txt")
    layers, modules, allowed, allowed_loops = read_table(table)
    used = set()
    problems = []
    graph = {}
    for path, module in sources(repo):
        if module not in modules:
            problems.append("%s: module %s has no layer in snmplib/layers.txt" % (path, module))
            continue
        with open(os.path.join(repo, path), encoding="utf-8") as handle:
            for number, line in enumerate(handle, 1):
                found = INCLUDE.match(line)
                if found is None:
                    continue
                target = module_of(found.group(1))
                if target != module:
                    graph.setdefault(module, {}).setdefault(target, (path, number))
                    graph.setdefault(target, {})
                if target not in modules:
                    problems.append("%s:%d: includes %s, which has no layer" % (path, number, found.group(1)))
                elif modules[target] > modules[module] and (module, target) in allowed:
                    used.add((module, target))
                elif modules[target] > modules[module]:
                    problems.append("%s:%d: %s (%s) includes %s (%s), a higher layer"
                                    % (path, number, module, layers[modules[module]],
                                       found.group(1), layers[modules[target]]))
    for (module, target), number in sorted(allowed.items(), key=lambda item: item[1]):
        if (module, target) not in used:
            problems.append("snmplib/layers.txt:%d: %s no longer includes %s upwards: remove the allow line"
                            % (number, module, target))
    loops = loops_of(graph)
    for members in loops:
        if frozenset(members) not in allowed_loops:
            problems.append("include loop of %s: %s" % (" ".join(members), loop_path(graph, members)))
    present = set(frozenset(members) for members in loops)
    for members, number in sorted(allowed_loops.items(), key=lambda item: item[1]):
        if members not in present:
            problems.append("snmplib/layers.txt:%d: no include loop of exactly %s: "
                            "remove or correct the allow-loop line"
                            % (number, " ".join(sorted(members))))
    return problems


def write_tree(scratch, files):
    for name, text in files.items():
        path = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)


def self_test():
    """The checker itself must notice a module without a layer, an upward
    include, an include loop inside a layer and allowances that no longer
    hold; a scratch tree holds one of each. Then a copy of the real tree with
    one include added against an include of its own must fail with a loop."""
    import shutil
    import tempfile
    with tempfile.TemporaryDirectory(prefix="include_layers_") as scratch:
        write_tree(scratch, {
            "snmplib/layers.txt": "layer low\nlayer high\nmodule a low\nmodule b high\n"
                                  "module d low\nmodule e low\nmodule f low\nmodule g low\n"
                                  "module h low\nmodule i low\nmodule apps/tool high\n"
                                  "allow d b\nallow a d\nallow-loop i g h\nallow-loop e g\n",
            "snmplib/a.h": '#include "snmplib/b.h"\n',
            "snmplib/d.cc": '#include "snmplib/b.h"\n',
            "snmplib/b.cc": '#include "snmplib/a.h"\n#include "snmplib/b_internal.h"\n',
            "snmplib/b_internal.h": "",
            "snmplib/c.cc": "",
            "snmplib/e.cc": '#include "snmplib/e.h"\n#include "snmplib/f.h"\n',
            "snmplib/f_internal.h": '#include "snmplib/e.h"\n',
            "snmplib/g.h": '#include "snmplib/h.h"\n',
            "snmplib/h.cc": '#include "snmplib/i.h"\n',
            "snmplib/i.cc": '#include "snmplib/g.h"\n#include "snmplib/e.h"\n',
            "apps/tool/tool.cc": '#include "snmplib/b.h"\n',
        })
        found = check(scratch)
    expected = ["snmplib/a.h:1: a (low) includes b.h (high), a higher layer",
                "snmplib/c.cc: module c has no layer in snmplib/layers.txt",
                "snmplib/layers.txt:13: a no longer includes d upwards: remove the allow line",
                "include loop of a b: a -> b (snmplib/a.h:1) -> a (snmplib/b.cc:1)",
                "include loop of e f: e -> f (snmplib/e.cc:2) -> e (snmplib/f_internal.h:1)",
                "snmplib/layers.txt:15: no include loop of exactly e g: "
                "remove or correct the allow-loop line"]
    if found != expected:
        print("the checker found %r, expected %r" % (found, expected))
        return False
    repo = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    with tempfile.TemporaryDirectory(prefix="include_layers_copy_") as scratch:
        shutil.copytree(os.path.join(repo, "snmplib"), os.path.join(scratch, "snmplib"))
        shutil.copytree(os.path.join(repo, "apps"), os.path.join(scratch, "apps"))
        edge = first_edge_inside_a_layer(scratch)
        if edge is None:
            print("the tree has no include between two modules of one layer to turn into a loop")
            return False
        includer, target, path = edge
        with open(os.path.join(scratch, path), "a", encoding="utf-8") as handle:
            handle.write('#include "snmplib/%s.h"\n' % includer)
        found = [line for line in check(scratch) if line.startswith("include loop of ")]
        if not any({includer, target} <= set(line.split(":")[0].split()[3:]) for line in found):
            print("a loop of %s and %s added in %s was not found: %r"
                  % (includer, target, path, found))
            return False
    return True


def first_edge_inside_a_layer(repo):
    """(includer, target, a source file of the target) for the first include
    of the tree between two modules of one layer that no allowed loop holds
    both of, or None."""
    _, modules, _, loops = read_table(os.path.join(repo, "snmplib", "layers.txt"))
    files = {}
    for path, module in sources(repo):
        files.setdefault(module, path)
    for path, module in sources(repo):
        with open(os.path.join(repo, path), encoding="utf-8") as handle:
            for line in handle:
                found = INCLUDE.match(line)
                target = module_of(found.group(1)) if found else None
                if target and target != module and target in files and \
                        modules.get(target) == modules.get(module) and \
                        not module.startswith("apps/") and \
                        not any({module, target} <= members for members in loops):
                    return module, target, files[target]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir")
    parser.add_argument("--data-dir", required=True)
    options = parser.parse_args()
    repo = os.path.normpath(os.path.join(os.path.abspath(options.data_dir), "..", ".."))
    if not self_test():
        return 1
    problems = check(repo)
    for line in problems:
        print(line)
    table = read_table(os.path.join(repo, "snmplib", "layers.txt"))
    print("%d include problems, %d upward includes and %d include loops still allowed in "
          "snmplib/layers.txt" % (len(problems), len(table[2]), len(table[3])))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

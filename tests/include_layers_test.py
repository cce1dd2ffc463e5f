"""Include layering: every `#include "snmplib/..."` line of snmplib/ and
apps/ must name a module of the includer's own layer or of a layer below it,
as snmplib/layers.txt writes them down; a module that the table leaves out
fails too, so that a new module gets its layer when it is added."""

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
    line number} of the upward includes still allowed), or exits on a bad line."""
    layers, modules, allowed = [], {}, {}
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
            else:
                sys.exit("%s:%d: not a layer or module line (or listed twice): %s"
                         % (path, number, line.rstrip()))
    return layers, modules, allowed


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


def check(repo):
    """The problems found, one line each."""
    table = os.path.join(repo, "snmplib", "layers.txt")
    layers, modules, allowed = read_table(table)
    used = set()
    problems = []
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
    return problems


def self_test():
    """The checker itself must notice a module without a layer and an
    upward include; a scratch tree holds one of each."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="include_layers_") as scratch:
        os.makedirs(os.path.join(scratch, "snmplib"))
        os.makedirs(os.path.join(scratch, "apps", "tool"))
        files = {
            "snmplib/layers.txt": "layer low\nlayer high\nmodule a low\nmodule b high\n"
                                  "module d low\nmodule apps/tool high\n"
                                  "allow d b\nallow a d\n",
            "snmplib/a.h": '#include "snmplib/b.h"\n',
            "snmplib/d.cc": '#include "snmplib/b.h"\n',
            "snmplib/b.cc": '#include "snmplib/a.h"\n#include "snmplib/b_internal.h"\n',
            "snmplib/b_internal.h": "",
            "snmplib/c.cc": "",
            "apps/tool/tool.cc": '#include "snmplib/b.h"\n',
        }
        for name, text in files.items():
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as handle:
                handle.write(text)
        found = check(scratch)
    expected = ["snmplib/a.h:1: a (low) includes b.h (high), a higher layer",
                "snmplib/c.cc: module c has no layer in snmplib/layers.txt",
                "snmplib/layers.txt:8: a no longer includes d upwards: remove the allow line"]
    if found != expected:
        print("the checker found %r, expected %r" % (found, expected))
        return False
    return True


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
    print("%d include problems, %d upward includes still allowed in snmplib/layers.txt"
          % (len(problems), len(read_table(os.path.join(repo, "snmplib", "layers.txt"))[2])))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

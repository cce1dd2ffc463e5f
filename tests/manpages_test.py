"""The man pages against the programs. Every page of the build renders
with groff's man macros without a warning; each tool's page lists exactly
the options of its usage text (-h) and, under -P, -O, -I, -L and -C, exactly
the letters the usage text lists; pokeval's page lists its TYPE letters; and
tavrik-snmp.conf(5) lists every directive that -H shows, with its help text, and no
other. Every tool the build produces must have its page; a tool we expect
that is not built yet has its page checked for form and for the common
options only.

Exits 77 (skipped) when groff is missing."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import SKIPPED, tool_environment, script_arguments  # noqa: E402

EXPECTED_TOOLS = ("peekval", "pokeval", "walkval")
LETTER_OPTIONS = ("-P", "-O", "-I", "-L", "-C")


def unescape(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def macro_arguments(line):
    """The arguments of a macro line, quotes removed ("" stands for ")."""
    return [unescape(a[1:-1].replace('""', '"') if a.startswith('"') else a)
            for a in re.findall(r'"(?:[^"]|"")*"|\S+', line)[1:]]


def sections(text):
    """{section title: [lines]} of a man page source."""
    result, current = {}, None
    for line in text.split("\n"):
        if line.startswith(".SH "):
            current = macro_arguments(line)[0] if macro_arguments(line) else ""
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


def page_options(lines):
    """({option}, {option: {letter}}) from the tagged paragraphs of an
    OPTIONS section: a tag at the outer level is an option, a tag inside
    .RS/.RE after it one of its letters."""
    options, letters = set(), {}
    depth, current, tag_next = 0, None, False
    for line in lines:
        if line.startswith(".RS"):
            depth += 1
        elif line.startswith(".RE"):
            depth -= 1
        elif line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            # The alternating-font macros put their arguments side by side.
            joiner = "" if re.match(r"\.(BI|BR|IB|IR|RB|RI) ", line) else " "
            words = joiner.join(macro_arguments(line)) if line.startswith(".") else unescape(line)
            if depth == 0:
                found = re.findall(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)", words)
                if found:
                    current = found[0]
                    options.update(found)
            elif current is not None:
                letters.setdefault(current, set()).add(words.split()[0])
    return options, letters


def help_options(text):
    """({option}, {option: {letter}}, {type letter}) from a usage text."""
    options, letters, types = set(), {}, set()
    current = None
    for line in text.split("\n"):
        match = re.match(r"  (-\S.*?)(?:\t|$)", line)
        if match:
            # --DIRECTIVE=VALUE is the option --DIRECTIVE.
            names = [n.split()[0].split("=")[0] for n in match.group(1).split(", ")]
            options.update(names)
            current = names[0]
            continue
        match = re.match(r"\t\t\t  ([^\s(\[]+)(?: \S+)?:\s", line)
        if match and current in LETTER_OPTIONS:
            letters.setdefault(current, set()).add(match.group(1))
            continue
        if line.startswith("\t") and ":" in line and not line.startswith("\t\t"):
            types.update(re.findall(r"(?:^|, )(\S): ", line.strip()))
        if not line.startswith("\t"):
            current = None if not line.startswith("  ") else current
    return options, letters, types


def help_transports(text):
    """The transports of the usage text's AGENT line ("[udp:|tcp:]HOST")."""
    match = re.search(r"^AGENT:\s+\[([^\]]*)\]HOST", text, re.M)
    return set(re.findall(r"([a-z0-9]+):", match.group(1))) if match else set()


def page_transports(lines):
    """The bold words of the "Agent addresses" subsection up to the end of
    its sentence naming the domains."""
    text = "\n".join(lines)
    start = text.find(".SS Agent addresses\n")
    end = text.find(";", start)
    if start < 0 or end < 0:
        return set()
    return {word.rstrip(",") for word in re.findall(r"^\.BR? (\S+)", text[start:end], re.M)}


def type_letters(lines):
    """The letters tagged in a DESCRIPTION section (pokeval's TYPE list)."""
    found, tag_next = set(), False
    for line in lines:
        if line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            arguments = macro_arguments(line)
            if line.startswith(".B ") and len(arguments) == 1 and len(arguments[0]) == 1:
                found.add(arguments[0])
    return found


def page_directives(lines):
    """{(token, help)} from the .BI "token " "help" tags of DIRECTIVES."""
    found = set()
    for line in lines:
        if line.startswith('.BI "'):
            arguments = macro_arguments(line)
            if len(arguments) == 2:
                found.add((arguments[0].strip(), arguments[1]))
    return found


def help_directives(text):
    return {(m.group(1), m.group(2)) for m in re.finditer(r"^    (\S+)\s+(.*?)\s*$", text, re.M)}


def compare(label, page, program):
    good = True
    if page - program:
        print("%s: in the page but not in the program: %s" % (label, sorted(page - program)))
        good = False
    if program - page:
        print("%s: in the program but not in the page: %s" % (label, sorted(program - page)))
        good = False
    return good


def run_tool(program, argument, environment):
    result = subprocess.run([program, argument], env=environment, capture_output=True,
                            timeout=60, check=False, stdin=subprocess.DEVNULL)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    repo = os.path.normpath(os.path.join(os.path.abspath(options.data_dir), "..", ".."))
    man_dir = os.path.join(build_dir, "man")
    if shutil.which("groff") is None:
        print("SKIPPED: groff is not installed")
        return SKIPPED
    with open(os.path.join(build_dir, "install-layout.json"), encoding="utf-8") as handle:
        built = json.load(handle)["tools"]

    failures = []
    unexpected = sorted(set(built) - set(EXPECTED_TOOLS))
    if unexpected:
        failures.append("tools without a page in this test: %s" % unexpected)

    pages = sorted(os.listdir(man_dir))
    for page in pages:
        result = subprocess.run(["groff", "-ww", "-z", "-man", os.path.join(man_dir, page)],
                                capture_output=True, check=False)
        if result.returncode != 0 or result.stderr:
            print(result.stderr.decode("utf-8", "replace"))
            failures.append("%s renders with warnings" % page)

    with tempfile.TemporaryDirectory(prefix="manpages_test_") as scratch:
        environment = tool_environment(scratch, scratch)
        environment["MIBS"] = ""
        environment["MIBDIRS"] = scratch
        common = None
        directives = set()
        for tool in EXPECTED_TOOLS:
            source = os.path.join(repo, "doc", tool + ".1.in")
            if not os.path.isfile(source):
                failures.append("no page for %s" % tool)
                continue
            if tool not in built:
                print("%s is not built: its page is checked for the common options only" % tool)
                continue
            if tool + ".1" not in pages:
                failures.append("%s.1 was not made by the build" % tool)
                continue
            program = os.path.join(build_dir, tool)
            rc, usage = run_tool(program, "-h", environment)
            if rc != 1 or not usage.startswith("USAGE: %s " % tool):
                failures.append("%s -h gave %d: %r" % (tool, rc, usage[:80]))
                continue
            rc, listing = run_tool(program, "-H", environment)
            if rc != 0 or "Configuration directives understood:" not in listing:
                failures.append("%s -H gave %d" % (tool, rc))
            directives |= help_directives(listing)

            with open(os.path.join(man_dir, tool + ".1"), encoding="utf-8") as handle:
                parts = sections(handle.read())
            listed, listed_letters = page_options(parts.get("OPTIONS", []))
            wanted, wanted_letters, wanted_types = help_options(usage)
            if not compare(tool + "(1) options", listed, wanted):
                failures.append(tool + "(1) options")
            for option in LETTER_OPTIONS:
                if not compare("%s(1) letters of %s" % (tool, option),
                               listed_letters.get(option, set()),
                               wanted_letters.get(option, set())):
                    failures.append("%s(1) letters of %s" % (tool, option))
            # The page may name aliases of a domain too.
            named = page_transports(parts.get("OPTIONS", []))
            if not help_transports(usage) or not help_transports(usage) <= named:
                print("%s(1) names the domains %s, the usage text %s" % (
                    tool, sorted(named), sorted(help_transports(usage))))
                failures.append(tool + "(1) transports")
            if wanted_types and not compare(tool + "(1) TYPE letters",
                                            type_letters(parts.get("DESCRIPTION", [])),
                                            wanted_types | {"="}):
                failures.append(tool + "(1) TYPE letters")
            if common is None:
                common = (wanted - {"-C"}, {k: v for k, v in wanted_letters.items() if k != "-C"})

        # A page whose tool is not built yet still lists the common options.
        for tool in EXPECTED_TOOLS:
            if tool in built or common is None:
                continue
            with open(os.path.join(man_dir, tool + ".1") if tool + ".1" in pages else
                      os.path.join(repo, "doc", tool + ".1.in"), encoding="utf-8") as handle:
                listed, listed_letters = page_options(sections(handle.read()).get("OPTIONS", []))
            if not common[0] <= listed:
                failures.append("%s(1) lacks common options %s" %
                                (tool, sorted(common[0] - listed)))
            for option, letters in common[1].items():
                if listed_letters.get(option, set()) != letters:
                    failures.append("%s(1) letters of %s" % (tool, option))

        with open(os.path.join(man_dir, "tavrik-snmp.conf.5"), encoding="utf-8") as handle:
            listed = page_directives(sections(handle.read()).get("DIRECTIVES", []))
        if not directives:
            failures.append("no directive from -H")
        elif not compare("tavrik-snmp.conf(5) directives", listed, directives):
            failures.append("tavrik-snmp.conf(5) directives")

    for failure in failures:
        print("FAILED: " + failure)
    print("%d pages, %d failed" % (len(pages), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The bash completion (completion/tavrik-tools.bash) with the tools the
build produces: the script registers itself for every tool; an option
prefix completes to the options of the usage text (-h); -O, -I, -P, -L and
-C complete to the letters the usage text lists for them, also after
letters already written; -v, -l, -a, -x offer their words; -Y and a
double dash the directives of -H; the agent completes to a transport
domain, and after one to a host name; after the agent
an object name prefix completes through the tool's hidden name listing
(plain, MODULE::, a dotted path, with the -M and -m of the line), pokeval's
second word of an assignment to its TYPE letters. The listing itself prints
names only, and nothing at all when no module is found.

Exits 77 (skipped) without the standard MIB modules beside the
repository."""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from completion import complete  # noqa: E402
from manpages_test import LETTER_OPTIONS, help_options  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, link_standard_modules, mib_farm, outcome_matches,
    tool_environment, script_arguments, tally)

AGENT = "127.0.0.1:1161"


def protocol_names(usage, kind):
    """The names in "set KIND protocol (A|B|...)" of the usage text."""
    match = re.search(r"set %s protocol \(([^)]*)\)" % kind, usage)
    if match is None:
        raise SystemExit("no %s protocols in the usage text" % kind)
    return match.group(1).split("|")


def cases(program, farm, usage, tool):
    """(command line, expected candidates) for one tool."""
    options, letters, types = help_options(usage)
    # --DIRECTIVE=VALUE stands for every directive (below).
    single = sorted(options - {"--DIRECTIVE"})
    table = [(program + " -", single),
             (program + " -v 2c -", single),
             (program + " --hel", ["--help"]),
             (program + " --defComm", ["--defCommunity="]),
             (program + " -v 2c --mibd", ["--mibdirs="]),
             (program + " -Y defComm", ["defCommunity"]),
             (program + " -v ", ["1", "2c", "3"]),
             (program + " -l auth", ["authNoPriv", "authPriv"]),
             # The protocol names the usage text lists, every one.
             (program + " -a ", sorted(protocol_names(usage, "authentication"))),
             (program + " -x ", sorted(protocol_names(usage, "privacy"))),
             (program + " -x AES-2", ["AES-256", "AES-256C"]),
             # The agent is no option, whatever it looks like after it.
             (program + " -c public %s -" % AGENT, []),
             # The agent: its transport domain, then its host.
             (program + " -c public udp", ["udp6:", "udp:", "udpipv6:", "udpv6:"]),
             (program + " -v 2c tcpi", ["tcpipv6:"]),
             (program + " -c public udp6:localh", ["localhost"]),
             ]
    for option in LETTER_OPTIONS:
        table.append((program + " %s " % option, sorted(letters[option])))
        # Toggles add up; -L takes a single letter.
        more = [] if option == "-L" else sorted(option + "x" + l for l in letters[option])
        table.append((program + " %sx" % option, more))
    mibs = " -M %s -m SNMPv2-MIB:OXA-DEMO-MIB -c public %s " % (farm, AGENT)
    prefix = program + mibs
    if tool == "pokeval":
        prefix += "sysName.0 s x "
        table.append((program + mibs + "sysName.0 ", sorted(types | {"="})))
        table.append((program + mibs + "sysName.0 s ", []))
    table += [(prefix + "oxaDemoMo", ["oxaDemoMode", "oxaDemoModeChange"]),
              (prefix + "sysUp", ["sysUpTime"]),
              # bash replaces what follows its last ":" of the word.
              (prefix + "SNMPv2-MIB::sysN", ["sysName"]),
              (prefix + "system.sysL", ["system.sysLocation"]),
              (prefix + "nothingLikeThis", []),
              # -m decides which modules are there.
              (program + " -M %s -m OXA-DEMO-MIB -c public %s ifInO" % (farm, AGENT), [])]
    return table


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    repo = os.path.normpath(os.path.join(os.path.abspath(options.data_dir), "..", ".."))
    script = os.path.join(repo, "completion", "tavrik-tools.bash")
    with open(os.path.join(build_dir, "install-layout.json"), encoding="utf-8") as handle:
        tools = json.load(handle)["tools"]

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="completion_test_") as scratch:
        farm = mib_farm(repo, scratch)
        if farm is None:
            print(NO_STANDARD_MODULES)
            return SKIPPED
        environment = tool_environment(scratch, scratch)
        home = os.path.join(scratch, "home")
        link_standard_modules(os.path.join(repo, "..", "shared", "mibs"),
                              os.path.join(home, ".snmp", "mibs"))
        home_environment = tool_environment(home, scratch)

        registered, _ = complete(script, [], environment)
        if registered.split("\n")[:3] != ["complete -F _tavrik_tools peekval",
                                    "complete -F _tavrik_tools pokeval",
                                    "complete -F _tavrik_tools walkval"]:
            print("registration: %r" % registered)
            failed += 1

        for tool in tools:
            program = os.path.join(build_dir, tool)
            usage = subprocess.run([program, "-h"], env=environment, capture_output=True,
                                   check=False, stdin=subprocess.DEVNULL).stderr.decode()
            table = cases(program, farm, usage, tool)
            _, answers = complete(script, [line for line, _ in table], environment)
            for (line, expected), answer in zip(table, answers):
                if sorted(answer) == expected:
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %r\n  got      %r\n  expected %r" % (line, sorted(answer),
                                                                      expected))

            # The listing prints names and nothing else, even when every
            # module is missing. Without -M, the program in the build
            # directory reads our modules from the build tree and the
            # standard ones from $HOME/.snmp/mibs.
            for arguments, stdout in (
                    (["-M", farm, "-m", "OXA-DEMO-MIB", "oxaDemoSc"], "oxaDemoScalarGroup\n"
                     "oxaDemoScalars\n"),
                    (["-M", os.path.join(scratch, "nowhere"), "sys"], ""),
                    (["oxaDemoMo"], "oxaDemoMode\noxaDemoModeChange\n")):
                result = subprocess.run([program, "--list-object-names", arguments[-1]] +
                                        arguments[:-1], env=home_environment,
                                        capture_output=True, timeout=60, check=False,
                                        stdin=subprocess.DEVNULL)
                if outcome_matches(result, 0, [("stderr", ""), ("stdout", stdout)]):
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s --list-object-names %r" % (tool, arguments))
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())

"""The Debian package end to end. cpack builds it from this build tree
(through a Release build for /usr of its own when this one is not one); its
control fields are checked (name, the project's version with the Debian
revision, a synopsis and a description wrapped for Debian, dependencies
found by shlibdeps and satisfied on this machine, no maintainer scripts),
its file list (everything under /usr, man pages compressed, the copyright
file and the Debian changelog, no MIB scan index) and lintian's verdict
(no error, no warning but those that cannot apply to a package built
outside Debian's archive). dpkg installs it into a scratch root (as root;
otherwise it is unpacked there with dpkg-deb). The installed peekval, called
by its name from PATH, then asks the sample agent (scripts/sample-agent) for
objects by name (and the installed pokeval and walkval, when built, set two
and walk a table): the standard modules lie in one of the default MIB directories
($HOME/.snmp/mibs), our own come from the package, and nothing but the
answer may be printed. The installed man pages render without warnings and
name the installed places, the installed completion completes an object
name through that peekval, and the installed get-standard-mibs finds the
installed peekval to check what it writes.

Exits 77 (skipped) when a program it needs or the standard modules are
missing."""

import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from completion import complete  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, link_standard_modules, outcome_matches, tool_environment,
    script_arguments)

NEEDED = ("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "dpkg-query", "groff", "bash",
          "snmpsimd", "lintian")
# Where Debian's layout puts things, whatever this build was configured with.
BINDIR, DATADIR, MANDIR = "usr/bin", "usr/share", "usr/share/man"
# Lintian warnings about the archive rather than the package: a first
# upload to Debian closes its ITP bug.
ACCEPTED_WARNINGS = {"initial-upload-closes-no-bugs"}


def install_layout(build_dir):
    """Prefix, directories, version and the tools built (written by CMake)."""
    with open(os.path.join(build_dir, "install-layout.json"), encoding="utf-8") as handle:
        return json.load(handle)


def run(command, **options):
    return subprocess.run(command, capture_output=True, timeout=300, check=False,
                          stdin=subprocess.DEVNULL, **options)


def build_package(build_dir, out):
    result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                  "-G", "DEB", "-B", out])
    packages = [name for name in os.listdir(out) if name.endswith(".deb")] \
        if os.path.isdir(out) else []
    output = result.stdout.decode() + result.stderr.decode()
    if result.returncode != 0 or len(packages) != 1:
        print("cpack failed (%d):\n%s" % (result.returncode, output))
        return None
    if "CMake Warning" in output or "Invalid escape" in output:
        print("cpack warned:\n" + output)
        return None
    return os.path.join(out, packages[0])


def package_version(build_dir):
    """The project's version and the package's Debian revision."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        text = cache.read()
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", text, re.M).group(1)
    revision = re.search(r"^TAVRIK_PACKAGE_REVISION:STRING=(.*)$", text, re.M).group(1)
    return "%s-%s" % (version, revision)


def field(package, name):
    return run(["dpkg-deb", "-f", package, name]).stdout.decode().strip()


def satisfied(dependency):
    """Whether one Depends entry, "name (op version)", holds on this machine."""
    match = re.fullmatch(r"([a-z0-9.+-]+)(?::\S+)?(?: \(([<>=]+) ([^)]+)\))?", dependency.strip())
    if not match:
        return False
    query = run(["dpkg-query", "-W", "-f=${Version}", match.group(1)])
    if query.returncode != 0:
        return False
    if match.group(2) is None:
        return True
    operators = {">=": "ge", "<=": "le", ">>": "gt", "<<": "lt", "=": "eq"}
    return run(["dpkg", "--compare-versions", query.stdout.decode(), operators[match.group(2)],
                match.group(3)]).returncode == 0


def check_control(package, version):
    good = True
    for name, expected in (("Package", "tavrik"), ("Version", version)):
        if field(package, name) != expected:
            print("control field %s is %r, expected %r" % (name, field(package, name), expected))
            good = False
    description = field(package, "Description").split("\n")
    if len(description[0]) > 60 or len(description) < 2 or \
            any(len(line) > 79 or not line.startswith(" ") for line in description[1:]):
        print("Description is not a short synopsis and wrapped lines: %r" % description)
        good = False
    depends = [d for d in field(package, "Depends").split(",") if d.strip()]
    names = {d.strip().split(" ")[0] for d in depends}
    # The C++ runtime is linked in; the C library stays shared.
    if "libc6" not in names:
        print("Depends lacks what shlibdeps finds for a C program: %r" % depends)
        good = False
    for dependency in depends:
        if not satisfied(dependency):
            print("dependency not satisfied on this machine: %s" % dependency.strip())
            good = False
    listing = subprocess.run("dpkg-deb --ctrl-tarfile '%s' | tar -t" % package, shell=True,
                             capture_output=True, check=False).stdout.decode().split()
    members = sorted(m[2:] for m in listing if m not in ("./", "."))
    if members != ["control", "md5sums"]:
        print("control archive holds %r, expected only control and md5sums" % members)
        good = False
    return good


def expected_files(layout, repo):
    doc = os.path.join(DATADIR, "doc", "tavrik")
    files = {os.path.join(MANDIR, "man5", "tavrik-snmp.conf.5.gz"),
             os.path.join(doc, "copyright"), os.path.join(doc, "changelog.Debian.gz"),
             os.path.join(DATADIR, "tavrik", "get-standard-mibs")}
    for tool in layout["tools"]:
        files.add(os.path.join(BINDIR, tool))
        files.add(os.path.join(MANDIR, "man1", tool + ".1.gz"))
        files.add(os.path.join(DATADIR, "bash-completion", "completions", tool))
    for name in os.listdir(os.path.join(repo, "mibs")):
        if not name.startswith("."):
            files.add(os.path.join(DATADIR, "snmp", "mibs", name))
    return files


def lintian_verdict(package):
    """Whether lintian finds no error and no warning beyond the accepted
    ones; prints what it found."""
    result = run(["lintian", "--tag-display-limit", "0", package])
    tags = [line for line in result.stdout.decode().split("\n") if re.match(r"[EWIXPN]: ", line)]
    for line in tags:
        print("lintian: " + line)
    bad = [line for line in tags if line.startswith("E: ") or (
        line.startswith("W: ") and line.split()[2] not in ACCEPTED_WARNINGS)]
    complaints = [line for line in result.stderr.decode().split("\n")
                  if line and line != "running with root privileges is not recommended!"]
    if result.returncode not in (0, 1) or complaints:
        print("lintian ended with %d: %s" % (result.returncode, result.stderr.decode()))
        return False
    return not bad


def package_files(package):
    listing = run(["dpkg-deb", "--fsys-tarfile", package])
    tar = subprocess.run(["tar", "-t"], input=listing.stdout, capture_output=True, check=False)
    return {n[2:] for n in tar.stdout.decode().split("\n") if n and not n.endswith("/")}


def install(package, root):
    """Installs into root with dpkg (needs root) or unpacks it there."""
    if os.geteuid() == 0:
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()
        # The scratch database knows no other package, so dependencies are
        # checked against this machine's database instead (check_control).
        result = run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends", "-i",
                      package])
        how = "dpkg -i into a scratch root"
    else:
        result = run(["dpkg-deb", "-x", package, root])
        how = "dpkg-deb -x (not root)"
    print("installed with " + how)
    if result.returncode != 0:
        print(result.stdout.decode() + result.stderr.decode())
        return False
    return True


class SampleAgent:
    def __init__(self, repo):
        self.process = subprocess.Popen([os.path.join(repo, "scripts", "sample-agent")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.ready = self.process.stdout.readline().decode().strip()

    def port(self):
        match = re.fullmatch(r"READY port=(\d+)", self.ready)
        return int(match.group(1)) if match else None

    def stop(self):
        self.process.terminate()  # the agent serves until it is killed
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    fixtures = os.path.join(os.path.abspath(options.data_dir), "package")
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    shared = os.path.normpath(os.path.join(repo, "..", "shared", "mibs"))

    missing = [p for p in NEEDED if shutil.which(p) is None]
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return SKIPPED
    if not os.path.isdir(os.path.join(shared, "ietf")):
        print(NO_STANDARD_MODULES)
        return SKIPPED
    with open(os.path.join(fixtures, "runs.json"), encoding="utf-8") as handle:
        case = json.load(handle)

    layout = install_layout(build_dir)
    failures = []
    # cpack without -B writes into the build directory, not where it is run.
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as handle:
        if 'set(CPACK_PACKAGE_DIRECTORY "%s")' % build_dir not in handle.read():
            failures.append("package directory")
    with tempfile.TemporaryDirectory(prefix="package_test_") as scratch:
        package = build_package(build_dir, os.path.join(scratch, "out"))
        if package is None:
            return 1
        if not check_control(package, package_version(build_dir)):
            failures.append("control fields")
        files = package_files(package)
        wanted = expected_files(layout, repo)
        if wanted != files:
            print("files missing: %r\nfiles not expected: %r" % (sorted(wanted - files),
                                                                  sorted(files - wanted)))
            failures.append("file list")
        if not lintian_verdict(package):
            failures.append("lintian")

        root = os.path.join(scratch, "root")
        os.mkdir(root)
        if not install(package, root):
            return 1
        bindir = os.path.join(root, BINDIR)
        for page in sorted(f for f in files if "/man/man" in f):
            with gzip.open(os.path.join(root, page)) as handle:
                text = handle.read()
            result = subprocess.run(["groff", "-ww", "-z", "-man"], input=text,
                                    capture_output=True, timeout=60, check=False)
            if result.returncode != 0 or result.stderr:
                print("%s: %s" % (page, result.stderr.decode()))
                failures.append("man page " + os.path.basename(page))
            # The installed places, not those of the build's own prefix.
            for place in ("/usr/share/snmp/mibs", "/usr/share/tavrik/get-standard-mibs"):
                if page.endswith(".1.gz") and place.encode() not in text.replace(b"\\-", b"-"):
                    print("%s does not name %s" % (page, place))
                    failures.append("places in " + os.path.basename(page))

        home = os.path.join(scratch, "home")
        link_standard_modules(shared, os.path.join(home, ".snmp", "mibs"))
        environment = tool_environment(home, os.path.join(scratch, "no-config"))
        environment["PATH"] = bindir + os.pathsep + environment.get("PATH", "/usr/bin:/bin")
        if shutil.which("peekval", path=environment["PATH"]) != os.path.join(bindir, "peekval"):
            print("peekval on PATH is not the installed one")
            return 1

        agent = SampleAgent(repo)
        try:
            port = agent.port()
            if port is None:
                print("the sample agent did not start: %s" % agent.ready)
                return 1
            address = "127.0.0.1:%d" % port
            # Called by name: PATH finds the installed programs.
            for tool, run_case in (("peekval", case["get"]), ("pokeval", case["set"]),
                                   ("walkval", case["walk"])):
                if tool not in layout["tools"]:
                    continue
                arguments = [a.replace("@AGENT@", address) for a in run_case["args"]]
                result = subprocess.run([tool] + arguments, env=environment, cwd=scratch,
                                        capture_output=True, timeout=60, check=False,
                                        stdin=subprocess.DEVNULL)
                expected = "\n".join(run_case["stdout"]) + "\n"
                if not outcome_matches(result, 0, [("stderr", ""), ("stdout", expected)]):
                    failures.append("the installed %s by name" % tool)

            script = os.path.join(root, DATADIR, "bash-completion", "completions", "peekval")
            line = case["complete"]["line"].replace("@AGENT@", address)
            _, answers = complete(script, [line], environment)
            if answers[0] != case["complete"]["names"]:
                print("completion of %r: %r, expected %r" % (line, answers[0],
                                                            case["complete"]["names"]))
                failures.append("installed completion")
        finally:
            agent.stop()

        # The installed script checks what it writes with the installed peekval.
        fetched = os.path.join(scratch, "fetched")
        result = run([os.path.join(root, DATADIR, "tavrik", "get-standard-mibs"), "-s",
                      os.path.join(options.data_dir, "standard_mibs", "documents"), fetched],
                     env=dict(environment, LC_ALL="C"))
        written = result.stdout.decode().split("\n")
        if result.returncode != 0 or len(written) != 4 or \
                not all(line.startswith("wrote " + fetched) for line in written[:3]):
            print("the installed get-standard-mibs gave %d:\n%s%s" % (
                result.returncode, result.stdout.decode(), result.stderr.decode()))
            failures.append("installed get-standard-mibs")

    for failure in failures:
        print("FAILED: " + failure)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

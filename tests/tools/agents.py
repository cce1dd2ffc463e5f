"""Starts the agent simulator (snmpsimd) on a free UDP port of 127.0.0.1 (or
of other addresses: Simulator(..., addresses=["::1", ...]), the port free on
the first) for the session tests, waits until it answers, and stops it
again; and runs our responder (responder.py) as a child process
(ResponderProcess).

    /usr/bin/python3 agents.py snmpsim --data-dir DIR [--until-killed]

With SNMPv3 users (Simulator(..., v3=...)) the simulator also answers
SNMPv3 as engine V3_ENGINE_ID; the context name is the data file's name.

Prints "READY port=P" once the simulator answers a GET for the first object
of DIR/public.snmprec, then keeps it running until standard input ends (or,
with --until-killed, whatever standard input is) or SIGTERM, SIGINT or SIGHUP
arrives; the simulator is stopped by its process ID and its scratch
directory removed. When it cannot be started, prints "FAILED ..." with the
end of the simulator's log and exits 1.
"""

import argparse
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import responder  # noqa: E402  (the BER helpers)

# The SNMPv3 engine the simulator plays, and the users it knows by default:
# (name, authentication pass phrase, authentication protocol), and for a
# user with privacy also (privacy pass phrase, privacy protocol), in the
# simulator's spelling of the protocols.
V3_ENGINE_ID = "8000000001020304"
V3_USERS = (("tester", "maplesyrup", "MD5"),)

START_LIMIT = 30.0  # seconds; the first start indexes the data
PROBE_INTERVAL = 0.1


def family_of(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def free_udp_port(address="127.0.0.1"):
    with socket.socket(family_of(address), socket.SOCK_DGRAM) as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def first_object(path):
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.strip() and not line.startswith("#"):
                return line.split("|", 1)[0]
    raise SystemExit("FAILED no object in %s" % path)


def answers(port, name, address="127.0.0.1"):
    """Whether a v2c GET of name to the address and port gets its RESPONSE
    within the probe interval."""
    with socket.socket(family_of(address), socket.SOCK_DGRAM) as sock:
        sock.settimeout(PROBE_INTERVAL)
        sock.sendto(responder.build_get(1, b"public", 4242, [name]), (address, port))
        try:
            data = sock.recv(65536)
            reply = responder.parse_message(data)
        except (OSError, ValueError):
            return False
        return reply["command"] == responder.RESPONSE and reply["request_id"] == 4242


class Simulator:
    def __init__(self, data_dir, v3=(), addresses=("127.0.0.1",)):
        self.v3_users = tuple(v3)
        self.addresses = tuple(addresses)
        self.scratch = tempfile.mkdtemp(prefix="tavrik-snmpsim.")
        # The simulator drops to an unprivileged user when run as root: its
        # data and cache must be readable and writable by that user.
        os.chmod(self.scratch, 0o755)
        self.data = os.path.join(self.scratch, "data")
        self.cache = os.path.join(self.scratch, "cache")
        os.mkdir(self.data)
        os.mkdir(self.cache)
        os.chmod(self.data, 0o755)
        os.chmod(self.cache, 0o777)
        for name in os.listdir(data_dir):
            if name.endswith(".snmprec"):
                target = os.path.join(self.data, name)
                shutil.copyfile(os.path.join(data_dir, name), target)
                os.chmod(target, 0o644)
        self.probe_name = first_object(os.path.join(self.data, "public.snmprec"))
        self.log_path = os.path.join(self.scratch, "snmpsimd.log")
        self.process = None
        self.port = None

    def start(self):
        self.port = free_udp_port(self.addresses[0])
        command = ["snmpsimd", "--cache-dir=" + self.cache]
        if self.v3_users:
            # The engine ID opens a block: its users, data and endpoint follow.
            command.append("--v3-engine-id=" + V3_ENGINE_ID)
            for name, passphrase, protocol, *privacy in self.v3_users:
                command += ["--v3-user=" + name, "--v3-auth-key=" + passphrase,
                            "--v3-auth-proto=" + protocol]
                if privacy:
                    command += ["--v3-priv-key=" + privacy[0], "--v3-priv-proto=" + privacy[1]]
        command.append("--data-dir=" + self.data)
        for address in self.addresses:
            if family_of(address) == socket.AF_INET6:
                command.append("--agent-udpv6-endpoint=[%s]:%d" % (address, self.port))
            else:
                command.append("--agent-udpv4-endpoint=%s:%d" % (address, self.port))
        if os.geteuid() == 0:
            command += ["--process-user=nobody", "--process-group=nogroup"]
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if answers(self.port, self.probe_name, self.addresses[-1]):
                return True
        return False

    def start_with_retry(self):
        """start, and once more on another port when that fails: the port
        may be taken between our look and the simulator's bind. False when
        the second start fails too (the simulator is stopped then)."""
        for _ in range(2):
            if self.start():
                return True
            self.stop()
        return False

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.process = None

    def log_tail(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return "".join(log.readlines()[-15:])
        except OSError:
            return ""

    def remove(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class ResponderProcess:
    """responder.py as a child process on 127.0.0.1: its port, the fields of
    every REQUEST line it logs since the last mode switch (a thread reads
    them, so its pipe never fills), and switches of its mode."""

    def __init__(self, mode, data_dir, transport="udp", quiet=False):
        command = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                    "responder.py"),
                   "--mode", mode, "--transport", transport, "--data-dir", data_dir]
        if quiet:
            command.append("--quiet")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        ready = self.process.stdout.readline().split() if selector.select(START_LIMIT) else []
        if not ready or ready[0] != "READY":
            self.stop()
            raise RuntimeError("the responder did not start: %r" % ready)
        self.port = int(ready[1].split("=")[1])
        self.lock = threading.Lock()
        self.lines = []
        self.switched = threading.Event()
        self.thread = threading.Thread(target=self.collect, daemon=True)
        self.thread.start()

    def collect(self):
        for line in self.process.stdout:
            if line.startswith("MODE "):
                self.switched.set()
            elif line.startswith("REQUEST "):
                fields = dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)
                with self.lock:
                    self.lines.append(fields)

    def switch(self, mode):
        """Switches the mode and forgets the requests seen so far."""
        self.switched.clear()
        self.process.stdin.write("MODE %s\n" % mode)
        self.process.stdin.flush()
        if not self.switched.wait(5):
            raise RuntimeError("the responder did not switch to %s" % mode)
        with self.lock:
            self.lines = []

    def requests(self):
        with self.lock:
            return list(self.lines)

    def stop(self):
        self.process.stdin.close()  # it stops when its standard input ends
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)


def wait_for_end():
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ)
    while True:
        if selector.select(timeout=1.0) and not os.read(sys.stdin.fileno(), 4096):
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent", choices=("snmpsim",))
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--until-killed", action="store_true",
                        help="ignore standard input (/dev/null, or a terminal in the background)")
    args = parser.parse_args()

    simulator = Simulator(args.data_dir, V3_USERS)
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop, lambda *_: sys.exit(0))
    try:
        if not simulator.start_with_retry():
            print("FAILED snmpsimd did not answer\n" + simulator.log_tail(), flush=True)
            sys.exit(1)
        print("READY port=%d" % simulator.port, flush=True)
        if args.until_killed:
            while True:
                signal.pause()
        wait_for_end()
    finally:
        simulator.stop()
        simulator.remove()


if __name__ == "__main__":
    main()

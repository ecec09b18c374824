"""make bench, section 8: boards on other machines, through ser2net on loopback.

The demo's image (212,392 bytes) programmed into a virtual nor-16m board in realistic timing
(the board the demo shows), with today's traffic and `--fast`: once on the
board's pseudo-terminal itself, and through a ser2net on 127.0.0.1 in front of the same board:
rfc2217:// and socket:// with ser2net's `chardelay` off, and rfc2217:// with it on (ser2net's
default). Each run gets a fresh board; ser2net is started with a configuration made here.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

IMAGE_SIZE = 212_392
METHODS = [("today", []), ("--fast", ["--fast"])]
# (label, scheme, chardelay); scheme None: the board's pseudo-terminal itself.
PATHS = [
    ("direct", None, False),
    ("rfc2217://, chardelay off", "rfc2217", False),
    ("socket://, chardelay off", "socket", False),
    ("rfc2217://, chardelay on", "rfc2217", True),
]


FAILURES = []  # the runs of the last measurement that failed and were made again


@dataclass
class NetworkRun:
    path: str
    method: str
    seconds: float
    exchanges: int


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(line.split()[1] == wanted and line.split()[3] == "0A"
                   for line in table.readlines()[1:])


def configuration(device, scheme, port, chardelay):
    accepter = "telnet(rfc2217),tcp" if scheme == "rfc2217" else "tcp"
    return (f"connection: &board\n"
            f"  accepter: {accepter},127.0.0.1,{port}\n"
            f"  connector: serialdev,{device},19200n81,local\n"
            f"  options:\n"
            f"    chardelay: {'true' if chardelay else 'false'}\n"
            f"    mdns: false\n")


class Ser2net:
    """ser2net in front of one device, on a free port of 127.0.0.1."""

    def __init__(self, device, scheme, chardelay, work):
        self.port = free_port()
        self.config = configuration(device, scheme, self.port, chardelay)
        config_file = work / "ser2net.yaml"
        config_file.write_text(self.config)
        self.process = subprocess.Popen(
            ["ser2net", "-n", "-u", "-P", str(work / "ser2net.pid"), "-c", str(config_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not listening(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("ser2net did not start")
            time.sleep(0.01)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


def one_run(bins, work, image, scheme, chardelay, method_args):
    board = subprocess.Popen([str(bins / "ostrum-board-sim"), "--chip", "nor-16m", "--timing",
                              "realistic"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
    server = None
    try:
        device = board.stdout.readline().split()[0]
        port = device
        if scheme:
            server = Ser2net(device, scheme, chardelay, work)
            port = f"{scheme}://127.0.0.1:{server.port}"
        start = time.monotonic()
        done = subprocess.run([str(bins / "ostrum-flash"), "--port", port, "--json",
                               *method_args, "program", str(image)],
                              capture_output=True, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            raise RuntimeError(f"program through {port}: exit {done.returncode}: "
                               f"{done.stderr.strip()[-300:]}")
        return seconds, json.loads(done.stdout)["exchanges"]
    finally:
        if server:
            server.stop()
        board.send_signal(signal.SIGTERM)
        board.communicate(timeout=30)


def measure(bins, work, write_image, say, quick=False):
    """Every path with every method, once: the board's realistic pace sets the time."""
    if not shutil.which("ser2net"):
        say("section 8: ser2net is not installed (scripts/install-deps installs it); skipped")
        return [], 0
    size = IMAGE_SIZE // 8 if quick else IMAGE_SIZE
    image = work / "network.bin"
    write_image(image, size, 8)
    runs, failures = [], []
    for label, scheme, chardelay in PATHS:
        for method, arguments in METHODS:
            # A run that fails is told in the notes and made once more, as the other sections
            # do: on a busy machine an answer can miss its window.
            for attempt in range(2):
                folder = Path(tempfile.mkdtemp(dir=work))
                try:
                    seconds, exchanges = one_run(bins, folder, image, scheme, chardelay,
                                                 arguments)
                    break
                except RuntimeError as failure:
                    failures.append(f"{label}, {method}: {str(failure).splitlines()[-1]}")
                    say(f"network: {label}, {method}: failed, once more: {failures[-1]}")
                    if attempt == 1:
                        raise
            runs.append(NetworkRun(label, method, seconds, exchanges))
            say(f"network: {label}, {method}: {seconds:.2f} s, {exchanges:,} exchanges")
    FAILURES[:] = failures
    return runs, size


def report(runs, size):
    lines = [
        "## 8 Boards on other machines",
        "",
        f"The demo's image ({size:,} bytes) programmed into a virtual nor-16m board in "
        f"realistic timing: on the board's pseudo-terminal itself, and through ser2net "
        f"(Debian's, version 4) on 127.0.0.1 in front of the same board. Wall time of "
        f"`ostrum-flash program`, start to exit, each run on a fresh board; per exchange is "
        f"that time over the exchanges.",
        "",
    ]
    if not runs:
        return lines + ["Not measured: ser2net is not installed."]
    lines += [
        "| path | traffic | exchanges | wall time | per exchange | against direct |",
        "|---|---|---|---|---|---|",
    ]
    direct = {run.method: run.seconds for run in runs if run.path == "direct"}
    for run in runs:
        lines.append(
            f"| {run.path} | {run.method} | {run.exchanges:,} | {run.seconds:.2f} s "
            f"| {run.seconds / run.exchanges * 1000:.2f} ms "
            f"| {run.seconds / direct[run.method]:.2f} |")
    lines += [
        "",
        "The configuration, for the rfc2217:// rows (socket:// has `tcp` as its accepter):",
        "",
        "```yaml",
        *configuration("/dev/pts/N", "rfc2217", 7000, False).rstrip("\n").split("\n"),
        "```",
        "",
        "With `chardelay` on, ser2net holds what the board sends until no more has come for a "
        "while (a few character times at the port's 19200 baud, bounded by chardelay-min and "
        "chardelay-max), and every one of the run's exchanges waits that long for its answer. "
        "`--fast` keeps 16 packets or more in flight, so the network's round trip is "
        "paid once a burst instead of once an exchange: that is where a remote board gains "
        "most from it.",
    ]
    if FAILURES:
        lines += ["", "Runs that failed and were made once more (the machine's load average was "
                      f"{os.getloadavg()[0]:.1f} at the end):", ""]
        lines += [f"- {failure}" for failure in FAILURES]
    return lines

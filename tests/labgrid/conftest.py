"""What the labgrid driver's tests share: virtual boards (ostrum-board-sim) on their
pseudo-terminals, a real ser2net on 127.0.0.1 in front of one, images, and labgrid environments
written as a farm writes them.

ctest names the programs under test in OSTRUM_FLASH_BINARY and OSTRUM_BOARD_SIM_BINARY, and puts
the driver's folder on PYTHONPATH (tests/labgrid/CMakeLists.txt).
"""
import json
import os
import random
import re
import selectors
import signal
import socket
import subprocess
import time

import attr
import pytest

import labgrid
from labgrid.driver.common import Driver
from labgrid.factory import target_factory

FLASH = os.environ["OSTRUM_FLASH_BINARY"]
BOARD_SIM = os.environ["OSTRUM_BOARD_SIM_BINARY"]
SER2NET = "/usr/sbin/ser2net"

# Bounds for things that take a moment on a loaded machine; the tests wait for the event itself.
START_SECONDS = 30


class VirtualBoard:
    """ostrum-board-sim with a state file, so its flash can be read once it has ended."""

    def __init__(self, folder, chip="nor-16m", options=()):
        self.state = folder / f"board-{id(self)}.state"
        self.process = subprocess.Popen(
            [BOARD_SIM, "--chip", chip, "--state", str(self.state), *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.device = self._first_line()
        self.flash = None
        self.restarts = None

    def _first_line(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            if not selector.select(START_SECONDS):
                self.process.kill()
                raise RuntimeError("ostrum-board-sim did not start")
        line = self.process.stdout.readline().strip()
        if not line:
            raise RuntimeError(f"ostrum-board-sim ended: {self.process.stderr.read()}")
        return line.split()[0]

    def stop(self):
        """Ends the board (it saves its flash) and reads its flash and FPGA restarts."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        stdout, stderr = self.process.communicate(timeout=START_SECONDS)
        restarts = re.search(r"\((\d+) restarts\)", stdout)
        assert restarts, f"no summary from ostrum-board-sim: {stdout!r} {stderr!r}"
        self.restarts = int(restarts.group(1))
        with open(self.state, "rb") as state:
            header = json.loads(state.readline())
            self.flash = state.read(header["size"])
        return self


class Ser2net:
    """A real ser2net on 127.0.0.1 serving one device by both protocols a NetworkSerialPort
    names: telnet(rfc2217) on one TCP port, raw on another."""

    def __init__(self, folder, device):
        self.ports = {"rfc2217": _free_port(), "raw": _free_port()}
        configuration = folder / "ser2net.yaml"
        configuration.write_text("".join(
            f"connection: &{protocol}\n"
            f"  accepter: {'telnet(rfc2217),' if protocol == 'rfc2217' else ''}"
            f"tcp,127.0.0.1,{port}\n"
            f"  connector: serialdev,{device},19200n81,local\n"
            f"  options:\n"
            f"    chardelay: false\n"
            f"    mdns: false\n"
            for protocol, port in self.ports.items()))
        self.process = subprocess.Popen(
            [SER2NET, "-n", "-u", "-P", str(folder / "ser2net.pid"), "-c", str(configuration)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + START_SECONDS
        while not all(_listening(port) for port in self.ports.values()):
            if self.process.poll() is not None:
                raise RuntimeError(f"ser2net ended at start: {self.process.stderr.read()}")
            if time.monotonic() > deadline:
                raise RuntimeError("ser2net did not listen in time")
            time.sleep(0.01)

    def stop(self):
        self.process.kill()
        self.process.wait()


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listening(port):
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in table))


@target_factory.reg_driver
@attr.s(eq=False)
class ConsoleWatcher(Driver):
    """A driver above a console (a SerialDriver) that notes when labgrid activates and
    deactivates it."""
    bindings = {"console": "ConsoleProtocol"}

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.events = []

    def on_activate(self):
        self.events.append("active")

    def on_deactivate(self):
        self.events.append("inactive")


@pytest.fixture
def start_board(tmp_path):
    """start_board(chip=..., options=[...]) -> a running VirtualBoard; all end after the test."""
    boards = []

    def start(**arguments):
        boards.append(VirtualBoard(tmp_path, **arguments))
        return boards[-1]

    yield start
    for board in boards:
        if board.process.poll() is None:
            board.process.kill()
            board.process.wait()


@pytest.fixture
def start_ser2net(tmp_path):
    servers = []

    def start(device):
        servers.append(Ser2net(tmp_path, device))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


def write_image(path, size, seed=1):
    """A raw image that begins as a configuration does (the sync word), then random bytes."""
    rest = random.Random(seed).randbytes(size - 8)
    path.write_bytes(b"\xff\xff\xff\xff\xaa\x99\x55\x66" + rest)
    return path


@pytest.fixture
def image(tmp_path):
    """A small design, eight serial NOR pages: a few hundred exchanges with the board."""
    return write_image(tmp_path / "design.bin", 2048)


def local_port(device):
    return f"RawSerialPort:\n  port: {device}\n  speed: 19200\n"


def network_port(server, protocol):
    return (f"NetworkSerialPort:\n  host: 127.0.0.1\n  port: {server.ports[protocol]}\n"
            f"  speed: 19200\n  protocol: {protocol}\n")


def _indented(text, spaces):
    return "".join(" " * spaces + line + "\n" for line in text.splitlines())


@pytest.fixture
def make_environment(tmp_path):
    """make_environment(resources, drivers, tools=True) -> the labgrid Environment of a file
    whose target main has these resources and drivers (YAML text); tools names the ostrum-flash
    under test. Its drivers are deactivated after the test."""
    environments = []

    def make(resources, drivers="OstrumFlashDriver: {}\n", tools=True):
        text = ("targets:\n  main:\n    resources:\n" + _indented(resources, 6) +
                "    drivers:\n" + _indented(drivers, 6) +
                (f"tools:\n  ostrum-flash: {FLASH}\n" if tools else "") +
                "imports:\n  - ostrum_labgrid\n")
        path = tmp_path / f"env-{len(environments)}.yaml"
        path.write_text(text)
        environments.append(labgrid.Environment(str(path)))
        return environments[-1]

    yield make
    for environment in environments:
        environment.cleanup()

# pylint: disable=no-member
import contextlib
import json
import logging
import os
import signal
import subprocess

import attr

from labgrid.binding import BindingState
from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.protocol import BootstrapProtocol
from labgrid.resource import NetworkSerialPort
from labgrid.step import step
from labgrid.util.proxy import proxymanager

from .ostrumflasherror import OstrumFlashError

# A NetworkSerialPort's protocol, as ostrum-flash names it in a port name.
URL_SCHEMES = {"rfc2217": "rfc2217", "raw": "socket"}

# After SIGTERM ostrum-flash stops at its next exchange with the board, releases the flash bus,
# restarts the FPGA and closes the port; this is how long it gets for that before it is killed.
STOP_GRACE_SECONDS = 10.0


def _list_of_strings(instance, attribute, value):
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise TypeError(f"{attribute.name} must be a list of strings, not {value!r}")


def _positive(instance, attribute, value):
    if value <= 0:
        raise ValueError(f"{attribute.name} must be more than 0 seconds, not {value!r}")


@target_factory.reg_driver
@attr.s(eq=False)
class OstrumFlashDriver(Driver, BootstrapProtocol):
    """Programs the SPI flash of an Ostrum V2 (XC3S series) board with ostrum-flash.

    Binds to the board's serial port: a RawSerialPort, a USBSerialPort, or a NetworkSerialPort
    that ser2net serves (protocol rfc2217 or raw). The tool is the environment's
    ``tools: ostrum-flash:`` entry, else ``ostrum-flash`` on PATH.

    Any other driver active on the same port (a SerialDriver, and with it the drivers above it)
    lets go of it while the tool runs, and is active again afterwards.

    Args:
        fast (bool): program and verify with ``--fast`` (read first, write only what differs)
        extra_args (list): more arguments for every call, after the command
        timeout (float): seconds a call may take; then the tool is stopped (it hands the board
            back) and the call raises
    """
    bindings = {
        "port": {"RawSerialPort", "USBSerialPort", "NetworkSerialPort"},
    }

    fast = attr.ib(default=False, validator=attr.validators.instance_of(bool))
    extra_args = attr.ib(default=attr.Factory(list), validator=_list_of_strings)
    timeout = attr.ib(default=600.0, converter=float, validator=_positive)

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(self.display_name)
        if self.target.env:
            self.tool = self.target.env.config.get_tool("ostrum-flash") or "ostrum-flash"
        else:
            self.tool = "ostrum-flash"
        if isinstance(self.port, NetworkSerialPort) and self.port.protocol not in URL_SCHEMES:
            raise ValueError(f"OstrumFlashDriver: NetworkSerialPort protocol "
                             f"{self.port.protocol!r} is neither rfc2217 nor raw")

    def on_activate(self):
        pass

    def on_deactivate(self):
        pass

    @Driver.check_active
    @step(args=["filename"], result=True)
    def load(self, filename):
        """Programs the configuration file into the board's flash, verifies it and restarts the
        FPGA (``ostrum-flash program``). Returns the tool's ``--json`` summary."""
        return self._call(["program", os.path.abspath(filename)] + self._fast_args())

    @Driver.check_active
    @step(args=["filename"], result=True)
    def verify(self, filename):
        """Compares the board's flash with the configuration file, then restarts the FPGA
        (``ostrum-flash verify``). Returns the tool's ``--json`` summary."""
        return self._call(["verify", os.path.abspath(filename)] + self._fast_args())

    @Driver.check_active
    @step(result=True)
    def info(self):
        """Identifies the board's flash chip (``ostrum-flash info``): returns the tool's
        ``--json`` summary, with the chip under ``chip``."""
        return self._call(["info"])

    def _fast_args(self):
        return ["--fast"] if self.fast else []

    def _port_name(self):
        if not isinstance(self.port, NetworkSerialPort):
            return self.port.port
        host, port = proxymanager.get_host_and_port(self.port)
        if ":" in host:
            host = f"[{host}]"
        return f"{URL_SCHEMES[self.port.protocol]}://{host}:{port}"

    @step(title="call", args=["arguments"])
    def _call(self, arguments):
        command = [self.tool, "--json", "--port", self._port_name()] + arguments + self.extra_args
        with self._port_released():
            exit_code, stdout, stderr, timed_out = self._run(command)
        for line in stderr.splitlines():
            self.logger.info("%s", line)
        summary = _summary(stdout)
        if exit_code == 0 and not timed_out and summary is not None:
            return summary
        raise _failure(arguments[0], exit_code, stdout, stderr, summary,
                       self.timeout if timed_out else None)

    def _run(self, command):
        self.logger.debug("running %s", " ".join(command))
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except OSError as error:
            raise OstrumFlashError(f"cannot run {self.tool}: {error.strerror}",
                                   step="start ostrum-flash", message=error.strerror) from error
        with process:
            try:
                stdout, stderr = process.communicate(timeout=self.timeout)
                return process.returncode, stdout, stderr, False
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGTERM)
            try:
                stdout, stderr = process.communicate(timeout=STOP_GRACE_SECONDS)
                return process.returncode, stdout, stderr, True
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
                return None, stdout, stderr, True

    @contextlib.contextmanager
    def _port_released(self):
        """Every other driver active on the port is deactivated (labgrid deactivates the drivers
        above it first) and, afterwards, activated again with those drivers."""
        holders = [client for client in self.port.clients
                   if client is not self and client.state is BindingState.active]
        to_reactivate = _active_drivers_above(holders)
        for holder in holders:
            self.target.deactivate(holder)
        try:
            yield
        except BaseException:
            self._activate(to_reactivate, failure_pending=True)
            raise
        self._activate(to_reactivate, failure_pending=False)

    def _activate(self, drivers, failure_pending):
        for driver in drivers:
            try:
                self.target.activate(driver)
            except Exception as error:  # pylint: disable=broad-except
                if not failure_pending:
                    raise
                # The run's own failure says more (a board that hung up cannot be opened again).
                self.logger.warning("%s could not be activated again: %s", driver, error)


def _active_drivers_above(holders):
    """The holders and every active driver above them, each after the ones it binds to."""
    order = []
    waiting = list(holders)
    while waiting:
        driver = waiting.pop(0)
        if driver in order or driver.state is not BindingState.active:
            continue
        order.append(driver)
        waiting.extend(sorted(driver.clients, key=str))
    return order


def _summary(stdout):
    try:
        summary = json.loads(stdout)
    except ValueError:
        return None
    return summary if isinstance(summary, dict) else None


def _result_code_text(code):
    """As the tool writes result codes: the engine's own and the system's in decimal, the large
    ones (0xEFFF0003) in hexadecimal."""
    return f"0x{code:08X}" if isinstance(code, int) and code >= 0x10000 else str(code)


def _failure(command, exit_code, stdout, stderr, summary, timeout):
    """The exception for a call that failed: the tool's failed step, result code and message from
    its summary, or its last line on stderr when it gave no summary."""
    summary = summary or {}
    message = summary.get("message") or next(
        (line for line in reversed(stderr.splitlines()) if line.strip()), "no message")
    failed_step = summary.get("failed_step")
    result_code = summary.get("result_code")
    if timeout is not None:
        text = f"ostrum-flash {command} did not finish within {timeout:g} s and was stopped"
        text += f": {message}" if summary else ""
    else:
        text = f"ostrum-flash {command} failed: {message}"
    if failed_step:
        text += f" [step: {failed_step}, result {_result_code_text(result_code)}]"
    if exit_code is not None:
        text += f" (exit {exit_code})"
    return OstrumFlashError(text, stdout=stdout.splitlines(), stderr=stderr.splitlines(),
                            step=failed_step, result_code=result_code, message=message,
                            exit_code=exit_code, summary=summary or None)

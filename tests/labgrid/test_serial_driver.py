"""A SerialDriver on the board's port holds it: OstrumFlashDriver has labgrid deactivate it (and
the drivers above it) while the tool runs, and activate them again afterwards. Behind ser2net
this is what makes the run possible at all: ser2net takes one connection to a port at a time."""
import pytest

from conftest import local_port, network_port
from labgrid.binding import BindingState
from ostrum_labgrid import OstrumFlashError

DRIVERS = ("SerialDriver: {}\n"
           "ConsoleWatcher: {}\n"
           "OstrumFlashDriver: {}\n")


@pytest.fixture(params=["RawSerialPort", "NetworkSerialPort"])
def port_of(request, start_ser2net):
    """The resource for a board's device: its own, or ser2net's rfc2217 port in front of it."""
    if request.param == "RawSerialPort":
        return local_port
    return lambda device: network_port(start_ser2net(device), "rfc2217")


def test_an_active_serial_driver_lets_go_for_the_run_and_is_active_again(
        start_board, make_environment, port_of, image):
    board = start_board()
    target = make_environment(port_of(board.device), DRIVERS).get_target()
    watcher = target.get_driver("ConsoleWatcher")  # activates the SerialDriver below it
    serial = target.get_driver("SerialDriver")
    flash = target.get_driver("OstrumFlashDriver")

    flash.load(str(image))

    assert watcher.events == ["active", "inactive", "active"]
    assert serial.state is BindingState.active and serial.serial.is_open
    board.stop()
    assert board.flash.startswith(image.read_bytes())


def test_after_a_failed_run_the_drivers_are_active_again(start_board, make_environment,
                                                         port_of, tmp_path):
    board = start_board()
    target = make_environment(port_of(board.device), DRIVERS).get_target()
    watcher = target.get_driver("ConsoleWatcher")
    flash = target.get_driver("OstrumFlashDriver")

    with pytest.raises(OstrumFlashError):
        flash.load(str(tmp_path / "no-such-design.bin"))

    assert watcher.events == ["active", "inactive", "active"]
    assert target.get_driver("SerialDriver", activate=False).state is BindingState.active


def test_an_inactive_serial_driver_stays_inactive(start_board, make_environment, image):
    board = start_board()
    target = make_environment(local_port(board.device), DRIVERS).get_target()
    flash = target.get_driver("OstrumFlashDriver")

    flash.load(str(image))

    assert target.get_driver("SerialDriver", activate=False).state is BindingState.bound
    assert target.get_driver("ConsoleWatcher", activate=False).events == []

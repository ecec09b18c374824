"""OstrumFlashDriver on a NetworkSerialPort, as a remote place hands it over: a real ser2net on
127.0.0.1 in front of a virtual board, by each protocol."""
import pytest

from conftest import network_port


@pytest.mark.parametrize("protocol,scheme", [("rfc2217", "rfc2217"), ("raw", "socket")])
def test_each_protocol_programs_verifies_and_identifies(start_board, start_ser2net,
                                                       make_environment, image, protocol,
                                                       scheme):
    board = start_board(chip="dataflash-16m", options=["--page-mode", "power-of-two"])
    server = start_ser2net(board.device)
    driver = make_environment(network_port(server, protocol)).get_target().get_driver(
        "OstrumFlashDriver")

    programmed = driver.load(str(image))
    verified = driver.verify(str(image))
    info = driver.info()

    assert programmed["port"] == f"{scheme}://127.0.0.1:{server.ports[protocol]}"
    assert verified["result"] == "success"
    assert info["chip"]["name"] == "AT45DB161"
    board.stop()
    assert board.flash.startswith(image.read_bytes())
    assert board.restarts == 3

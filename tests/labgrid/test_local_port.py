"""OstrumFlashDriver under Debian's labgrid, on a virtual board's pseudo-terminal given as a
RawSerialPort: programming, verifying, identifying, and the failures it raises."""
import os

import pytest

from conftest import FLASH, local_port, write_image
from ostrum_labgrid import OstrumFlashError


def flash_driver(environment):
    return environment.get_target().get_driver("OstrumFlashDriver")


def test_load_programs_the_board_and_verify_and_info_read_it(start_board, make_environment,
                                                              image):
    board = start_board()
    driver = flash_driver(make_environment(local_port(board.device)))

    programmed = driver.load(str(image))
    verified = driver.verify(str(image))
    info = driver.info()

    assert programmed["result"] == "success"
    assert programmed["bytes"] == 2048
    assert verified["result"] == "success"
    assert info["command"] == "info" and info["chip"]["name"] == "M25P16"
    board.stop()
    assert board.flash.startswith(image.read_bytes())
    assert board.restarts == 3  # after program, verify and info


def test_the_tool_is_found_on_path_without_a_tools_entry(start_board, make_environment,
                                                          monkeypatch):
    board = start_board()
    monkeypatch.setenv("PATH", os.path.dirname(FLASH) + os.pathsep + os.environ["PATH"])
    driver = flash_driver(make_environment(local_port(board.device), tools=False))

    assert driver.tool == "ostrum-flash"
    assert driver.info()["result"] == "success"


def test_fast_and_extra_args_reach_the_tool(start_board, make_environment, image, tmp_path):
    board = start_board()
    backup = tmp_path / "backup.bin"
    driver = flash_driver(make_environment(
        local_port(board.device),
        f"OstrumFlashDriver:\n  fast: true\n  extra_args: ['--backup', '{backup}']\n"))

    first = driver.load(str(image))
    again = driver.load(str(image))

    assert backup.stat().st_size > 0  # --backup: what the first run found before changing it
    assert "1 of 1 sectors changed" in first["notes"][0]
    assert "0 of 1 sectors changed" in again["notes"][0]  # --fast: the same image writes nothing


@pytest.mark.parametrize("case", [
    {"what": "a file that does not decode", "file": "broken.mcs", "chip": "nor-16m",
     "exit_code": 2, "words": "line 2"},
    {"what": "an image larger than the chip", "file": "large.bin", "chip": "nor-1m",
     "exit_code": 2, "words": "more than the M45PE10 on the board holds"},
], ids=lambda case: case["what"])
def test_a_bad_image_raises_with_the_step_and_the_message(start_board, make_environment,
                                                          tmp_path, case):
    (tmp_path / "broken.mcs").write_text(  # line 2's checksum is wrong
        ":020000040000FA\n:10000000FFFFFFFFAA99556600000000000000001F\n")
    write_image(tmp_path / "large.bin", 200000)
    board = start_board(chip=case["chip"])
    driver = flash_driver(make_environment(local_port(board.device)))

    with pytest.raises(OstrumFlashError) as raised:
        driver.load(str(tmp_path / case["file"]))

    error = raised.value
    assert error.exit_code == case["exit_code"]
    assert error.step and error.result_code is not None
    assert case["words"] in error.message
    assert error.message in str(error) and error.step in str(error)
    board.stop()
    assert board.flash == b"\xff" * len(board.flash)  # nothing was written


def test_a_board_that_hangs_up_raises_with_the_step_and_the_message(start_board,
                                                                    make_environment, image):
    board = start_board(options=["--fault", "hangup@packet=80"])
    driver = flash_driver(make_environment(local_port(board.device)))

    with pytest.raises(OstrumFlashError) as raised:
        driver.load(str(image))

    error = raised.value
    assert error.exit_code == 4
    assert error.step
    assert "hung up" in error.message
    assert error.summary["failed_step"] == error.step


def test_a_flash_that_differs_fails_verify(start_board, make_environment, image, tmp_path):
    board = start_board()
    driver = flash_driver(make_environment(local_port(board.device)))
    driver.load(str(image))
    other = write_image(tmp_path / "other.bin", 2048, seed=2)

    with pytest.raises(OstrumFlashError) as raised:
        driver.verify(str(other))

    assert raised.value.exit_code == 1
    assert "differs" in raised.value.message


def test_the_timeout_stops_the_tool_and_the_board_is_handed_back(start_board, make_environment,
                                                                 tmp_path):
    image = write_image(tmp_path / "large.bin", 60000)
    board = start_board(options=["--timing", "realistic"])  # 60,000 bytes take 10 s
    driver = flash_driver(make_environment(local_port(board.device),
                                           "OstrumFlashDriver:\n  timeout: 1\n"))

    with pytest.raises(OstrumFlashError) as raised:
        driver.load(str(image))

    error = raised.value
    assert "did not finish within 1 s" in str(error)
    assert error.exit_code == 143  # SIGTERM: it stopped at its next exchange
    board.stop()
    assert board.restarts == 1  # the FPGA was restarted, not left held

"""A farm's test of an Ostrum V2 board, with labgrid's pytest plugin:

    pytest --lg-env local-board.yaml test_ostrum_board.py

The environment file names the board's port, the driver on it and the design (images: design).
"""
import pytest


@pytest.fixture(scope="module")
def flash(target):
    return target.get_driver("OstrumFlashDriver")


@pytest.fixture(scope="module")
def design(target):
    return target.env.config.get_image_path("design")


def test_the_board_has_a_flash_chip_the_tool_knows(flash):
    chip = flash.info()["chip"]
    assert chip["name"], f"a flash chip the tool does not know: {chip['identity']}"


def test_the_design_is_programmed_and_reads_back(flash, design):
    flash.load(design)
    flash.verify(design)

"""The farm user's example (examples/labgrid/) run as a farm runs it: pytest with labgrid's
plugin, --lg-env naming the example's own environment file with the board's port, the design
and the tool filled in. Once for a board on this machine, once for one behind ser2net."""
import os
import pathlib
import subprocess
import sys

import pytest
import yaml

from conftest import FLASH, START_SECONDS

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "labgrid"


def environment_file(example, tmp_path, resource, image):
    """The example's environment file with this board's port, this image and this tool."""
    config = yaml.safe_load((EXAMPLES / example).read_text())
    resources = config["targets"]["main"]["resources"]
    kind = next(iter(resources))
    resources[kind].update(resource)
    config["images"]["design"] = str(image)
    config["tools"] = {"ostrum-flash": FLASH}
    path = tmp_path / example
    path.write_text(yaml.safe_dump(config))
    return path


def run_pytest(environment, cwd):
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-v", "--lg-env",
         str(environment), str(EXAMPLES / "test_ostrum_board.py")],
        cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
        timeout=20 * START_SECONDS, env=os.environ)


@pytest.mark.parametrize("example", ["local-board.yaml", "remote-board.yaml"])
def test_the_example_passes_on_a_board(start_board, start_ser2net, tmp_path, image, example):
    board = start_board()
    if example == "local-board.yaml":
        resource = {"port": board.device}
    else:
        server = start_ser2net(board.device)
        resource = {"host": "127.0.0.1", "port": server.ports["rfc2217"]}

    run = run_pytest(environment_file(example, tmp_path, resource, image), tmp_path)

    print(run.stdout)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "2 passed" in run.stdout
    board.stop()
    assert board.flash.startswith(image.read_bytes())

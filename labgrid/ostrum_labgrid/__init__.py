"""labgrid support for the Ostrum V2 (XC3S series) FPGA board.

A labgrid environment loads it with ``imports: [ostrum_labgrid]``; its targets can then use
``OstrumFlashDriver`` on the board's serial port.
"""
from .ostrumflashdriver import OstrumFlashDriver
from .ostrumflasherror import OstrumFlashError

__all__ = ["OstrumFlashDriver", "OstrumFlashError"]

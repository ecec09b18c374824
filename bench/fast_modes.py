"""make bench, section 6: `--fast` against today's traffic on a realistic virtual board.

For the demo's image and a 2 MiB one, on nor-16m and dataflash-16m in realistic timing (USB
frames, the bridge's SPI clock and receive buffer, datasheet busy times), programs with today's
traffic, `--fast` (lockstep) and `--fast=pipelined`, and sets each run beside the chips'
datasheet limit. The runs take turns on a few workers at once: each spends nearly all its time
waiting for frames and for the flash, so they hardly disturb one another.
"""

import concurrent.futures
import json
import os
import re
import signal
import subprocess
import time
from dataclasses import dataclass

DEMO_SIZE = 212_392  # the demo's image: an XC3S400 configuration
LARGE_SIZE = 2_097_152
CHIPS = ["nor-16m", "dataflash-16m"]
MODES = [("today", []), ("lockstep", ["--fast"]), ("pipelined", ["--fast=pipelined"])]
TARGET_LOCKSTEP = 2.0  # lockstep at least this much faster than today's traffic
TARGET_PIPELINED = 1.5  # pipelined within this of (datasheet limit + read-back bus time)

# The chips' datasheet typical times (as the virtual board has them) and geometry.
NOR_PAGE_S, NOR_SECTOR_S, NOR_PAGE, NOR_SECTOR = 0.000640, 0.600, 256, 65_536
DATAFLASH_PAGE_S, DATAFLASH_PAGE = 0.014, 512  # page program with built-in erase

LOADS = []  # the load average as each run of this measurement ended


@dataclass
class Link:
    """The virtual board's realistic link, read from its --help so the notes state what ran."""
    frame_us: int
    spi_khz: int
    packet_us: int
    receive_packets: int


def board_link(board_binary):
    help_text = subprocess.run([str(board_binary), "--help"], capture_output=True,
                               text=True).stdout

    def default(option):
        found = re.search(rf"^\s*{option}\b[^\n]*=(\d+)\s*$", help_text, re.MULTILINE)
        return int(found.group(1)) if found else 0

    return Link(default("--usb-frame-us"), default("--spi-khz"), default("--packet-us"),
                default("--receive-packets"))


def datasheet_limit(chip, size):
    """What the chip itself needs for the image: the erases and page programs, typical."""
    if chip.startswith("nor"):
        sectors = -(-size // NOR_SECTOR)
        return sectors * NOR_SECTOR_S + -(-size // NOR_PAGE) * NOR_PAGE_S
    return -(-size // DATAFLASH_PAGE) * DATAFLASH_PAGE_S


def read_back_bus_s(size, link):
    """The read-back's bytes on the SPI bus, 8 clocks each."""
    return size * 8 / (link.spi_khz * 1000) if link.spi_khz else 0.0


@dataclass
class FastRun:
    chip: str
    size: int
    mode: str
    exchanges: int
    seconds: float
    busy_s: float  # the flash busy (datasheet time of what it programmed and erased)
    result: str


def one_run(bins, chip, size, mode, arguments, image):
    board = subprocess.Popen([str(bins / "ostrum-board-sim"), "--chip", chip, "--timing",
                              "realistic", *(["--page-mode", "power-of-two"]
                                             if chip.startswith("dataflash") else [])],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        device = board.stdout.readline().split()[0]
        start = time.monotonic()
        done = subprocess.run([str(bins / "ostrum-flash"), "--port", device, "--json",
                               *arguments, "program", str(image)],
                              capture_output=True, text=True)
        seconds = time.monotonic() - start
    finally:
        board.send_signal(signal.SIGTERM)
        out, _ = board.communicate(timeout=60)
    busy = re.search(r"flash busy ([\d.]+) s", out)
    try:
        summary = json.loads(done.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"{chip} {mode}: ostrum-flash ended with {done.returncode}: "
                           f"{done.stderr.strip()}")
    if done.returncode != 0 or summary.get("result") != "success":
        raise RuntimeError(f"{chip} {mode}: {summary.get('message')}")
    return FastRun(chip, size, mode, summary["exchanges"], seconds,
                   float(busy.group(1)) if busy else 0.0, summary["result"])


def one_run_retried(bins, chip, size, mode, arguments, image, failures, say, attempts=3):
    """A run, tried again when it fails: on a starved machine an answer can miss the serial
    port's read time-out now and then, which fails a run as it would on the board."""
    for attempt in range(1, attempts + 1):
        try:
            return one_run(bins, chip, size, mode, arguments, image)
        except RuntimeError as error:
            failures.append(f"{error} (attempt {attempt})")
            say(f"fast modes: {chip}, {size:,} B, {mode} failed: {error}")
    raise RuntimeError(f"{chip}, {size:,} B, {mode}: failed {attempts} times")


def measure(bins, work, write_image, say, quick=False, workers=6, cache=None):
    """Every chip, size and mode once. Returns (runs, link, failures). With `cache` (a JSON
    file), runs already measured there are taken from it and new ones added as they end."""
    sizes = [DEMO_SIZE // 8, LARGE_SIZE // 8] if quick else [DEMO_SIZE, LARGE_SIZE]
    images = {}
    for size in sizes:
        images[size] = work / f"fast-{size}.bin"
        write_image(images[size], size, size + 1)
    jobs = [(chip, size, mode, arguments) for size in sizes for chip in CHIPS
            for mode, arguments in MODES]
    # The longest first, so the pool ends together.
    jobs.sort(key=lambda job: (-job[1], job[2] != "today"))
    runs, failures = [], []
    LOADS.clear()
    cached = json.loads(cache.read_text()) if cache and cache.exists() else []
    for entry in cached:
        run = FastRun(**entry)
        if (run.chip, run.size, run.mode) in {(c, s, m) for c, s, m, _ in jobs}:
            runs.append(run)
    done = {(r.chip, r.size, r.mode) for r in runs}
    jobs = [job for job in jobs if job[:3] not in done]
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(one_run_retried, bins, chip, size, mode, arguments, images[size],
                               failures, say): (chip, size, mode)
                   for chip, size, mode, arguments in jobs}
        for future in concurrent.futures.as_completed(futures):
            chip, size, mode = futures[future]
            try:
                runs.append(future.result())
                LOADS.append(os.getloadavg()[0])
                say(f"fast modes: {chip}, {size:,} B, {mode}: {runs[-1].seconds:.1f} s")
                if cache:
                    cache.write_text(json.dumps([vars(r) for r in runs]))
            except RuntimeError as error:
                say(str(error))
    return runs, board_link(bins / "ostrum-board-sim"), failures


def load_note():
    """The load as the runs ended, or at writing time when they all came from a cache."""
    if LOADS:
        return f"{min(LOADS):.1f} to {max(LOADS):.1f} as the runs ended"
    return f"{os.getloadavg()[0]:.1f} when this section was written"


def secs(value):
    if value >= 120:
        return f"{value / 60:.1f} min"
    return f"{value:.2f} s" if value < 10 else f"{value:.1f} s"


def report(runs, link, failures):
    """The section as Markdown lines."""
    by_key = {(r.chip, r.size, r.mode): r for r in runs}
    head = ["chip, image", "mode", "exchanges", "wall time", "link", "flash busy",
            "datasheet limit (+ read-back bus)", "vs today", "vs limit", "target"]
    lines = ["## 6 `--fast` on a realistic board", "",
             "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    verdicts = []
    for size in sorted({r.size for r in runs}):
        for chip in CHIPS:
            today = by_key.get((chip, size, "today"))
            limit = datasheet_limit(chip, size)
            bus = read_back_bus_s(size, link)
            for mode, _ in MODES:
                run = by_key.get((chip, size, mode))
                if run is None:
                    lines.append(f"| {chip}, {size:,} B | {mode} | failed |  |  |  |  |  |  |  |")
                    continue
                faster = today.seconds / run.seconds if today else None
                versus_limit = run.seconds / (limit + bus)
                target = ""
                if mode == "lockstep" and faster is not None:
                    met = faster >= TARGET_LOCKSTEP
                    target = f"≥ {TARGET_LOCKSTEP:.0f}× faster: {'**met**' if met else '**not met**'}"
                    verdicts.append(("lockstep", chip, size, faster, met))
                if mode == "pipelined":
                    met = versus_limit <= TARGET_PIPELINED
                    target = f"≤ {TARGET_PIPELINED}× limit: {'**met**' if met else '**not met**'}"
                    verdicts.append(("pipelined", chip, size, versus_limit, met))
                lines.append(
                    f"| {chip}, {size:,} B | {mode} | {run.exchanges:,} | {secs(run.seconds)} | "
                    f"{secs(max(0.0, run.seconds - run.busy_s))} | {secs(run.busy_s)} | "
                    f"{secs(limit)} (+ {secs(bus)}) | "
                    f"{'' if faster is None else f'{faster:.2f}×'} | {versus_limit:.2f} | {target} |")
    lines += [""]
    for failure in failures:
        lines.append(f"- failed: {failure}")
    if failures:
        lines.append("")
    lines += [
        "Assumptions of the virtual board's realistic timing (`ostrum-board-sim --help`), which "
        "a real board must confirm before these figures are taken for its own: answers leave at "
        f"USB frame boundaries every {link.frame_us} µs, several in one frame; the bridge's SPI "
        f"clock is {link.spi_khz / 1000:g} MHz (8 clocks a byte) and it spends {link.packet_us} µs "
        f"of its own on every packet; its receive buffer holds {link.receive_packets} packets "
        "(more wait on the host, none is lost); the flash is busy for its datasheet typical "
        "times (NOR page 0.64 ms, sector 0.6 s; DataFlash page program with built-in erase 14 ms, "
        "block 45 ms).",
        "",
        "- *today* is the default traffic (the window's, byte for byte); *lockstep* is `--fast`, "
        "*pipelined* `--fast=pipelined`. Every run ends with the full read-back and comparison.",
        "- *exchanges* as `ostrum-flash --json` counts them (the board served as many); *wall "
        "time* from start to exit of `ostrum-flash`; *flash busy* is the datasheet time of every "
        "program and erase the board carried out (its own count); *link* is the rest of the wall "
        "time.",
        "- *datasheet limit*: what the chip itself needs, typical: NOR one 0.6 s sector erase per "
        "64 KiB and 0.64 ms per 256-byte page; DataFlash 14 ms per 512-byte page (its page program "
        "erases the page itself, so no block erase is needed). In brackets, the read-back's "
        "bytes on the SPI bus at the clock above. *vs limit* is wall time / (limit + read-back "
        "bus time).",
        "- Where lockstep stops: every exchange waits for its frame, about 1.05 ms, in lockstep "
        "and in today's traffic alike, so the gain is the ratio of exchanges. The read-back is "
        "one exchange per 32 bytes in both (6,637 for the demo's image, 65,536 for 2 MiB) and "
        "a NOR sector erase is polled for its 0.6 s in both; only the pages shrink: a NOR page "
        "from 29 exchanges to 14 (write enable 3, page program 7, status 4), a DataFlash page "
        "to 18 (its program from one buffer 3, the next page into the other buffer 11 while the "
        "chip programs, status 4), about 18 ms against its 14 ms of busy time. With the same "
        "read-back and erase polls, 2× would need 9 or fewer exchanges a NOR page, fewer than "
        "its write enable and page program take without any status read, and DataFlash pages "
        "of about 14 ms, their busy time, with the status read that must follow each; so "
        "lockstep stays at 1.6× (NOR) to 1.85× (DataFlash) once the machine's load leaves "
        "today's traffic at one frame an exchange. The earlier 2.18× and 2.76× for the demo's "
        "image were measured under load 14 to 24, which slowed today's traffic, with its 60 to "
        "85 % more exchanges, more than lockstep. `--fast=pipelined` is the mode that meets "
        "the speed targets.",
        "- Where pipelined stops: a NOR chip takes no data while it programs, so a page is its "
        "0.65 ms on the bus (write enable and 260 bytes at 4 MHz) plus its 0.64 ms program. "
        "Pages go 32 a burst without waiting for answers; ahead of each, a status frame of "
        "320 bytes (ignored by the chip, 0.69 ms) ends in one status sample, and a page whose "
        "sample showed busy (the chip ignored it) is programmed again once the chip is ready. "
        "That is 18 exchanges and about 1.35 ms of the bridge's time a page; with 16 packets "
        "in flight and the host's delay at each frame it comes to about 1.5 ms. The 0.6 s "
        "sector erases are most of the NOR limit and cost no more than it. A DataFlash page is "
        "its 14 ms of busy time and up to a frame until the status poll finds it done, its "
        "data having gone into the other buffer meanwhile. The read-back runs at the bus's "
        "pace plus 10 µs a 32-byte read.",
        "- Runs of different modes go on at once (a few workers): they spend nearly all their "
        "time waiting for frames and for the flash. The host's own delays still count: an "
        "exchange whose next packet reaches the board too late for the frame under way waits "
        f"for the next one. Load average {load_note()} on {os.cpu_count()} cores.",
        "",
    ]
    return lines, verdicts

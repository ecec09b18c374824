"""make bench, section 6: `--fast` against today's traffic on a realistic virtual board.

For the demo's image and a 2 MiB one, on nor-16m and dataflash-16m in realistic timing (USB
frames, the bridge's SPI clock and receive buffer, datasheet busy times), programs with today's
traffic and `--fast` (on a bridge of 16, 2 and 64 packets), and `--fast` once
more on a board that holds the image already, and sets each run beside the chips' datasheet
limit. The runs take turns on a few workers at once: each spends nearly all its time waiting
for frames and for the flash, so they hardly disturb one another.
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
# (name, ostrum-flash arguments, board arguments); "{image}" is the run's image.
MODES = [("today", [], []), ("fast", ["--fast"], []),
         ("fast, 2-packet bridge", ["--fast"], ["--receive-packets", "2"]),
         ("fast, 64-packet bridge", ["--fast"], ["--receive-packets", "64"]),
         ("fast, over another image", ["--fast"], ["--image", "{other}"]),
         ("fast, already on the board", ["--fast"], ["--image", "{image}"])]
TARGET_FASTER = 4.0  # --fast on the demo's image at least this much faster than today's traffic
TARGET_LIMIT = {"nor-16m": 1.2, "dataflash-16m": 1.15}  # --fast within (limit x this + read bus)
TARGET_AGAIN = 1.2  # the image already there: within this of the read's own bus time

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


def one_run(bins, chip, size, mode, arguments, image, board_arguments=()):
    other = image.with_name(image.stem + "-other.bin")
    extra = [argument.replace("{image}", str(image)).replace("{other}", str(other))
             for argument in board_arguments]
    board = subprocess.Popen([str(bins / "ostrum-board-sim"), "--chip", chip, "--timing",
                              "realistic", *(["--page-mode", "power-of-two"]
                                             if chip.startswith("dataflash") else []), *extra],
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


def one_run_retried(bins, chip, size, mode, arguments, image, failures, say, board_arguments=(),
                    attempts=3):
    """A run, tried again when it fails: on a starved machine an answer can miss the serial
    port's read time-out now and then, which fails a run as it would on the board."""
    for attempt in range(1, attempts + 1):
        try:
            return one_run(bins, chip, size, mode, arguments, image, board_arguments)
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
        write_image(images[size].with_name(images[size].stem + "-other.bin"), size, size + 2)
    jobs = [(chip, size, mode, arguments, board_arguments) for size in sizes for chip in CHIPS
            for mode, arguments, board_arguments in MODES]
    # The longest first, so the pool ends together.
    jobs.sort(key=lambda job: (-job[1], job[2] != "today"))
    runs, failures = [], []
    LOADS.clear()
    cached = json.loads(cache.read_text()) if cache and cache.exists() else []
    for entry in cached:
        run = FastRun(**entry)
        if (run.chip, run.size, run.mode) in {job[:3] for job in jobs}:
            runs.append(run)
    done = {(r.chip, r.size, r.mode) for r in runs}
    jobs = [job for job in jobs if job[:3] not in done]
    def finished(chip, size, mode, result):
        try:
            runs.append(result())
            LOADS.append(os.getloadavg()[0])
            say(f"fast modes: {chip}, {size:,} B, {mode}: {runs[-1].seconds:.1f} s")
            if cache:
                cache.write_text(json.dumps([vars(r) for r in runs]))
        except RuntimeError as error:
            say(str(error))

    # Today's traffic waits on a frame per exchange and its runs hardly disturb one another,
    # so they share the machine; the pipelined runs keep the bridge busy only as long as the
    # host keeps up, so each runs alone afterwards.
    pooled = [job for job in jobs if not job[2].startswith("fast")]
    alone = [job for job in jobs if job[2].startswith("fast")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(one_run_retried, bins, chip, size, mode, arguments, images[size],
                               failures, say, board_arguments): (chip, size, mode)
                   for chip, size, mode, arguments, board_arguments in pooled}
        for future in concurrent.futures.as_completed(futures):
            finished(*futures[future], future.result)
    for chip, size, mode, arguments, board_arguments in alone:
        finished(chip, size, mode,
                 lambda: one_run_retried(bins, chip, size, mode, arguments, images[size],
                                         failures, say, board_arguments))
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
            for mode, _, _ in MODES:
                run = by_key.get((chip, size, mode))
                if run is None:
                    lines.append(f"| {chip}, {size:,} B | {mode} | failed |  |  |  |  |  |  |  |")
                    continue
                faster = today.seconds / run.seconds if today else None
                targets = []
                if mode == "fast, already on the board":
                    versus = run.seconds / bus
                    if size == LARGE_SIZE:  # the demo's image is too small: start-up shows
                        met = versus <= TARGET_AGAIN
                        targets.append(f"≤ {TARGET_AGAIN}× read bus: "
                                       f"{'**met**' if met else '**not met**'}")
                        verdicts.append((mode, chip, size, versus, met))
                    versus_text = f"{versus:.2f} (of read bus)"
                else:
                    versus = (run.seconds - bus) / limit
                    versus_text = f"{versus:.2f}"
                if mode.startswith("fast") and mode != "fast, already on the board":
                    met = versus <= TARGET_LIMIT[chip]
                    targets.append(f"≤ {TARGET_LIMIT[chip]}× limit + bus: "
                                   f"{'**met**' if met else '**not met**'}")
                    verdicts.append((mode, chip, size, versus, met))
                    if size == DEMO_SIZE and faster is not None:
                        met = faster >= TARGET_FASTER
                        targets.append(f"≥ {TARGET_FASTER:.0f}× faster: "
                                       f"{'**met**' if met else '**not met**'}")
                        verdicts.append((mode + " vs today", chip, size, faster, met))
                lines.append(
                    f"| {chip}, {size:,} B | {mode} | {run.exchanges:,} | {secs(run.seconds)} | "
                    f"{secs(max(0.0, run.seconds - run.busy_s))} | {secs(run.busy_s)} | "
                    f"{secs(limit)} (+ {secs(bus)}) | "
                    f"{'' if faster is None else f'{faster:.2f}×'} | {versus_text} | "
                    f"{'; '.join(targets)} |")
    lines += [""]
    for run in sorted(runs, key=lambda r: (r.size, r.chip)):
        if run.mode == "fast" and run.busy_s > 0:
            bus = read_back_bus_s(run.size, link)
            lines.append(f"- {run.chip}, {run.size:,} B, fast from an erased chip: "
                         f"(wall time − bus time) / flash busy = "
                         f"{(run.seconds - bus) / run.busy_s:.2f}")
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
        "- *today* is the default traffic (the window's, byte for byte); *fast* is "
        "`--fast`: the covered sectors or pages read first, only those that differ written "
        "and read back, pipelined in bursts whose every flash command is one packet; on the "
        "board's default bridge (16 packets) and on bridges that hold 2 and 64. These start "
        "from the virtual board's fresh flash, which is erased. *over another image* is `--fast` "
        "on a board preloaded with a different image of the same size, so that every unit must "
        "be erased; *already on the board* is `--fast` on a board preloaded with the image (one "
        "read, nothing written). Every run compares the whole image.",
        "- *exchanges* as `ostrum-flash --json` counts them (the board served as many); *wall "
        "time* from start to exit of `ostrum-flash`; *flash busy* is the datasheet time of every "
        "program and erase the board carried out (its own count); *link* is the rest of the wall "
        "time.",
        "- *datasheet limit*: what the chip itself needs to write the image over other contents, "
        "typical: NOR one 0.6 s sector erase per 64 KiB and 0.64 ms per 256-byte page; DataFlash "
        "14 ms per 512-byte page (a page program with its built-in erase). In brackets, the "
        "image's bytes on the SPI bus at the clock above (a read of it). *vs limit* is (wall "
        "time − that bus time) / limit; for *already on the board*, wall time / bus time.",
        "- On an erased chip the chip itself needs less than that limit, and `--fast` does only "
        "what it needs: no NOR sector erase, and DataFlash pages programmed without the erase "
        "(2 ms typical). Against the flash busy time the board counted, such a run's "
        "(wall time − bus time) / busy is given under the table. Over another image a DataFlash "
        "block of 8 pages is erased whole (45 ms) and its pages programmed without the erase, "
        "7.6 ms a page against 14.",
        "- Where fast stops: the image crosses the bus three times (read first, written, read "
        "back), and the bridge's packets cost 10 µs each besides. A NOR program piece carries "
        "60 bytes (opcode and address in the same packet), so a page is five programs; the "
        "virtual chip programs a partial page in proportion to its bytes (8 at a time, a whole "
        "page in 0.64 ms), as the M25P datasheets give it, which a real chip must confirm. "
        "Ahead of each piece a status frame of 72 bytes ends in one sample; a piece the busy "
        "chip ignored is programmed again. A DataFlash page's data goes into one buffer while "
        "the page before programs from the other, in frames of 60 bytes, and a status frame "
        "ahead of each page program lasts about the program before it. A NOR sector erase and "
        "a DataFlash block erase are waited for by polling. The packets in flight grow from 16 "
        "while the answers keep the link waiting, up to 128.",
        "- The runs of today's traffic go on at once (a few workers): they spend "
        "nearly all their time waiting for frames and for the flash. The `--fast` runs follow, "
        "one at a time, as a pipelined run keeps the bridge busy only while the host keeps up. "
        "The host's own delays still count: an exchange whose next packet reaches the board "
        "too late for the frame under way waits for the next one. Load average "
        f"{load_note()} on {os.cpu_count()} cores.",
        "",
    ]
    return lines, verdicts

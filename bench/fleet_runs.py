"""make bench, section 7: several boards programmed at once against one after the other.

1, 2, 4 and 8 virtual boards (nor-16m), each its own ostrum-board-sim process, get the same
image (an XC3S50 configuration, 54,908 bytes) in fast and in realistic timing: once by one
`ostrum-flash --port A --port B ... program` (an engine and a thread per board), once by one
`ostrum-flash --port X program` per board, one after the other. The ratio is sequential over
parallel wall time; the processor time is ostrum-flash's own (user + system), per board. The
virtual boards run on the same cores, so in fast timing they compete with the tool for them.
"""

import resource
import signal
import subprocess
import time
from dataclasses import dataclass

IMAGE_SIZE = 54_908
BOARD_COUNTS = [1, 2, 4, 8]
TIMINGS = ["fast", "realistic"]


@dataclass
class FleetRun:
    timing: str
    boards: int
    parallel_s: float
    sequential_s: float
    parallel_cpu_s: float  # ostrum-flash's user + system time
    sequential_cpu_s: float


def start_boards(bins, count, timing):
    boards = [subprocess.Popen([str(bins / "ostrum-board-sim"), "--chip", "nor-16m",
                                "--timing", timing],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
              for _ in range(count)]
    return boards, [board.stdout.readline().split()[0] for board in boards]


def stop_boards(boards):
    for board in boards:
        board.send_signal(signal.SIGTERM)
    for board in boards:
        board.communicate(timeout=60)


def timed(command):
    """Wall time and the processor time of the command (a waited child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command[1:])}: exit {done.returncode}: "
                           f"{done.stderr.strip()[-300:]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu


def one_count(bins, image, count, timing):
    boards, devices = start_boards(bins, count, timing)
    try:
        flash = str(bins / "ostrum-flash")
        ports = [argument for device in devices for argument in ("--port", device)]
        parallel_s, parallel_cpu = timed([flash, "--quiet", *ports, "program", str(image)])
        sequential_s, sequential_cpu = 0.0, 0.0
        for device in devices:
            seconds, cpu = timed([flash, "--quiet", "--port", device, "program", str(image)])
            sequential_s += seconds
            sequential_cpu += cpu
    finally:
        stop_boards(boards)
    return FleetRun(timing, count, parallel_s, sequential_s, parallel_cpu, sequential_cpu)


def measure(bins, work, write_image, say, reps=3, quick=False):
    """Every board count in both timings; fast timing `reps` times (the median is kept),
    realistic timing once (its time is the board's pace, not the machine's)."""
    size = IMAGE_SIZE // 8 if quick else IMAGE_SIZE
    image = work / "fleet.bin"
    write_image(image, size, 7)
    runs = []
    for timing in TIMINGS:
        for count in BOARD_COUNTS:
            repeats = 1 if quick or timing == "realistic" else reps
            tries = [one_count(bins, image, count, timing) for _ in range(repeats)]
            tries.sort(key=lambda run: run.parallel_s)
            run = tries[len(tries) // 2]
            runs.append(run)
            say(f"fleet: {timing}, {count} boards: parallel {run.parallel_s:.2f} s, "
                f"one after the other {run.sequential_s:.2f} s")
    return runs, size


def report(runs, size, cores):
    lines = [
        "## 7 Several boards at once",
        "",
        f"`ostrum-flash --port A --port B ... program` (one engine and one thread per board) "
        f"against one `ostrum-flash --port X program` per board, one after the other; the same "
        f"{size:,}-byte image on virtual nor-16m boards, each an `ostrum-board-sim` process; "
        f"{cores} cores. Processor time is ostrum-flash's user + system time, per board.",
        "",
        "| timing | boards | parallel | one after the other | sequential / parallel "
        "| CPU per board, parallel | CPU per board, one after the other |",
        "|---|---|---|---|---|---|---|",
    ]
    for run in runs:
        lines.append(
            f"| {run.timing} | {run.boards} | {run.parallel_s:.2f} s | {run.sequential_s:.2f} s "
            f"| {run.sequential_s / run.parallel_s:.2f} "
            f"| {run.parallel_cpu_s / run.boards * 1000:.0f} ms "
            f"| {run.sequential_cpu_s / run.boards * 1000:.0f} ms |")
    lines += [
        "",
        "In realistic timing a board spends nearly all of a run waiting for USB frames and its "
        "flash, so the boards overlap and the ratio grows with their number. In fast timing the "
        "virtual boards answer at once and every exchange is processor work on both sides (the "
        "tool's thread and the board's process), so with more boards than cores the machine, not "
        "the boards, sets the pace; the processor time per board shows what the tool itself "
        "spends, and that it does not grow with the number of boards.",
    ]
    return lines


def replace_section(out, begin, end, section):
    """Puts the section in place of the one between the markers, or at the end."""
    text = out.read_text() if out.exists() else ""
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        text = head + section + rest.split(end, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    out.write_text(text)

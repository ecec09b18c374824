"""How long the virtual board's answers take, against the serial port's read window.

Replays the packets of a board transcript one at a time, as the default traffic sends them
(purge, then the packet in pieces of 32, 32 and 6 bytes, then the answer read), to a fresh
realistic-timing board, and gives the spread of the time from the packet's last byte to the
answer's last byte. The default traffic reads a 5-byte answer for at most 10 * 5 + 10 = 60 ms:
an answer later than that fails the run. On an idle machine nearly every answer comes at the
next USB frame (about 1 ms); the tail beyond that is the scheduler's delay of the board's
serving thread and of the pseudo-terminal's kernel work.

    ostrum-board-sim --timing realistic --transcript run.jsonl    # then a run of ostrum-flash
    python3 bench/answer_times.py --build build --transcript run.jsonl --exchanges 150000
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import termios
import time
import tty
from pathlib import Path

READ_WINDOW_MS = 60  # 10 * n + 10 ms for a 5-byte status answer


def exchanges_of(transcript, limit):
    """(packet, answer length) in order, up to `limit`."""
    pairs, packets = [], {}
    with open(transcript) as lines:
        for line in lines:
            entry = json.loads(line)
            if entry["type"] == "packet":
                packets[entry["seq"]] = bytes.fromhex(entry["bytes"])
            elif entry["type"] == "response":
                pairs.append((packets.pop(entry["seq"]), len(entry["bytes"]) // 2))
                if len(pairs) >= limit:
                    break
    return pairs


def answer_times_ms(device, pairs):
    port = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(port)
    times = []
    try:
        for packet, length in pairs:
            termios.tcflush(port, termios.TCIOFLUSH)
            for piece in (packet[:32], packet[32:64], packet[64:]):
                os.write(port, piece)
            start = time.monotonic()
            answer = b""
            while len(answer) < length:
                if not select.select([port], [], [], 5.0)[0]:
                    raise RuntimeError(f"no answer to exchange {len(times) + 1} within 5 s")
                answer += os.read(port, length - len(answer))
            times.append((time.monotonic() - start) * 1000)
    finally:
        os.close(port)
    return times


def summary(times):
    ordered = sorted(times)

    def at(fraction):
        return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]

    late = sum(t > READ_WINDOW_MS for t in times)
    return (f"{len(times):,} exchanges: median {at(0.5):.2f} ms, p99 {at(0.99):.2f}, "
            f"p99.9 {at(0.999):.2f}, p99.99 {at(0.9999):.2f}, max {ordered[-1]:.2f} ms; "
            f"{sum(t > 10 for t in times)} over 10 ms, {late} over {READ_WINDOW_MS} ms; "
            f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("BUILD", "build"))
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--chip", default="nor-16m")
    parser.add_argument("--exchanges", type=int, default=100_000)
    args = parser.parse_args()
    pairs = exchanges_of(args.transcript, args.exchanges)
    board = subprocess.Popen([str(Path(args.build) / "bin" / "ostrum-board-sim"), "--chip",
                              args.chip, "--timing", "realistic"],
                             stdout=subprocess.PIPE, text=True)
    try:
        device = board.stdout.readline().split()[0]
        print(summary(answer_times_ms(device, pairs)))
    finally:
        board.send_signal(signal.SIGTERM)
        board.communicate(timeout=60)
    return 0


if __name__ == "__main__":
    sys.exit(main())

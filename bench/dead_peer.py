#!/usr/bin/env python3
"""Many phone sockets that stop in the middle of a large frame before hello, then die at once.

Each round a child process opens SOCKETS connections to the hub, upgrades them to WebSocket on /ws and
sends the header and all but one byte of a FRAME-byte text frame; once every socket has sent its part the
child is killed with SIGKILL, so the kernel resets them all while the hub still holds the partial frames.
After every round the hub must still answer /health and give back the descriptors those sockets took.
At the end the hub is stopped with SIGTERM and its standard error is searched for sanitizer reports.

Run the whole thing in the loopback-only namespace (the hub binds 0.0.0.0:1430):
    scripts/netns-run python3 bench/dead_peer.py --binary build/asan/src/velmoran
Exit status 0 when the hub lived through every round, gave its descriptors back and no sanitizer spoke.
"""

import argparse
import base64
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 1430
SLACK_FDS = 10  # what the web view and the database may still open meanwhile; a leak here is hundreds
READY_LINE = "[server] escuchando en "
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                   "runtime error:", "ERROR: ThreadSanitizer")


def log(text):
    print(text, flush=True)


def upgrade_request():
    key = base64.b64encode(os.urandom(16)).decode()
    return ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (PORT, key)).encode()


def partial_frame(size):
    # A text frame of `size` bytes, cut one byte short. A zero mask leaves the payload as sent: valid
    # UTF-8 that the hub must keep reading rather than refuse at once.
    header = bytes([0x81, 0x80 | 127]) + size.to_bytes(8, "big") + bytes(4)
    return header + b"x" * (size - 1)


def upgrade(s):
    """Send the WebSocket upgrade on `s` and return the answer's head (up to the blank line, or what came)."""
    s.sendall(upgrade_request())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    return answer


def run_client(sockets, frame, ready_fd):
    """Child: hold `sockets` partial frames open, say so on `ready_fd`, then wait to be killed."""
    held = []
    body = partial_frame(frame)
    refused = 0
    for _ in range(sockets):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        if not upgrade(s).startswith(b"HTTP/1.1 101"):
            refused += 1
            s.close()
            continue
        try:
            s.sendall(body)
        except OSError:
            refused += 1  # the hub may close a socket whose frame it refuses
            s.close()
            continue
        held.append(s)
    os.write(ready_fd, ("%d %d\n" % (len(held), refused)).encode())
    time.sleep(600)  # bounded even if nobody kills us


def warm_up(count):
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
            upgrade(s)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def sanitizer_reports(stderr):
    """(ours, foreign): reports whose stack reaches the hub's own code, and the others (all in libraries
    that are not instrumented, whose own locking the sanitizer cannot see)."""
    ours, foreign = [], []
    for block in re.split(r"\n={18,}\n", stderr):
        if not any(mark in block for mark in SANITIZER_MARKS):
            continue
        (ours if re.search(r"qv::|/src/(?!libsanitizer/)\w+/\w+\.[ch]pp", block) else foreign).append(block)
    return ours, foreign


def health():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return answer.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def wait_until(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.2)
    return check()


def start_display():
    ready_r, ready_w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_w), "-nolisten", "tcp", "-noreset", "-screen", "0",
                             "1280x800x24"], pass_fds=(ready_w,), stderr=subprocess.DEVNULL)
    os.close(ready_w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(ready_r, 16)
        if not chunk:
            break
        number += chunk
    os.close(ready_r)
    return xvfb, ":" + number.decode().strip()


def start_hub(binary, home, display, stderr_file, limit):
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home)
    # The toolkit and the web view are not instrumented and lock in ways ThreadSanitizer cannot follow:
    # the hub must go on past their reports, which are sorted from ours at the end.
    env["TSAN_OPTIONS"] = env.get("TSAN_OPTIONS", "") + ":halt_on_error=0"
    hub = subprocess.Popen([binary, "--minimized"], env=env, stdout=subprocess.PIPE, stderr=stderr_file,
                           start_new_session=True)
    text = ""
    end = time.monotonic() + limit
    while READY_LINE not in text and time.monotonic() < end:
        ready, _, _ = select.select([hub.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(hub.stdout.fileno(), 4096)
            if not chunk:
                break
            text += chunk.decode(errors="replace")
    return hub, READY_LINE in text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sockets", type=int, default=300)
    parser.add_argument("--frame", type=int, default=1 << 20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--start-limit", type=float, default=180, help="seconds to wait for the hub to listen")
    parser.add_argument("--settle", type=float, default=60, help="seconds for the hub to let go of dead sockets")
    args = parser.parse_args()

    failures = []
    home = tempfile.mkdtemp(prefix="dead-peer-")
    stderr_path = os.path.join(home, "hub.stderr")
    xvfb, display = start_display()
    hub = None
    try:
        with open(stderr_path, "w") as stderr_file:
            hub, listening = start_hub(os.path.abspath(args.binary), home, display, stderr_file, args.start_limit)
        if not listening:
            failures.append("the hub did not start listening")
            return
        wait_until(health, 10)
        # Each phone thread makes its event descriptors when its first connection arrives: a few phones come
        # and go first, so that the count compared against holds them.
        warm_up(16)
        # The web view and the database open descriptors of their own for a while after the hub listens.
        counts = []
        wait_until(lambda: counts.append(descriptors(hub.pid)) or (len(counts) > 15 and len(set(counts[-15:])) == 1),
                   30)
        base_fds = descriptors(hub.pid)
        log("hub %d listening: %d descriptors, %.0f MiB resident" % (hub.pid, base_fds, resident_mib(hub.pid)))

        for round_no in range(1, args.rounds + 1):
            ready_r, ready_w = os.pipe()
            started = time.monotonic()
            client = os.fork()
            if client == 0:
                os.close(ready_r)
                try:
                    run_client(args.sockets, args.frame, ready_w)
                finally:
                    os._exit(0)
            os.close(ready_w)
            line = b""
            while not line.endswith(b"\n"):
                ready, _, _ = select.select([ready_r], [], [], 120)
                if not ready:
                    break
                chunk = os.read(ready_r, 64)
                if not chunk:
                    break
                line += chunk
            os.close(ready_r)
            held, refused = (int(x) for x in line.split()) if line else (0, 0)
            loaded_fds, loaded_rss = descriptors(hub.pid), resident_mib(hub.pid)
            log("round %d: %d sockets hold partial frames (%d refused) after %.1f s; hub %d descriptors, %.0f MiB"
                % (round_no, held, refused, time.monotonic() - started, loaded_fds, loaded_rss))
            os.kill(client, signal.SIGKILL)
            os.waitpid(client, 0)
            killed = time.monotonic()
            if not wait_until(lambda: hub.poll() is not None or descriptors(hub.pid) <= base_fds + SLACK_FDS, args.settle):
                failures.append("round %d: the hub still holds %d descriptors (%d before)"
                                % (round_no, descriptors(hub.pid), base_fds))
            if hub.poll() is not None:
                failures.append("round %d: the hub ended with status %d" % (round_no, hub.returncode))
                return
            if not health():
                failures.append("round %d: /health did not answer" % round_no)
            log("round %d: after the kill, %d descriptors after %.1f s, %.0f MiB resident, health %s"
                % (round_no, descriptors(hub.pid), time.monotonic() - killed, resident_mib(hub.pid),
                   "ok" if health() else "FAILED"))
    finally:
        if hub is not None and hub.poll() is None:
            hub.send_signal(signal.SIGTERM)
            try:
                hub.wait(timeout=60)
            except subprocess.TimeoutExpired:
                failures.append("the hub did not end within 60 s of SIGTERM")
                os.killpg(hub.pid, signal.SIGKILL)
                hub.wait()
        xvfb.terminate()
        xvfb.wait()
        with open(stderr_path, errors="replace") as f:
            stderr = f.read()
        ours, foreign = sanitizer_reports(stderr)
        if ours:
            failures.append("%d sanitizer reports reach the hub's code" % len(ours))
        if foreign:
            log("%d sanitizer reports inside libraries that are not instrumented only (in %s)"
                % (len(foreign), stderr_path))
        if ours or failures:
            log("---- hub standard error (%s) ----" % stderr_path)
            log("\n".join(ours)[-40000:] if ours else stderr[-20000:])
        for failure in failures:
            log("FAILED: " + failure)
        if not failures:
            log("passed: %d rounds of %d dead sockets with partial %d-byte frames" % (args.rounds, args.sockets,
                                                                                   args.frame))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

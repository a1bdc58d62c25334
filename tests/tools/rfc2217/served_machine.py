"""A `vxhost serve` process for the tests: started on free ports (the server binds port 0 and
prints what it got), its output followed line by line, stopped with SIGINT."""

import queue
import re
import signal
import subprocess
import threading
import time


class ServedMachine:
    def __init__(self, vxhost, *args):
        self.proc = subprocess.Popen(
            [vxhost, "serve", "--listen", "127.0.0.1:0", "--show-line", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.output = []
        self._lines = queue.Queue()
        self._follower = threading.Thread(target=self._follow, daemon=True)
        self._follower.start()
        self.ports = {}  # COM name -> TCP port, in adapter order
        while True:
            line = self.next_line(60)
            mapping = re.fullmatch(r"(COM\d+) -> 127\.0\.0\.1:(\d+)", line)
            if mapping:
                self.ports[mapping.group(1)] = int(mapping.group(2))
            elif line == "serving until interrupted":
                break

    def _follow(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def next_line(self, timeout):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no output for %s s; so far:\n%s" % (timeout, "\n".join(self.output)))
        if line is None:
            raise AssertionError("the server ended (%s); its output:\n%s\n%s" % (
                self.proc.wait(), "\n".join(self.output), self.proc.stderr.read()))
        self.output.append(line)
        return line

    def drain(self, quiet):
        """Takes the lines that come until none comes for `quiet` seconds."""
        while True:
            try:
                line = self._lines.get(timeout=quiet)
            except queue.Empty:
                return
            if line is None:
                self._lines.put(None)
                return
            self.output.append(line)

    def expect(self, pattern, timeout=20):
        """Skips lines up to the first that matches `pattern` whole; returns its match."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line matching %r; output:\n%s" % (pattern, "\n".join(self.output)))
            match = re.fullmatch(pattern, self.next_line(left))
            if match:
                return match

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Interrupts the server; returns its exit code and standard error."""
        self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the server did not stop on SIGINT")
        self._follower.join()
        while True:
            line = self._lines.get()
            if line is None:
                break
            self.output.append(line)
        errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, errors


def wait_until(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()

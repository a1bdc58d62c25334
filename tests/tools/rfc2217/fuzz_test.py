"""Random, malformed and truncated Telnet traffic to a port of vxhost serve, while a client of a
second port moves data: the server neither crashes nor hangs nor stops the machine, the second
port's data arrive intact, and the fuzzed port then serves a client normally.

VX_FUZZ_SEED picks the traffic (default 1), VX_FUZZ_SESSIONS how many connections (default 40)."""

import os
import random
import re
import socket
import sys
import threading
import unittest

import serial

from served_machine import ServedMachine, wait_until

VXHOST = None
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


def subnegotiation(payload):
    return bytes([IAC, SB, COM_PORT]) + bytes(payload).replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


def random_piece(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(300)))
    if kind == 1:
        return bytes([IAC, rng.choice([WILL, DO, WONT, DONT]), rng.choice([0, 1, 3, 24, 44, 200])])
    if kind == 2:
        return subnegotiation([rng.randrange(16)] + [rng.randrange(256) for _ in range(rng.randrange(6))])
    if kind == 3:  # a sequence cut short (the session may end right after it)
        return rng.choice([bytes([IAC]), bytes([IAC, SB]), bytes([IAC, SB, COM_PORT, 1, 0]),
                           bytes([IAC, WILL]), bytes([IAC, SB, COM_PORT, 5, IAC])])
    if kind == 4:  # malformed
        return rng.choice([bytes([IAC, 17]), bytes([IAC, SE]), bytes([IAC, SB, IAC, SE]),
                           bytes([IAC, SB, COM_PORT, 1, IAC, 7]), subnegotiation([]),
                           subnegotiation([1, 0, 1])])
    if kind == 5:  # oversized subnegotiation
        return subnegotiation([0] + [rng.randrange(256) for _ in range(rng.randrange(250, 600))])
    if kind == 6:  # option flood
        return bytes([IAC, DO, 24]) * 1100
    if kind == 7:  # command flood
        return subnegotiation([5, 7]) * 3000
    return bytes([IAC, WILL, COM_PORT]) + subnegotiation([1, 0, 1, 0xC2, 0])


class FuzzedPort(unittest.TestCase):
    def test_random_telnet_traffic_harms_nothing(self):
        seed = int(os.environ.get("VX_FUZZ_SEED", "1"))
        sessions = int(os.environ.get("VX_FUZZ_SESSIONS", "40"))
        rng = random.Random(seed)
        server = ServedMachine(VXHOST, "--adapter", "qr:product", "--adapter", "qr:product")
        try:
            self.assertEqual(list(server.ports), ["COM3", "COM4"])
            # Traffic on the other port all along.
            other = serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=20" % server.ports["COM4"],
                                          baudrate=921600, timeout=10)
            stop = threading.Event()
            checked = [0]
            mismatches = []

            def traffic():
                stream = random.Random(seed + 1)
                while not stop.is_set():
                    chunk = bytes(stream.randrange(256) for _ in range(1024))
                    other.write(chunk)
                    back = other.read(len(chunk))
                    if back != chunk:
                        mismatches.append((checked[0], len(back)))
                        return
                    checked[0] += len(chunk)

            mover = threading.Thread(target=traffic)
            mover.start()

            for _ in range(sessions):
                with socket.create_connection(("127.0.0.1", server.ports["COM3"]), timeout=10) as s:
                    s.settimeout(0.05)
                    for _ in range(rng.randrange(1, 8)):
                        try:
                            s.sendall(random_piece(rng))
                            s.recv(65536)
                        except (socket.timeout, ConnectionError):
                            pass
                    if rng.randrange(2):  # end with a reset instead of a close
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                self.assertTrue(server.alive())

            # Every fuzzing client is gone and its port closed.
            opened = lambda: sum(1 for l in server.output if re.fullmatch(r"COM3: client \S+ connected, port open", l))
            closed = lambda: sum(1 for l in server.output if re.fullmatch(r"COM3: client \S+ gone, port closed", l))

            def settled():
                server.drain(0.5)
                return opened() > 0 and opened() == closed()

            self.assertTrue(wait_until(settled, 60), "\n".join(server.output))

            try:
                port = serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=20" % server.ports["COM3"],
                                             baudrate=115200, bytesize=8, parity="N", stopbits=1,
                                             timeout=10)
            except serial.SerialException as e:
                server.drain(1)
                raise AssertionError("%s; server output:\n%s" % (e, "\n".join(server.output[-30:])))
            server.expect(r"COM3 line: 115200 8N1, DTR on, RTS on, break off")
            data = bytes(rng.randrange(256) for _ in range(2048))
            port.write(data)
            self.assertEqual(port.read(len(data)), data)
            port.close()

            stop.set()
            mover.join(30)
            other.close()
            self.assertEqual(mismatches, [])
            self.assertGreater(checked[0], 0)
        finally:
            if server.alive():
                code, errors = server.stop()
                self.assertEqual(code, 0, errors)
                self.assertNotIn("machine stopped", errors)


if __name__ == "__main__":
    VXHOST = sys.argv.pop(1)
    unittest.main(verbosity=2)

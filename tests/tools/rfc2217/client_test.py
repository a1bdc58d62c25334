"""vxhost serve driven by pyserial's RFC 2217 client: data round the loopback plug, the rate and
format, RTS and DTR seen on CTS, DSR and DCD, a break, purges, a second client refused, and the
line as the chip saw it at each step."""

import os
import random
import socket
import subprocess
import sys
import tempfile
import unittest

import serial
import serial.rfc2217

from served_machine import ServedMachine, wait_until

VXHOST = None


class ServedPortWithPyserial(unittest.TestCase):
    def setUp(self):
        self.server = ServedMachine(VXHOST)
        self.assertEqual(list(self.server.ports), ["COM3"])
        # A loaded host slows the machine: the answers may take longer than pyserial's 3 s.
        self.url = "rfc2217://127.0.0.1:%d?timeout=20" % self.server.ports["COM3"]

    def tearDown(self):
        if self.server.alive():
            self.server.stop()

    def line(self, text):
        return self.server.expect(r"COM3 line: " + text)

    def test_a_client_drives_the_port_through_the_whole_stack(self):
        rng = random.Random(2217)
        port = serial.serial_for_url(self.url, baudrate=115200, bytesize=8, parity="N",
                                     stopbits=1, timeout=10)
        self.server.expect(r"COM3: client 127\.0\.0\.1:\d+ connected, port open")
        self.line(r"115200 8N1, DTR on, RTS on, break off")

        data = bytes(rng.randrange(256) for _ in range(4096)) + b"\xff\xff\x00\xff"
        port.write(data)
        self.assertEqual(port.read(len(data)), data)

        port.baudrate = 57600
        port.bytesize = 7
        port.parity = "E"
        port.stopbits = 2
        self.line(r"57600 7E2, DTR on, RTS on, break off")
        seven = bytes(rng.randrange(128) for _ in range(512))
        port.write(seven)
        self.assertEqual(port.read(len(seven)), seven)

        self.assertTrue(port.cts and port.dsr and port.cd)
        port.rts = False
        self.line(r"57600 7E2, DTR on, RTS off, break off")
        self.assertTrue(wait_until(lambda: not port.cts))
        self.assertTrue(port.dsr)
        port.dtr = False
        self.line(r"57600 7E2, DTR off, RTS off, break off")
        self.assertTrue(wait_until(lambda: not port.dsr and not port.cd))
        port.rts = True
        port.dtr = True
        self.line(r"57600 7E2, DTR on, RTS on, break off")
        self.assertTrue(wait_until(lambda: port.cts and port.dsr and port.cd))

        port.send_break(0.2)
        self.line(r"57600 7E2, DTR on, RTS on, break on")
        self.line(r"57600 7E2, DTR on, RTS on, break off")

        # The break came back through the plug as a NUL with a framing error, or nothing:
        # purging drops what waits either way, and the data after it arrives alone.
        port.reset_input_buffer()
        port.reset_output_buffer()
        port.write(b"after")
        self.assertEqual(port.read(5), b"after")

        port.baudrate = 921600
        port.bytesize = 8
        port.parity = "N"
        port.stopbits = 1
        self.line(r"921600 8N1, DTR on, RTS on, break off")
        fast = bytes(rng.randrange(256) for _ in range(8192))
        port.write(fast)
        self.assertEqual(port.read(len(fast)), fast)

        port.close()
        self.server.expect(r"COM3: client 127\.0\.0\.1:\d+ gone, port closed")
        # The driver's close path dropped the control lines.
        self.line(r"921600 8N1, DTR off, RTS off, break off")

        again = serial.serial_for_url(self.url, baudrate=9600, timeout=10)
        self.line(r"9600 8N1, DTR on, RTS on, break off")
        again.write(b"once more")
        self.assertEqual(again.read(9), b"once more")
        again.close()

        code, errors = self.server.stop()
        self.assertEqual(code, 0, errors)
        self.assertIn("stopped: every port closed", self.server.output)

    def test_commands_are_carried_out_while_a_write_is_held_by_flow_control(self):
        port = serial.serial_for_url(self.url, baudrate=115200, timeout=10)
        self.server.expect(r"COM3: client 127\.0\.0\.1:\d+ connected, port open")
        # DTR off holds DSR low through the plug; with DSR output flow control the write waits.
        port.dtr = False
        self.assertTrue(wait_until(lambda: not port.dsr))
        port.rfc2217_set_control(serial.rfc2217.SET_CONTROL_USE_DSR_FLOW_CONTROL)
        port.write(b"held" * 1024)
        # Each raises unless the server answers while the write is held.
        port.reset_output_buffer()
        port.rfc2217_set_control(serial.rfc2217.SET_CONTROL_USE_NO_FLOW_CONTROL)
        port.dtr = True
        port.write(b"free again")
        port.timeout = 10
        back = port.read_until(b"free again")
        self.assertTrue(back.endswith(b"free again"), back)
        port.close()

    def test_a_second_client_is_refused_and_the_first_goes_on(self):
        port = serial.serial_for_url(self.url, baudrate=115200, timeout=10)
        self.server.expect(r"COM3: client 127\.0\.0\.1:\d+ connected, port open")
        with socket.create_connection(("127.0.0.1", self.server.ports["COM3"]), timeout=10) as s:
            refusal = b""
            while True:
                piece = s.recv(256)
                if not piece:
                    break
                refusal += piece
        self.assertEqual(refusal, b"vxhost: COM3 is in use by another client\r\n")
        self.server.expect(r"COM3: client 127\.0\.0\.1:\d+ refused: the port is in use")
        port.write(b"still mine")
        self.assertEqual(port.read(10), b"still mine")
        port.close()


class ServedBenchState(unittest.TestCase):
    def test_the_bench_is_held_while_serving_and_saved_after(self):
        with tempfile.TemporaryDirectory() as directory:
            bench = os.path.join(directory, "bench")
            server = ServedMachine(VXHOST, "--state", bench)
            try:
                second = subprocess.run([VXHOST, "serve", "--listen", "127.0.0.1:0", "--state", bench],
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(second.returncode, 3, second.stderr)
                self.assertFalse(os.path.exists(os.path.join(bench, "bench-state.json")))
            finally:
                code, errors = server.stop()
            self.assertEqual(code, 0, errors)
            self.assertTrue(os.path.exists(os.path.join(bench, "bench-state.json")))


if __name__ == "__main__":
    VXHOST = sys.argv.pop(1)
    unittest.main(verbosity=2)

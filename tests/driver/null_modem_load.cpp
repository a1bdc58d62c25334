/*
 * Runs one full-duplex load: two adapters are plugged in and cabled together, both ports are
 * opened, and RunFlows moves a seeded stream each way while two flickers disturb CTS. Cable and
 * flickers are in place before the flows start. A failed setup returns early with in_time still
 * false, so callers check setup_failure first.
 */
#include "null_modem_load.h"

#include "hardware/line/cts_flicker.h"

namespace vx::driver::test {
namespace {

using hardware::line::CtsFlicker;
using hardware::line::NullModemCable;
using machine::Microseconds;
using machine::Milliseconds;

}  // namespace

NullModemLoad RunNullModemLoad(DriverBench& bench, uint64_t bytes, machine::Ticks limit) {
  NullModemLoad load;
  machine::Machine& m = bench.machine;
  hardware::Chip& a = bench.Plug(rig::ProductAdapter(rig::LinePeer::kNone));
  hardware::Chip& b = bench.Plug(rig::ProductAdapter(rig::LinePeer::kNone));
  // Logging is cut down so that a long stream does not pile up records of its traffic.
  for (hardware::Chip* chip : {&a, &b}) chip->log().capture_traffic = false;
  bench.bus().log().set_capacity(0);
  NullModemCable& cable = bench.JoinNullModem(0, 1);
  // The opens below use fixed port numbers, so the names must match them.
  if (bench.View(0).port_name != "COM3" || bench.View(1).port_name != "COM4") {
    load.setup_failure = "the ports are not COM3 and COM4";
    return load;
  }
  const PortSetup setup{.baud = kNullModemLoadBaud, .rts_cts = true};
  HANDLE ha = OpenPort(3, setup, &load.setup_failure);
  if (ha == INVALID_HANDLE_VALUE) return load;
  HANDLE hb = OpenPort(4, setup, &load.setup_failure);
  if (hb == INVALID_HANDLE_VALUE) {
    CloseHandle(ha);
    return load;
  }

  load.ab = Flow{.name = "COM3 to COM4",
                 .from = ha,
                 .to = hb,
                 .bytes = bytes,
                 .seed = 11,
                 .max_write = 8192,
                 .max_read = 256,
                 .pause_ppm = 10'000,
                 .max_pause = Milliseconds(60)};
  // The copy gives both directions the same size and limits; only name, handles and seed differ.
  load.ba = load.ab;
  load.ba.name = "COM4 to COM3";
  load.ba.from = hb;
  load.ba.to = ha;
  load.ba.seed = 12;
  const CtsFlicker::Spans spans{Microseconds(50), Milliseconds(3), Milliseconds(5),
                                Milliseconds(40)};
  CtsFlicker flicker_a(m, cable, NullModemCable::Side::kA, 21, spans);
  CtsFlicker flicker_b(m, cable, NullModemCable::Side::kB, 22, spans);
  load.start = m.Now();
  load.in_time = RunFlows(m, {&load.ab, &load.ba}, limit);
  load.overruns = a.uart().overruns() + b.uart().overruns();
  load.cts_holds_a = flicker_a.holds();
  load.cts_holds_b = flicker_b.holds();
  // Read before the handles close: a close lowers RTS, which could count as one more fall.
  load.rts_falls_a = cable.rts_falls(NullModemCable::Side::kA);
  load.rts_falls_b = cable.rts_falls(NullModemCable::Side::kB);
  if (load.in_time) {
    CloseHandle(ha);
    CloseHandle(hb);
  }
  return load;
}

}  // namespace vx::driver::test

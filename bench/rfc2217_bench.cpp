// A loopback session at 921,600 bit/s 8N1 over RFC 2217 against the same session through the
// Win32 API in-process. Both run the machine in real time with one product adapter on a loopback
// plug: in-process, an application context of the machine writes the stream to the port and
// reads it back; over the network, `vxhost serve` serves the port and a client on the benchmark's
// thread sets the port up with COM-port commands, writes the stream through the socket from a
// second thread and reads it back. Each moves kSessionBytes and checks every byte.
// Counters: win32_Bps and rfc2217_Bps (payload bytes per wall second, from the first write to the
// last byte back; the line carries 92,160), and ratio (rfc2217_Bps over win32_Bps).
#include <benchmark/benchmark.h>

// Asio before the Win32 surface, whose string macros its headers must not see.
#include <asio.hpp>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "host_run.h"
#include "rfc2217/com_port_control.h"
#include "rfc2217/telnet.h"
#include "rig/rig.h"
#include "serve_command.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 921600;
constexpr size_t kSessionBytes = 128 * 1024;

std::vector<uint8_t> Stream() {
  std::vector<uint8_t> bytes(kSessionBytes);
  uint32_t x = 2217;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Seconds the in-process session took, or a negative value when it failed.
double Win32Session(const std::vector<uint8_t>& stream) {
  machine::Settings settings;
  settings.real_time = true;
  rig::Rig h(settings);
  h.chip(h.Plug(rig::ProductAdapter())).log().capture_traffic = false;
  const std::string path = "\\\\.\\" + h.View(0).port_name;
  double seconds = -1;
  machine::Machine& m = h.machine();
  m.Join(m.Spawn("session", [&] {
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 1000, 0, 0};
    GetCommState(port, &dcb);
    dcb.BaudRate = kBaud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (SetCommState(port, &dcb) && SetCommTimeouts(port, &timeouts)) {
      OVERLAPPED write_ov{}, read_ov{};
      write_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      read_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      const Clock::time_point start = Clock::now();
      DWORD done = 0;
      WriteFile(port, stream.data(), static_cast<DWORD>(stream.size()), &done, &write_ov);
      std::vector<uint8_t> back;
      uint8_t buffer[4096];
      while (back.size() < stream.size()) {
        DWORD got = 0;
        ResetEvent(read_ov.hEvent);
        if (!ReadFile(port, buffer, sizeof buffer, &got, &read_ov) &&
            (GetLastError() != ERROR_IO_PENDING ||
             !GetOverlappedResult(port, &read_ov, &got, TRUE))) {
          break;
        }
        back.insert(back.end(), buffer, buffer + got);
      }
      GetOverlappedResult(port, &write_ov, &done, TRUE);
      if (back == stream) seconds = std::chrono::duration<double>(Clock::now() - start).count();
      CloseHandle(write_ov.hEvent);
      CloseHandle(read_ov.hEvent);
    }
    CloseHandle(port);
  }));
  return seconds;
}

// Reads the server's stream until `enough` says so; data go to `data`, answers to `answers`.
void ReadUntil(asio::ip::tcp::socket& socket, rfc2217::TelnetReader& reader,
               std::vector<uint8_t>& data, std::vector<uint8_t>& answers,
               const std::function<bool()>& enough) {
  std::vector<rfc2217::TelnetEvent> events;
  uint8_t buffer[8192];
  while (!enough()) {
    const size_t n = socket.read_some(asio::buffer(buffer));
    events.clear();
    if (!reader.Feed(std::span(buffer, n), events)) throw std::runtime_error(reader.error());
    for (const rfc2217::TelnetEvent& e : events) {
      if (e.kind == rfc2217::TelnetEvent::Kind::kData) {
        data.insert(data.end(), e.bytes.begin(), e.bytes.end());
      } else if (e.kind == rfc2217::TelnetEvent::Kind::kSubnegotiation && !e.bytes.empty()) {
        answers.push_back(e.bytes[0]);
      }
    }
  }
}

// Seconds the session over the network took, or a negative value when it failed.
double Rfc2217Session(const std::vector<uint8_t>& stream) {
  std::promise<std::pair<uint16_t, std::function<void()>>> ready;
  vxhost::ServeOptions options;
  options.listen = "127.0.0.1:0";
  vxhost::ServeHooks hooks;
  hooks.signals = false;
  hooks.ready = [&](const std::vector<vxhost::ServedAddress>& addresses,
                    std::function<void()> stop) {
    ready.set_value({addresses[0].tcp_port, std::move(stop)});
  };
  const vxhost::TextSink quiet([](const std::string&) {});
  std::thread server([&] { vxhost::RunServe(options, quiet, quiet, hooks); });
  auto [tcp_port, stop] = ready.get_future().get();
  double seconds = -1;
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), tcp_port});
    socket.set_option(asio::ip::tcp::no_delay(true));
    std::vector<uint8_t> setup;
    rfc2217::AppendOption(rfc2217::kWill, rfc2217::kOptionComPort, setup);
    const uint8_t commands[][5] = {{rfc2217::kSetBaudRate, kBaud >> 24, (kBaud >> 16) & 0xFF,
                                    (kBaud >> 8) & 0xFF, kBaud & 0xFF},
                                   {rfc2217::kSetDataSize, 8},
                                   {rfc2217::kSetParity, rfc2217::kParityNone},
                                   {rfc2217::kSetStopSize, rfc2217::kStopOne},
                                   {rfc2217::kSetControl, rfc2217::kOutboundNone}};
    const size_t lengths[] = {5, 2, 2, 2, 2};
    for (size_t i = 0; i < 5; ++i) {
      rfc2217::AppendSubnegotiation(rfc2217::kOptionComPort, std::span(commands[i], lengths[i]),
                                    setup);
    }
    asio::write(socket, asio::buffer(setup));
    rfc2217::TelnetReader reader;
    std::vector<uint8_t> back, answers;
    const uint8_t last_answer = rfc2217::kSetControl + rfc2217::kServerOffset;
    ReadUntil(socket, reader, back, answers, [&] {
      return std::find(answers.begin(), answers.end(), last_answer) != answers.end();
    });
    std::vector<uint8_t> escaped;
    rfc2217::AppendEscapedData(stream, escaped);
    const Clock::time_point start = Clock::now();
    std::thread writer([&] { asio::write(socket, asio::buffer(escaped)); });
    ReadUntil(socket, reader, back, answers, [&] { return back.size() >= stream.size(); });
    writer.join();
    if (back == stream) seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } catch (const std::exception&) {
  }
  stop();
  server.join();
  return seconds;
}

void BM_Rfc2217AgainstWin32(benchmark::State& state) {
  const std::vector<uint8_t> stream = Stream();
  double win32 = 0, network = 0;
  for (auto _ : state) {
    const double a = Win32Session(stream);
    const double b = Rfc2217Session(stream);
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a session did not bring the stream back whole");
      return;
    }
    win32 += a;
    network += b;
  }
  const double bytes = double(kSessionBytes) * double(state.iterations());
  state.counters["win32_Bps"] = bytes / win32;
  state.counters["rfc2217_Bps"] = bytes / network;
  state.counters["ratio"] = win32 / network;
}
BENCHMARK(BM_Rfc2217AgainstWin32)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

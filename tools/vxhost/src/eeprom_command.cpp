/*
 * Reads or writes a configuration EEPROM with two driver requests on the adapter's COM port.
 * RunEeprom checks the options and adapter specs, boots a machine through RunOnBench and hands it
 * to RunEepromOn. That function parses the options again, loads the input file and looks up the
 * chip type, which decides the memory's size. Once the range is known to fit, it opens the port on
 * a context of the machine and lets Serve send the requests. A write is followed by a read of the
 * same range and a comparison byte by byte.
 */
#include "eeprom_command.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bench_run.h"
#include "hex_text.h"
#include "host_run.h"
#include "qvuart64/vendor_control_codes.h"
#include "term/comm_port.h"

namespace vx::vxhost {

namespace {

// The write request carries its start address in one byte.
constexpr uint32_t kLastWriteStart = 0xFF;

// The configuration EEPROM's size by chip type: 512 bytes on the D generation (type 4) and the
// type-10 chip, 256 on the others.
uint32_t EepromSize(long chip_type) { return chip_type == 4 || chip_type == 10 ? 512 : 256; }

// FormatMessage's text for the errors a COM port's requests end with.
const char* ErrorMeaning(DWORD error) {
  struct Meaning {
    DWORD error;
    const char* text;
  };
  // The texts are held here and not asked from the system, so the output does not vary with the
  // system's language.
  static const Meaning kMeanings[] = {
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY,
       "Not enough memory resources are available to process this command."},
      {ERROR_NOT_READY, "The device is not ready."},
      {ERROR_BAD_COMMAND, "The device does not recognize the command."},
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION,
       "The process cannot access the file because it is being used by another process."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_BUSY, "The requested resource is in use."},
      {ERROR_OPERATION_ABORTED,
       "The I/O operation has been aborted because of either a thread exit or an application "
       "request."},
      {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
      {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
      {ERROR_NO_SYSTEM_RESOURCES,
       "Insufficient system resources exist to complete the requested service."},
      {ERROR_DEVICE_REMOVED, "The device has been removed."},
  };
  for (const Meaning& m : kMeanings) {
    if (m.error == error) return m.text;
  }
  return "Unknown error.";
}

// Takes the error as a value, so a caller must fetch GetLastError right after the failing call,
// before another call can replace it.
std::string Failed(const char* what, DWORD error) {
  return vxterm::CallFailed(what, error) + " (" + ErrorMeaning(error) + ")";
}

// What the options ask for, checked before anything is sent.
struct Request {
  uint32_t address = 0;
  // Stays empty without --length; RunEepromOn fills it in once the chip type has given the
  // memory's size.
  std::optional<uint32_t> length;  // read
  std::vector<uint8_t> data;       // write
};

// Reads the options into `request`; false with `error` set on a usage error.
bool ParseRequest(const EepromOptions& options, Request& request, std::string& error) {
  // The limit is what the two address bytes of a read request can carry. Whether the memory
  // reaches that far is decided later, in CheckRange.
  std::optional<uint32_t> address = ParseNumber(options.address, 0xFFFF);
  if (!address) {
    error = "bad --address \"" + options.address + "\" (decimal or 0x hex, at most 0xFFFF)";
    return false;
  }
  request.address = *address;
  if (!options.write) {
    if (options.length) {
      request.length = ParseNumber(*options.length, 0xFFFF);
      if (!request.length || *request.length == 0) {
        error = "bad --length \"" + *options.length + "\" (1 to 0xFFFF)";
        return false;
      }
    }
    return true;
  }
  // Equal answers mean that both options were given or neither was, and both cases are refused.
  if (options.data.has_value() == options.in_file.has_value()) {
    error = "write takes either --data or --in";
    return false;
  }
  // With --in the data stays empty here; RunEepromOn reads the file into it after this function
  // has passed.
  if (options.data) {
    std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(*options.data);
    if (!bytes) {
      error = "bad --data \"" + *options.data + "\" (pairs of hex digits)";
      return false;
    }
    request.data = std::move(*bytes);
  }
  return true;
}

// The bytes of --in; false with `error` set when the file cannot be read.
bool ReadInFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // Takes the whole file, opened in binary mode so that no line ending is translated. An empty
  // file gives no bytes, which CheckRange refuses as nothing to write.
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Refuses a range that does not fit the memory (or a write start the request cannot carry).
bool CheckRange(const Request& request, bool write, uint32_t size, std::string& error) {
  char text[200];
  // This test has to come first: past it the address is below the size, so the subtraction in the
  // last branch cannot wrap around.
  if (request.address >= size) {
    std::snprintf(text, sizeof text, "address 0x%04X is past the memory's end (%u bytes)",
                  request.address, size);
  } else if (write && request.data.empty()) {
    std::snprintf(text, sizeof text, "nothing to write");
  } else if (write && request.address > kLastWriteStart) {
    // The limit applies to the start alone. On a 512-byte memory a write may begin at 0xFF and run
    // on to 0x1FF, 257 bytes in all, and still pass this function.
    std::snprintf(text, sizeof text,
                  "a write starts at 0x%02X at the latest (the request carries a one-byte address)",
                  kLastWriteStart);
  } else {
    // A read's length is used without a test, so the caller must have filled in the default
    // before.
    const uint32_t count = write ? static_cast<uint32_t>(request.data.size()) : *request.length;
    // Compares with the space left instead of adding address and count, which could overflow. With
    // 256 bytes, address 0xF0 leaves 16: a count of 16 passes and 17 is refused.
    if (count <= size - request.address) return true;
    std::snprintf(text, sizeof text,
                  "%u bytes from 0x%04X run past the memory's end (%u bytes, last address 0x%04X)",
                  count, request.address, size, size - 1);
  }
  error = text;
  return false;
}

// One read request; false with `error` set when it fails or returns fewer bytes.
bool ReadMemory(HANDLE port, uint32_t address, std::vector<uint8_t>& data, std::string& error) {
  // The address goes out low byte first: 0x0123 is sent as 23 01.
  uint8_t start[2] = {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
  DWORD returned = 0;
  if (!DeviceIoControl(port, IOCTL_VX4810_EEPROM_READ, start, sizeof start, data.data(),
                       static_cast<DWORD>(data.size()), &returned, nullptr)) {
    error = Failed("DeviceIoControl (EEPROM read)", GetLastError());
    return false;
  }
  // A request can succeed and still return fewer bytes. The rest of the buffer would keep its
  // initial zeros and pass for memory contents, so a short read counts as a failure.
  if (returned != data.size()) {
    error = "the EEPROM read returned " + std::to_string(returned) + " of " +
            std::to_string(data.size()) + " bytes";
    return false;
  }
  return true;
}

// Sends the start address and the data as one buffer: AB CD for address 0x10 goes out as 10 AB CD.
// The address is cut to one byte, so CheckRange must have refused a larger one before.
bool WriteMemory(HANDLE port, uint32_t address, const std::vector<uint8_t>& data,
                 std::string& error) {
  std::vector<uint8_t> input;
  input.push_back(static_cast<uint8_t>(address));
  input.insert(input.end(), data.begin(), data.end());
  // Not used afterwards, but DeviceIoControl needs a place for the count when it is called without
  // an OVERLAPPED structure.
  DWORD returned = 0;
  if (DeviceIoControl(port, IOCTL_VX4810_EEPROM_WRITE, input.data(),
                      static_cast<DWORD>(input.size()), nullptr, 0, &returned, nullptr)) {
    return true;
  }
  error = Failed("DeviceIoControl (EEPROM write)", GetLastError());
  return false;
}

// The command on the open port; the exit code.
int Serve(HANDLE port, const EepromOptions& options, const Request& request, const TextSink& out,
          const TextSink& err) {
  std::string error;
  if (!options.write) {
    // ReadMemory asks for as many bytes as the vector holds, so it gets its full size here.
    std::vector<uint8_t> data(*request.length);
    if (!ReadMemory(port, request.address, data, error)) {
      err.Print("vxhost eeprom: %s\n", error.c_str());
      return 1;
    }
    if (!options.out_file) {
      out.Write(HexDump(data, request.address));
      return 0;
    }
    std::ofstream file(*options.out_file, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Closing writes out what is still buffered, so the one test below catches a failed open,
    // write or flush.
    file.close();
    if (!file) {
      err.Print("vxhost eeprom: cannot write %s\n", options.out_file->c_str());
      return 1;
    }
    out.Print("read %zu bytes from 0x%04X into %s\n", data.size(), request.address,
              options.out_file->c_str());
    return 0;
  }
  if (!WriteMemory(port, request.address, request.data, error)) {
    err.Print("vxhost eeprom: %s\n", error.c_str());
    return 1;
  }
  // The driver's success is not taken as proof: the range just written is read again into a buffer
  // of the same size.
  std::vector<uint8_t> back(request.data.size());
  if (!ReadMemory(port, request.address, back, error)) {
    err.Print("vxhost eeprom: written, but the read-back failed: %s\n", error.c_str());
    return 1;
  }
  // Stops at the first difference and names its address, the start plus the index: start 0x10 and
  // index 3 print as 0x0013.
  for (size_t i = 0; i < back.size(); ++i) {
    if (back[i] == request.data[i]) continue;
    err.Print("vxhost eeprom: verify failed at 0x%04zX: wrote %02X, read back %02X\n",
              request.address + i, request.data[i], back[i]);
    return 1;
  }
  out.Print("wrote %zu bytes from 0x%04X, read back and verified\n", request.data.size(),
            request.address);
  return 0;
}

}  // namespace

// The options are bound to the fields of `options` by reference, so that object must outlive the
// parsing. Both subcommands store --address in the same field.
CLI::App* AddEepromCommand(CLI::App& app, EepromOptions& options) {
  CLI::App* eeprom = app.add_subcommand(
      "eeprom",
      "Reads or writes an adapter's configuration EEPROM through the driver's vendor requests "
      "on its COM port (256 bytes; 512 on chip types 4 and 10). The machine's options (--seed, "
      "--preempt, --state) and --adapter apply here too; default: one factory-fresh chip of type "
      "4.");
  // Exactly one of the two subcommands must be given.
  eeprom->require_subcommand(1);
  eeprom
      ->add_option("--port", options.port,
                   "the adapter's COM port (default COM3, the first adapter)")
      ->type_name("COMn");
  CLI::App* read = eeprom->add_subcommand(
      "read",
      "Prints a hex dump (address, 16 bytes per line, ASCII) or writes the raw bytes to "
      "a file.");
  read->add_option("--address", options.address, "first address (default 0; 0x for hex)")
      ->type_name("N");
  read->add_option("--length", options.length, "bytes to read (default: to the memory's end)")
      ->type_name("N");
  read->add_option("--out", options.out_file, "write the raw bytes to FILE instead of the dump")
      ->type_name("FILE");
  CLI::App* write = eeprom->add_subcommand(
      "write",
      "Writes bytes from an address (0 to 0xFF: the request carries a one-byte start address), "
      "reads them back and reports the first byte that differs. A range past the memory's end is "
      "refused before anything is sent.");
  write->add_option("--address", options.address, "first address (default 0; 0x for hex)")
      ->type_name("N");
  write->add_option("--data", options.data, "the bytes in hex, e.g. \"12 34 AB\"")
      ->type_name("HEX");
  write->add_option("--in", options.in_file, "the bytes of FILE")->type_name("FILE");
  // Runs when `write` has been parsed; for `read` the flag keeps its default of false.
  write->parse_complete_callback([&options] { options.write = true; });
  // An option that a subcommand does not know is passed up to its parent. That lets --port follow
  // `read` or `write`, and the machine's options follow `eeprom`.
  read->fallthrough();
  write->fallthrough();
  eeprom->fallthrough();
  return eeprom;
}

// Goes through its checks in order and returns at the first that fails: options, input file,
// adapter, range. The port is opened after the last of them, so none of these failures has sent a
// request.
int RunEepromOn(rig::Rig& rig, const EepromOptions& options, const TextSink& out,
                const TextSink& err) {
  Request request;
  std::string error;
  // Parsed here even though RunEeprom has done so, because this function can also be called
  // directly on a running machine.
  if (!ParseRequest(options, request, error)) {
    err.Print("vxhost eeprom: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.write && options.in_file && !ReadInFile(*options.in_file, request.data, error)) {
    err.Print("vxhost eeprom: %s\n", error.c_str());
    return 1;
  }
  // Remains empty when no adapter has this port, and also when the one that has it reports no chip
  // type. Without a type there is no size to check the range against.
  std::optional<long> chip_type;
  for (size_t i = 0; i < rig.adapter_count(); ++i) {
    rig::AdapterView view = rig.View(i);
    if (view.port_name == options.port) chip_type = view.chip_type;
  }
  if (!chip_type) {
    err.Print("vxhost eeprom: no adapter with a known chip type on %s\n", options.port.c_str());
    return 1;
  }
  const uint32_t size = EepromSize(*chip_type);
  // The default is the rest of the memory: address 0x20 in 256 bytes gives 224. The std::min keeps
  // the subtraction from wrapping for an address past the end, which CheckRange then reports.
  if (!request.length) request.length = size - std::min(request.address, size);
  if (!CheckRange(request, options.write, size, error)) {
    err.Print("vxhost eeprom: %s; nothing sent\n", error.c_str());
    return 2;
  }
  // Keeps this value when the port cannot be opened, since the lambda then returns before it sets
  // a result.
  int result = 1;
  machine::Machine& m = rig.machine();
  // The lambda uses this function's locals by reference, so the Join must come before the return;
  // it also makes sure the result has been set.
  m.Join(m.Spawn("eeprom", [&] {
    HANDLE port = vxterm::OpenComPort(options.port, 0, error);
    if (port == INVALID_HANDLE_VALUE) {
      err.Print("vxhost eeprom: %s (%s)\n", error.c_str(), ErrorMeaning(GetLastError()));
      return;
    }
    result = Serve(port, options, request, out, err);
    CloseHandle(port);
  }));
  return result;
}

// Usage errors are found before the machine boots, so they leave the bench state unopened. The
// request parsed here is dropped, and RunEepromOn builds its own.
int RunEeprom(const EepromOptions& options, const TextSink& out, const TextSink& err) {
  Request request;
  std::string error;
  if (!ParseRequest(options, request, error)) {
    err.Print("vxhost eeprom: %s (see --help)\n", error.c_str());
    return 2;
  }
  std::vector<rig::AdapterSpec> specs;
  for (const std::string& text : options.adapters) {
    rig::AdapterSpec spec;
    if (!ParseAdapterSpec(text, spec)) {
      err.Print("vxhost eeprom: unknown adapter \"%s\" (see --help)\n", text.c_str());
      return 2;
    }
    specs.push_back(std::move(spec));
  }
  // The default spec is added empty and filled in place through the reference that emplace_back
  // returns.
  if (specs.empty()) ParseAdapterSpec("qr", specs.emplace_back());
  return RunOnBench(options.settings, options.state, err, [&](rig::Rig& rig) {
    // The specs are moved into the rig, so this lambda can serve for one call, which is what
    // RunOnBench makes.
    for (rig::AdapterSpec& spec : specs) rig.Plug(std::move(spec));
    return RunEepromOn(rig, options, out, err);
  });
}

}  // namespace vx::vxhost

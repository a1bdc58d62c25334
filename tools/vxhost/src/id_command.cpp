/*
 * Reads or writes adapters' USB identities through the programming library and sets them against
 * what the chips present in their descriptors. RunId checks options and specs before booting;
 * RunIdOn picks the batch and passes it to Read or Write. Write prepares and checks the serial
 * numbers of the whole batch, then WriteOne handles one adapter at a time: old identity, new
 * identity, re-plug, comparison. The library's calls name no port after VX4810_Open, so each
 * successful open is paired with a close before the next adapter's turn.
 */
#include "id_command.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "bench_run.h"
#include "hex_text.h"
#include "host_run.h"
#include "kernel/text.h"
#include "library_results.h"
#include "production_log.h"
#include "serial_pattern.h"
#include "vx4810dll/vx4810dll.h"

namespace vx::vxhost {

namespace {

using nlohmann::json;

// The product string the descriptor image holds: 30 UTF-16 code units.
constexpr size_t kProductMaxCharacters = 30;
// The chip type whose compact image holds no product string.
constexpr long kCompactImageChipType = 5;

// The common form of the library's record, the chip's descriptors and the wanted values.
// FromRecord and Presented both convert to UTF-8, so identities from either side can be compared
// directly.
struct Identity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string product, serial;  // UTF-8
  bool operator==(const Identity&) const = default;
};

// Both numbers are padded to four hex digits: 0x1A2B and 0x3C give VID_1A2B&PID_003C.
std::string Describe(const Identity& id) {
  char usb[32];
  std::snprintf(usb, sizeof usb, "VID_%04X&PID_%04X", id.vid, id.pid);
  return std::string(usb) + ", \"" + id.product + "\", \"" + id.serial + "\"";
}

// The IDs become JSON numbers and so appear in decimal: 0x1A2B is logged as 6699.
json Json(const Identity& id) {
  return {{"vid", id.vid}, {"pid", id.pid}, {"product", id.product}, {"serial", id.serial}};
}

// What the write options ask for, checked before the machine boots.
struct WriteRequest {
  Identity identity;  // the serial is the pattern's
  SerialPattern pattern;
  // The number of the batch's first adapter; Write adds each adapter's place in the batch to it.
  uint32_t start = 1;
};

// Fills the request after the last check has passed, so a refusal leaves it untouched. The serial
// in the identity stays empty, as Write makes one for each adapter.
bool ParseWrite(const IdOptions& options, WriteRequest& request, std::string& error) {
  if (!options.vid || !options.pid || !options.product || !options.serial) {
    error = "write needs --vid, --pid, --product and --serial";
    return false;
  }
  std::optional<uint32_t> vid = ParseNumber(*options.vid, 0xFFFF);
  std::optional<uint32_t> pid = ParseNumber(*options.pid, 0xFFFF);
  if (!vid || *vid == 0) {
    error = "bad --vid \"" + *options.vid + "\" (1 to 0xFFFF, decimal or 0x hex)";
    return false;
  }
  if (!pid) {
    error = "bad --pid \"" + *options.pid + "\" (0 to 0xFFFF, decimal or 0x hex)";
    return false;
  }
  const std::string& product = *options.product;
  // An empty product starts as false and stays so. A byte from 0x80 up fails the range test
  // whether char is signed (negative, so below 0x20) or unsigned (not below 0x7F).
  bool printable = !product.empty();
  for (char c : product) printable = printable && c >= 0x20 && c < 0x7F;
  // ToRecord relies on this length limit, because it copies the string without a check of its own.
  if (!printable || product.size() > kProductMaxCharacters) {
    error = "bad --product \"" + product + "\" (1 to 30 printable ASCII characters)";
    return false;
  }
  std::optional<SerialPattern> pattern = ParseSerialPattern(*options.serial, error);
  if (!pattern) {
    // The new text is put together before it is assigned, so the parser's own message survives at
    // its end.
    error = "bad --serial \"" + *options.serial + "\": " + error;
    return false;
  }
  std::optional<uint32_t> start = ParseNumber(options.start, 0xFFFFFFFF);
  if (!start) {
    error = "bad --start \"" + options.start + "\" (a number, decimal or 0x hex)";
    return false;
  }
  request.identity = {static_cast<uint16_t>(*vid), static_cast<uint16_t>(*pid), product, {}};
  request.pattern = *pattern;
  request.start = *start;
  return true;
}

// The adapters the command works on: the one on --port, or all, in command-line order.
std::vector<size_t> Batch(rig::Rig& rig, const IdOptions& options) {
  std::vector<size_t> batch;
  for (size_t i = 0; i < rig.adapter_count(); ++i) {
    // Keeps the rig's index and not the place in the batch, because View, Unplug and Replug are
    // called with it. With --port and no match the batch is empty, which RunIdOn reports.
    if (!options.port || rig.View(i).port_name == *options.port) batch.push_back(i);
  }
  return batch;
}

// 8-bit text of the machine's ANSI code page, up to its terminator within `size` bytes, as UTF-8.
std::string FromAnsi(const char* text, size_t size, uint32_t code_page) {
  std::u16string wide;
  // Stops at the field's size too, since a field filled to its last byte holds no terminator. The
  // cast keeps bytes from 0x80 up from being passed on as negative values.
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    wide += kernel::AnsiToUtf16(code_page, static_cast<uint8_t>(text[i]));
  }
  return kernel::Utf16ToUtf8(wide);
}

Identity FromRecord(const IdRecord& record, uint32_t code_page) {
  return {record.Vid, record.Pid, FromAnsi(record.Product, sizeof record.Product, code_page),
          FromAnsi(record.Serial, sizeof record.Serial, code_page)};
}

// The record of an identity whose strings are printable ASCII (checked before).
IdRecord ToRecord(const Identity& id) {
  // Zeroed first, so the bytes behind a shorter string act as its terminator. The lengths are not
  // checked here: ParseWrite has limited the product, and Write has put the serial through
  // SerialProblem.
  IdRecord record{};
  record.Vid = id.vid;
  record.Pid = id.pid;
  std::memcpy(record.Product, id.product.data(), id.product.size());
  std::memcpy(record.Serial, id.serial.data(), id.serial.size());
  return record;
}

// What the chip presents on the bus, from its descriptors.
Identity Presented(const rig::AdapterView& view) {
  return {view.vendor_id, view.product_id, kernel::Utf16ToUtf8(view.product),
          kernel::Utf16ToUtf8(view.serial_number)};
}

// Adapters are counted from 1 in the output, so index 0 prints as "adapter 1". The port name and
// the chip type may both be missing.
std::string Heading(size_t index, const rig::AdapterView& view) {
  std::string text = "adapter " + std::to_string(index + 1) + ", " +
                     (view.port_name.empty() ? std::string("no COM port") : view.port_name);
  if (view.chip_type) {
    text += ", chip type " + std::to_string(*view.chip_type) + " (" +
            rig::ChipTypeName(*view.chip_type) + ")";
  }
  return text + "\n";
}

// Runs `body` on an application context of the machine, where the library's calls belong.
void OnApplication(rig::Rig& rig, const std::function<void()>& body) {
  // The bodies passed in fill locals of their callers by reference, so the Join must come before
  // this function returns.
  machine::Machine& m = rig.machine();
  m.Join(m.Spawn("vxhost id", body));
}

// Both results start as success, so `read` still says success when the open was refused. That is
// why result() and call() look at `open` first: `read` alone would make a refused open look like
// an empty identity.
struct LibraryRead {
  int open = VX4810_SUCCESS;  // VX4810_Open's result
  int read = VX4810_SUCCESS;  // VX4810_Read_EEPROM's, when the port opened
  Identity identity;
  int result() const { return open != VX4810_SUCCESS ? open : read; }
  const char* call() const { return open != VX4810_SUCCESS ? "VX4810_Open" : "VX4810_Read_EEPROM"; }
};

// Opens `port` in the library, reads the identity and closes it. On an application context.
LibraryRead ReadThroughLibrary(const std::string& port, uint32_t code_page) {
  LibraryRead r;
  r.open = VX4810_Open(port.c_str());
  if (r.open != VX4810_SUCCESS) return r;
  IdRecord record{};
  r.read = VX4810_Read_EEPROM(&record);
  if (r.read == VX4810_SUCCESS) r.identity = FromRecord(record, code_page);
  // Reached after a refused read as well, so the port does not stay open when the next adapter's
  // turn comes.
  VX4810_Close();
  return r;
}

// Goes through the whole batch even after a refusal, and a single refusal makes the exit code 1. A
// difference between the library's view and the chip's adds a note but leaves the code alone.
int Read(rig::Rig& rig, const std::vector<size_t>& batch, const TextSink& out) {
  const uint32_t code_page = rig.machine().settings().ansi_code_page;
  int exit_code = 0;
  for (size_t index : batch) {
    const rig::AdapterView view = rig.View(index);
    LibraryRead r;
    OnApplication(rig, [&] { r = ReadThroughLibrary(view.port_name, code_page); });
    out.Write(Heading(index, view));
    if (r.result() == VX4810_SUCCESS) {
      out.Print("  library:   %s\n", Describe(r.identity).c_str());
    } else {
      out.Print("  library:   %s refused: %s\n", r.call(),
                DescribeLibraryResult(r.result()).c_str());
      exit_code = 1;
    }
    const Identity presented = Presented(view);
    out.Print("  presented: %s\n", Describe(presented).c_str());
    if (r.result() == VX4810_SUCCESS && r.identity != presented) {
      out.Print(
          "  (they differ: the library reads the image at 0x00 unless the word at address 0 is "
          "zero; the chip presents a valid image at 0x60 first)\n");
    }
  }
  return exit_code;
}

// One adapter's write: the library's calls, the re-plug and what the chip then presents.
struct WriteOutcome {
  LibraryRead old;             // the identity before (its open is the write's too)
  int write = VX4810_SUCCESS;  // VX4810_Write_EEPROM's result
  // Set after an accepted write and the re-plug that follows it; empty for a refused write.
  std::optional<rig::AdapterView> after;
  bool verified = false;
  // Leaves out a refused read of the old identity, because WriteOne goes on to write after one.
  int result() const { return old.open != VX4810_SUCCESS ? old.open : write; }
  const char* call() const {
    return old.open != VX4810_SUCCESS ? "VX4810_Open" : "VX4810_Write_EEPROM";
  }
};

// Whether the chip presents what was written: the product only where the image holds one.
bool Matches(const Identity& presented, const Identity& wanted, bool compact) {
  return presented.vid == wanted.vid && presented.pid == wanted.pid &&
         presented.serial == wanted.serial && (compact || presented.product == wanted.product);
}

// Uses one open of the library for both the read of the old identity and the write. The re-plug
// happens after the port is closed and after the application context has ended.
WriteOutcome WriteOne(rig::Rig& rig, size_t index, const rig::AdapterView& view,
                      const Identity& wanted) {
  const uint32_t code_page = rig.machine().settings().ansi_code_page;
  WriteOutcome o;
  OnApplication(rig, [&] {
    o.old.open = VX4810_Open(view.port_name.c_str());
    // There is nothing to close here. The write's result keeps its default of success, and
    // result() reports the open's code instead.
    if (o.old.open != VX4810_SUCCESS) return;
    IdRecord record{};
    o.old.read = VX4810_Read_EEPROM(&record);
    if (o.old.read == VX4810_SUCCESS) o.old.identity = FromRecord(record, code_page);
    const IdRecord wanted_record = ToRecord(wanted);
    o.write = VX4810_Write_EEPROM(&wanted_record);
    VX4810_Close();  // also after a refusal: the library keeps the port open then
  });
  // A refused write skips the re-plug, so `after` stays empty and `verified` false.
  if (o.result() != VX4810_SUCCESS) return o;
  // The chip presents a new identity only at its next enumeration.
  rig.Unplug(index);
  rig.Replug(index);
  o.after = rig.View(index);
  // Judged by the new descriptors and not by the library's answer, so a write that was accepted
  // but is not presented stays unverified.
  o.verified = Matches(Presented(*o.after), wanted, view.chip_type == kCompactImageChipType);
  return o;
}

// Builds one adapter's log entry. A value that does not exist becomes JSON null, which is what
// json() makes: after a refused write both "new" and "port_after" are null.
json LogRecord(rig::Rig& rig, size_t index, const rig::AdapterView& view, const Identity& wanted,
               const WriteOutcome& o) {
  const machine::Ticks since_boot = rig.machine().Now() - machine::kBootTime;
  json record = {
      {"time", UtcTimestamp()},
      {"machine_ms", since_boot / machine::kTicksPerMillisecond},
      {"adapter", index + 1},
      {"port", view.port_name},
      {"chip_type", view.chip_type ? json(*view.chip_type) : json()},
      {"old", o.old.open == VX4810_SUCCESS && o.old.read == VX4810_SUCCESS ? Json(o.old.identity)
                                                                           : json()},
      {"requested", Json(wanted)},
      {"call", o.call()},
      {"result", o.result()},
      {"meaning", LibraryResultMeaning(o.result())},
      {"new", o.after ? Json(Presented(*o.after)) : json()},
      {"port_after", o.after ? json(o.after->port_name) : json()},
      {"verified", o.verified}};
  // The key is left out when the port did not open, since the default of `read` would then be
  // logged as a successful read.
  if (o.old.open == VX4810_SUCCESS) record["old_result"] = o.old.read;
  return record;
}

// Returns 2 when a serial number is refused before the first write, 1 when an adapter was refused
// or did not verify or the log failed, and 0 otherwise.
int Write(rig::Rig& rig, const std::vector<size_t>& batch, const WriteRequest& request,
          ProductionLog* log, const TextSink& out, const TextSink& err) {
  // Every serial number first: nothing is written when one of them cannot be a serial.
  std::vector<Identity> wanted;
  for (size_t k = 0; k < batch.size(); ++k) {
    Identity id = request.identity;
    // With a start of 7 the third adapter gets 9. The sum is made in 64 bits, so a start of
    // 0xFFFFFFFF goes on to 4294967296 for the next adapter and does not wrap to 0.
    id.serial = FormatSerial(request.pattern, uint64_t{request.start} + k);
    if (std::optional<std::string> problem = SerialProblem(id.serial)) {
      err.Print(
          "vxhost id: the serial number \"%s\" of adapter %zu cannot be written: %s; "
          "nothing written\n",
          id.serial.c_str(), batch[k] + 1, problem->c_str());
      return 2;
    }
    wanted.push_back(std::move(id));
  }
  // A pattern without a number field gives the same text each time, which is acceptable for a
  // batch of one.
  if (!request.pattern.has_field && batch.size() > 1) {
    err.Print(
        "vxhost id: every adapter would get the serial number \"%s\" (give the pattern a "
        "number field, e.g. \"VX{:04}\"); nothing written\n",
        wanted[0].serial.c_str());
    return 2;
  }
  size_t verified = 0;
  for (size_t k = 0; k < batch.size(); ++k) {
    const size_t index = batch[k];
    // Taken before the write, so the heading and the log's "port" show the adapter as it was
    // before the re-plug.
    const rig::AdapterView view = rig.View(index);
    const bool compact = view.chip_type == kCompactImageChipType;
    out.Write(Heading(index, view));
    WriteOutcome o = WriteOne(rig, index, view, wanted[k]);
    if (o.old.open == VX4810_SUCCESS) {
      // The strings behind these c_str calls are temporaries that live until the end of this
      // statement; a pointer stored beforehand would dangle.
      out.Print("  old:       %s\n",
                o.old.read == VX4810_SUCCESS
                    ? Describe(o.old.identity).c_str()
                    : ("VX4810_Read_EEPROM refused: " + DescribeLibraryResult(o.old.read)).c_str());
    }
    out.Print("  write:     %s%s\n", Describe(wanted[k]).c_str(),
              compact ? " (the compact image of chip type 5 holds no product string)" : "");
    if (o.result() != VX4810_SUCCESS) {
      out.Print("  %s refused: %s\n", o.call(), DescribeLibraryResult(o.result()).c_str());
    } else {
      // `after` can be used without a test in this branch, because WriteOne sets it whenever the
      // result is success.
      out.Print("  replugged: %s, %s: %s\n", o.after->port_name.c_str(),
                Describe(Presented(*o.after)).c_str(),
                o.verified ? "verified" : "NOT VERIFIED (the chip presents another identity)");
    }
    if (o.verified) ++verified;
    std::string error;
    // Appended before the next adapter is touched, for refused writes too. A failed append ends
    // the batch, so no further chip is written without a log entry.
    if (log != nullptr && !log->Append(LogRecord(rig, index, view, wanted[k], o), error)) {
      err.Print("vxhost id: %s; the batch stops here\n", error.c_str());
      return 1;
    }
  }
  out.Print("written and verified: %zu of %zu adapters%s\n", verified, batch.size(),
            log != nullptr ? ("; log " + log->path()).c_str() : "");
  // A refused adapter is never counted as verified, so this one comparison covers refusals and
  // mismatches alike.
  return verified == batch.size() ? 0 : 1;
}

}  // namespace

// Parsing stores straight into the fields of `options`, which must therefore outlive it. The
// required write options are not marked as such here; ParseWrite reports a missing one.
CLI::App* AddIdCommand(CLI::App& app, IdOptions& options) {
  CLI::App* id = app.add_subcommand(
      "id",
      "Reads or writes adapters' USB identity (VID, PID, product, serial) through the "
      "programming library VX4810DLL, as the production line does. Works on every adapter in "
      "command-line order, or on the one on --port. The machine's options (--seed, --preempt, "
      "--state) and --adapter apply here too; default: one factory-fresh chip of type 4.");
  id->require_subcommand(1);
  id->add_option("--port", options.port, "only the adapter on this COM port")->type_name("COMn");
  id->add_subcommand("read",
                     "Shows each adapter's identity as the library reads it "
                     "(VX4810_Read_EEPROM) and as the chip presents it on the bus.");
  CLI::App* write = id->add_subcommand(
      "write",
      "Writes the identity into each adapter (VX4810_Write_EEPROM), re-plugs it and checks "
      "the identity it then presents. Serial numbers come from --serial, numbered from --start "
      "in adapter order; all of them are checked before anything is written. The library's "
      "refusals are shown with their code and meaning; the exit status is 1 when any adapter "
      "was refused or did not verify.");
  write->add_option("--vid", options.vid, "vendor ID (decimal or 0x hex)")->type_name("N");
  write->add_option("--pid", options.pid, "product ID (decimal or 0x hex)")->type_name("N");
  write
      ->add_option("--product", options.product,
                   "product string: 1 to 30 printable ASCII characters")
      ->type_name("TEXT");
  write
      ->add_option("--serial", options.serial,
                   "serial-number pattern: text with one number field, \"{}\" or \"{:0N}\" "
                   "(zero-padded to N digits), \"{{\" and \"}}\" for braces; e.g. \"VX{:04}\". "
                   "Each serial: 1 to 8 printable ASCII characters, no space or ','")
      ->type_name("PATTERN");
  write->add_option("--start", options.start, "the first adapter's number (default 1)")
      ->type_name("N");
  write
      ->add_option("--log", options.log,
                   "append one JSON line per adapter to FILE: time, machine_ms, adapter, port, "
                   "chip_type, old, requested, call, result, meaning, new, port_after, verified")
      ->type_name("FILE");
  // `read` has no such callback, so the flag's default of false selects it.
  write->parse_complete_callback([&options] { options.write = true; });
  // The empty filter makes CLI11 return the declared subcommands and not the parsed ones. This
  // also reaches `read`, whose pointer was not kept.
  for (CLI::App* sub : id->get_subcommands({})) sub->fallthrough();
  id->fallthrough();
  return id;
}

int RunIdOn(rig::Rig& rig, const IdOptions& options, const TextSink& out, const TextSink& err) {
  WriteRequest request;
  std::string error;
  // For a read the request keeps its defaults and is not looked at again.
  if (options.write && !ParseWrite(options, request, error)) {
    err.Print("vxhost id: %s (see --help)\n", error.c_str());
    return 2;
  }
  const std::vector<size_t> batch = Batch(rig, options);
  if (batch.empty()) {
    err.Print("vxhost id: no adapter on %s\n",
              options.port ? options.port->c_str() : "the machine");
    return 1;
  }
  if (!options.write) return Read(rig, batch, out);
  std::optional<ProductionLog> log;
  // Opened before the first write, so a log that cannot be opened is found while the chips are
  // still unchanged.
  if (options.log) {
    log = ProductionLog::Open(*options.log, error);
    if (!log) {
      err.Print("vxhost id: %s; nothing written\n", error.c_str());
      return 1;
    }
  }
  // A null log pointer tells Write that no log was asked for.
  return Write(rig, batch, request, log ? &*log : nullptr, out, err);
}

int RunId(const IdOptions& options, const TextSink& out, const TextSink& err) {
  WriteRequest request;
  std::string error;
  // Serves to refuse bad options before the machine boots. The result is dropped, and RunIdOn
  // parses once more because it can also be called on its own.
  if (options.write && !ParseWrite(options, request, error)) {
    err.Print("vxhost id: %s (see --help)\n", error.c_str());
    return 2;
  }
  std::vector<rig::AdapterSpec> specs;
  for (const std::string& text : options.adapters) {
    rig::AdapterSpec spec;
    if (!ParseAdapterSpec(text, spec)) {
      err.Print("vxhost id: unknown adapter \"%s\" (see --help)\n", text.c_str());
      return 2;
    }
    specs.push_back(std::move(spec));
  }
  // Without --adapter one default spec is added empty and filled in place.
  if (specs.empty()) ParseAdapterSpec("qr", specs.emplace_back());
  return RunOnBench(options.settings, options.state, err, [&](rig::Rig& rig) {
    // Plugged in command-line order, which is also the order in which Batch goes through the
    // adapters and Write numbers them.
    for (rig::AdapterSpec& spec : specs) rig.Plug(std::move(spec));
    return RunIdOn(rig, options, out, err);
  });
}

}  // namespace vx::vxhost

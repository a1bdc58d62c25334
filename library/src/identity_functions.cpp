// The identity exports: open and close of the library's port, and reads and writes of the
// identity image, on that port or on a caller's handle.
#include <windows.h>

#include "driver_requests.h"
#include "identity_image.h"
#include "module_state.h"
#include "vx4810dll/vx4810dll.h"

namespace {

// The device path buffer: "\\.\" and the port name within MAX_PATH bytes.
constexpr size_t kPathSize = 260;
constexpr size_t kPathPrefixLength = 4;
// The name used on platforms outside the NT family.
constexpr char kLegacyPortName[] = "USBCOM-1";

// The chip types the handle-taking exports serve.
bool HandleVariantServes(BYTE chip_type) {
  return chip_type == 4 || chip_type == 5 || chip_type == 8 || chip_type == 9;
}
constexpr BYTE kCompactImageChip = 5;

// The waits around the identity writes, in milliseconds.
constexpr DWORD kCompactWriteDelay = 1000;
constexpr DWORD kFirstBlockDelay = 100;
constexpr DWORD kBlockDelay = 200;

// Whether `name` is NULL or longer than the path buffer holds after the prefix.
bool UnusableName(const char* name) {
  if (name == nullptr) return true;
  size_t length = 0;
  while (length < kPathSize - kPathPrefixLength && name[length] != '\0') ++length;
  return length >= kPathSize - kPathPrefixLength;
}

// The layout probe: the word at address 0 decides where the descriptor image goes.
int ProbeLayout(HANDLE port, ModuleState& state) {
  BYTE word[2] = {};
  if (!ReadConfigurationMemory(port, 0x0000, word, sizeof word)) {
    return VX4810_ERROR_LAYOUT_PROBE;
  }
  const WORD value = WordAt(word);
  state.layout = value == kImageSignature ? kLayoutHighBank
                 : value != 0             ? kLayoutLowBank
                                          : kLayoutBlank;
  return VX4810_SUCCESS;
}

// Writes one block and waits `delay_after` ms: false when the write failed.
bool WriteBlock(HANDLE port, const BYTE* buffer, DWORD length, DWORD delay_after) {
  if (!WriteConfigurationMemory(port, buffer, length)) return false;
  Sleep(delay_after);
  return true;
}

int WriteCompact(HANDLE port, const IdRecord& record, Variant variant) {
  BYTE block[1 + kCompactSize];
  BuildCompactImage(record, variant, block);
  Sleep(kCompactWriteDelay);
  const bool written = WriteConfigurationMemory(port, block, sizeof block);
  if (variant == Variant::kModule) {
    // Sent whatever the block write's outcome.
    const BYTE flag[2] = {kCompactFlagAddress, kCompactFlag};
    WriteConfigurationMemory(port, flag, sizeof flag);
  }
  return written ? VX4810_SUCCESS : VX4810_ERROR_WRITE_FAILED;
}

int WriteDescriptor(HANDLE port, const IdRecord& record, Variant variant, ModuleState& state) {
  const int probe = ProbeLayout(port, state);
  if (probe != VX4810_SUCCESS) return probe;
  if (state.layout == kLayoutBlank) return VX4810_ERROR_BLANK_IMAGE;
  BYTE base = kBankLow;
  if (state.layout == kLayoutHighBank) {
    base = kBankHigh;
    if (variant == Variant::kHandle) {
      // The image at address 0 stops carrying the signature.
      const BYTE clear[3] = {0x00, 0x00, 0x00};
      if (!WriteConfigurationMemory(port, clear, sizeof clear)) return VX4810_ERROR_WRITE_FAILED;
    }
    Sleep(kBlockDelay);
  }
  DescriptorImage image;
  BuildDescriptorImage(record, variant, base, &image);
  Sleep(kFirstBlockDelay);
  if (!WriteBlock(port, image.header, sizeof image.header, kBlockDelay) ||
      !WriteBlock(port, image.product, sizeof image.product, kBlockDelay) ||
      !WriteBlock(port, image.serial, sizeof image.serial, kBlockDelay)) {
    return VX4810_ERROR_WRITE_FAILED;
  }
  if (variant == Variant::kModule) {
    const BYTE flag[2] = {kDescriptorFlagAddress, kDescriptorFlag};
    if (!WriteConfigurationMemory(port, flag, sizeof flag)) return VX4810_ERROR_WRITE_FAILED;
  }
  Sleep(kBlockDelay);
  return VX4810_SUCCESS;
}

// A write of the identity on `port`, which is valid. The record is copied first.
int WriteIdentity(HANDLE port, const IdRecord& caller_record, Variant variant) {
  ModuleState& state = CurrentModuleState();
  if (!RequestChipType(port, &state.chip_type)) return VX4810_ERROR_CHIP_TYPE;
  if (variant == Variant::kHandle && !HandleVariantServes(state.chip_type)) {
    return VX4810_ERROR_CHIP_NOT_SUPPORTED;
  }
  const IdRecord record = caller_record;
  if (state.chip_type == kCompactImageChip) return WriteCompact(port, record, variant);
  return WriteDescriptor(port, record, variant, state);
}

int ReadCompact(HANDLE port, IdRecord* record) {
  BYTE image[kCompactSize] = {};
  if (!ReadConfigurationMemory(port, 0x0000, image, sizeof image) ||
      WordAt(image) != kImageSignature) {
    return VX4810_ERROR_SIGNATURE;
  }
  IdRecord read{};
  read.Vid = WordAt(image + 2);
  read.Pid = WordAt(image + 4);
  TextFromUnits(image + kCompactSerialOffset, kSerialUnits, read.Serial);
  *record = read;
  return VX4810_SUCCESS;
}

int ReadDescriptor(HANDLE port, IdRecord* record, ModuleState& state) {
  const int probe = ProbeLayout(port, state);
  if (probe != VX4810_SUCCESS) return probe;
  const WORD base = state.layout == kLayoutBlank ? kBankHigh : kBankLow;
  BYTE header[kDescriptorReadSize] = {};
  BYTE product[kProductBlockSize] = {};
  BYTE serial[kSerialBlockSize] = {};
  if (!ReadConfigurationMemory(port, base, header, sizeof header) ||
      WordAt(header) != kImageSignature ||
      !ReadConfigurationMemory(port, static_cast<WORD>(base + kProductOffset), product,
                               sizeof product) ||
      !ReadConfigurationMemory(port, static_cast<WORD>(base + kSerialOffset), serial,
                               sizeof serial)) {
    return VX4810_ERROR_SIGNATURE;
  }
  IdRecord read{};
  read.Vid = WordAt(header + 2);
  read.Pid = WordAt(header + 4);
  TextFromUnits(product + 2, kProductUnits, read.Product);
  TextFromUnits(serial + 2, kSerialUnits, read.Serial);
  *record = read;
  return VX4810_SUCCESS;
}

// A read of the identity on `port`, which is valid, into `record`, which is not NULL; the record
// is filled only on success.
int ReadIdentity(HANDLE port, IdRecord* record, Variant variant) {
  ModuleState& state = CurrentModuleState();
  if (!RequestChipType(port, &state.chip_type)) return VX4810_ERROR_CHIP_TYPE;
  if (variant == Variant::kHandle && !HandleVariantServes(state.chip_type)) {
    return VX4810_ERROR_CHIP_NOT_SUPPORTED;
  }
  if (state.chip_type == kCompactImageChip) return ReadCompact(port, record);
  return ReadDescriptor(port, record, state);
}

}  // namespace

int VX4810DLL_CALL VX4810_OpenEEPROM(const char* port_name) {
  ModuleState& state = CurrentModuleState();
  state.nt = (GetVersion() & 0x80000000u) == 0 ? 1 : 0;
  if (UnusableName(port_name)) return VX4810_ERROR_OPEN_FAILED;
  char path[kPathSize];
  wsprintfA(path, "\\\\.\\%s", state.nt != 0 ? port_name : kLegacyPortName);
  if (state.port != INVALID_HANDLE_VALUE) return VX4810_ERROR_ALREADY_OPEN;
  state.port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  return state.port == INVALID_HANDLE_VALUE ? VX4810_ERROR_OPEN_FAILED : VX4810_SUCCESS;
}

int VX4810DLL_CALL VX4810_Open(const char* port_name) { return VX4810_OpenEEPROM(port_name); }

int VX4810DLL_CALL VX4810_CloseEEPROM() {
  ModuleState& state = CurrentModuleState();
  if (state.port != INVALID_HANDLE_VALUE) {
    CloseHandle(state.port);
    state.port = INVALID_HANDLE_VALUE;
  }
  return VX4810_SUCCESS;
}

int VX4810DLL_CALL VX4810_Close() { return VX4810_CloseEEPROM(); }

int VX4810DLL_CALL VX4810_Read_EEPROM(IdRecord* record) {
  const HANDLE port = CurrentModuleState().port;
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_NO_PORT;
  if (record == nullptr) return VX4810_ERROR_SIGNATURE;
  return ReadIdentity(port, record, Variant::kModule);
}

int VX4810DLL_CALL VX4810_Read_EEPROM_H(HANDLE port, IdRecord* record) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_NO_PORT;
  if (record == nullptr) return VX4810_ERROR_SIGNATURE;
  return ReadIdentity(port, record, Variant::kHandle);
}

int VX4810DLL_CALL VX4810_Write_EEPROM(const IdRecord* record) {
  const HANDLE port = CurrentModuleState().port;
  // Without a port the chip-type request cannot be made.
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_CHIP_TYPE;
  if (record == nullptr) return VX4810_ERROR_WRITE_FAILED;
  return WriteIdentity(port, *record, Variant::kModule);
}

int VX4810DLL_CALL VX4810_Write_EEPROM_H(HANDLE port, const IdRecord* record) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_NO_PORT;
  if (record == nullptr) return VX4810_ERROR_WRITE_FAILED;
  return WriteIdentity(port, *record, Variant::kHandle);
}

// Framework registry keys over the kernel's Zw routines.
#include <cstring>
#include <vector>

#include "model.h"

namespace vx::wdf {

void Key::Dispose() {
  if (zw != nullptr) ZwClose(zw);
  // Cleared so that a second call does not close the handle again.
  zw = nullptr;
}

namespace {

Key* K(WDFKEY handle, const char* call) {
  return Framework::Get(call).As<Key>(handle, Kind::kKey, call);
}

// Reads a value: type and data. STATUS_OBJECT_NAME_NOT_FOUND when absent.
NTSTATUS Read(Key* key, PCUNICODE_STRING name, ULONG* type, std::vector<uint8_t>* data) {
  ULONG needed = 0;
  // The Zw routine takes a non-const name, so it gets a copy. A null name is turned into an empty
  // one.
  UNICODE_STRING copy = name != nullptr ? *name : UNICODE_STRING{};
  NTSTATUS status =
      ZwQueryValueKey(key->zw, &copy, KeyValuePartialInformation, nullptr, 0, &needed);
  // This first call has no buffer and only asks for the size, so "too small" is the expected
  // answer. An unexpected success becomes an error, as no data was read.
  if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
    return NT_SUCCESS(status) ? STATUS_INTERNAL_ERROR : status;
  }
  // The needed size already includes the header, so this adds slack. A REG_DWORD needs 12 + 4 = 16
  // bytes and gets 32. If the value grows beyond the slack before the second call, that call's
  // failure is returned.
  std::vector<uint8_t> buffer(needed + sizeof(KEY_VALUE_PARTIAL_INFORMATION));
  status = ZwQueryValueKey(key->zw, &copy, KeyValuePartialInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &needed);
  if (!NT_SUCCESS(status)) return status;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
  *type = info->Type;
  // Takes DataLength bytes, not the rest of the larger buffer.
  data->assign(info->Data, info->Data + info->DataLength);
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfRegistryQueryULong(WDFKEY Key, PCUNICODE_STRING ValueName, PULONG Value) {
  auto* k = vx::wdf::K(Key, "WdfRegistryQueryULong");
  if (Value == nullptr) return STATUS_INVALID_PARAMETER;
  ULONG type = 0;
  std::vector<uint8_t> data;
  NTSTATUS status = vx::wdf::Read(k, ValueName, &type, &data);
  if (!NT_SUCCESS(status)) return status;
  // Both type and size must match, as the registry does not force a REG_DWORD to hold four bytes.
  if (type != REG_DWORD || data.size() != sizeof(ULONG)) return STATUS_OBJECT_TYPE_MISMATCH;
  std::memcpy(Value, data.data(), sizeof(ULONG));
  return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY Key, PCUNICODE_STRING ValueName,
                                       PUSHORT ValueByteLength, PUNICODE_STRING Value) {
  auto* k = vx::wdf::K(Key, "WdfRegistryQueryUnicodeString");
  ULONG type = 0;
  std::vector<uint8_t> data;
  NTSTATUS status = vx::wdf::Read(k, ValueName, &type, &data);
  if (!NT_SUCCESS(status)) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return STATUS_OBJECT_TYPE_MISMATCH;
  // An odd trailing byte is dropped, so 7 becomes 6. The loop then removes terminators: "A" stored
  // with its NUL is 4 bytes and ends as 2.
  size_t bytes = data.size() & ~size_t{1};
  while (bytes >= 2 && data[bytes - 1] == 0 && data[bytes - 2] == 0) bytes -= 2;  // drop NULs
  // Reported before the buffer is checked, so a caller can pass a null Value to learn the size,
  // then allocate and call again.
  if (ValueByteLength != nullptr) *ValueByteLength = static_cast<USHORT>(bytes);
  if (Value == nullptr) return STATUS_SUCCESS;
  // An exact fit is enough, because no terminator is written to the result.
  if (Value->Buffer == nullptr || Value->MaximumLength < bytes) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(Value->Buffer, data.data(), bytes);
  Value->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryQueryValue(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG ValueLength,
                               PVOID Value, PULONG ValueLengthQueried, PULONG ValueType) {
  auto* k = vx::wdf::K(Key, "WdfRegistryQueryValue");
  ULONG type = 0;
  std::vector<uint8_t> data;
  NTSTATUS status = vx::wdf::Read(k, ValueName, &type, &data);
  if (!NT_SUCCESS(status)) return status;
  // Length and type are set even when the data does not fit, which gives the caller the size for a
  // second call.
  if (ValueLengthQueried != nullptr) *ValueLengthQueried = static_cast<ULONG>(data.size());
  if (ValueType != nullptr) *ValueType = type;
  // A null Value ends here too, so a pure size query returns STATUS_BUFFER_OVERFLOW, unlike the
  // string query, which returns success. Nothing is copied in part.
  if (Value == nullptr || ValueLength < data.size()) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(Value, data.data(), data.size());
  return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryAssignValue(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG ValueType,
                                ULONG ValueLength, PVOID Value) {
  auto* k = vx::wdf::K(Key, "WdfRegistryAssignValue");
  if (ValueName == nullptr) return STATUS_INVALID_PARAMETER;
  UNICODE_STRING copy = *ValueName;
  return ZwSetValueKey(k->zw, &copy, 0, ValueType, Value, ValueLength);
}

NTSTATUS WdfRegistryAssignULong(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG Value) {
  return WdfRegistryAssignValue(Key, ValueName, REG_DWORD, sizeof(Value), &Value);
}

NTSTATUS WdfRegistryAssignUnicodeString(WDFKEY Key, PCUNICODE_STRING ValueName,
                                        PCUNICODE_STRING Value) {
  if (Value == nullptr) return STATUS_INVALID_PARAMETER;
  // Length is in bytes and the source need not be terminated, so the text is copied and a NUL
  // added. "ab" has Length 4 and is stored as 3 characters, 6 bytes.
  std::vector<WCHAR> text(Value->Buffer, Value->Buffer + Value->Length / sizeof(WCHAR));
  text.push_back(0);
  return WdfRegistryAssignValue(Key, ValueName, REG_SZ,
                                static_cast<ULONG>(text.size() * sizeof(WCHAR)), text.data());
}

HANDLE WdfRegistryWdmGetHandle(WDFKEY Key) {
  // The handle still belongs to the key object and is closed in Key::Dispose, so the caller must
  // not close it.
  return vx::wdf::K(Key, "WdfRegistryWdmGetHandle")->zw;
}

void WdfRegistryClose(WDFKEY Key) {
  auto& fx = Framework::Get("WdfRegistryClose");
  fx.Delete(vx::wdf::K(Key, "WdfRegistryClose"));
}

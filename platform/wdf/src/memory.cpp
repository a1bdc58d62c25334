// Framework memory and string objects.
#include <cstring>

#include "kernel/text.h"
#include "model.h"

namespace vx::wdf {

// Implements memory and string handles, whose data lives in a pool block, a caller's buffer or a
// text copy inside the object. The create calls build the object, register it with the driver as
// default parent and hand out the handle only when registration succeeds. Later calls turn the
// handle back into the object through As, which bug checks on a stale handle or one of another
// kind. This destructor frees the buffer only when the object owns it, so it serves deletion and
// failed registration alike.
Memory::~Memory() {
  if (owns && buffer != nullptr) ExFreePoolWithTag(buffer, tag);
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES Attributes, POOL_TYPE PoolType, ULONG PoolTag,
                         size_t BufferSize, WDFMEMORY* Memory, PVOID* Buffer) {
  auto& fx = Framework::Get("WdfMemoryCreate");
  if (Memory == nullptr) return STATUS_INVALID_PARAMETER;
  *Memory = nullptr;
  if (BufferSize == 0) return STATUS_INVALID_PARAMETER;
  // The caller's tag wins, then the driver's configured pool tag, then the built-in one. The
  // result is stored in the object because the destructor frees the block with the same tag.
  ULONG tag = PoolTag != 0 ? PoolTag
              : (fx.driver != nullptr && fx.driver->config.DriverPoolTag != 0)
                  ? fx.driver->config.DriverPoolTag
                  : ::PoolTag("FxDr");
  PVOID block = ExAllocatePoolWithTag(PoolType, BufferSize, tag);
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto memory = std::make_shared<vx::wdf::Memory>();
  vx::wdf::Memory* m = memory.get();
  m->buffer = block;
  m->size = BufferSize;
  m->owns = true;
  m->tag = tag;
  // Register takes over the only reference. If it fails, the object is destroyed and its
  // destructor frees the block, so the early return below leaks nothing. Without a driver, and
  // with no parent in the attributes, the object has no parent.
  NTSTATUS status = fx.Register(std::move(memory), Attributes, fx.driver);
  if (!NT_SUCCESS(status)) return status;
  *Memory = reinterpret_cast<WDFMEMORY>(m->handle);
  if (Buffer != nullptr) *Buffer = block;
  return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES Attributes, PVOID Buffer,
                                     size_t BufferSize, WDFMEMORY* Memory) {
  auto& fx = Framework::Get("WdfMemoryCreatePreallocated");
  if (Memory == nullptr) return STATUS_INVALID_PARAMETER;
  *Memory = nullptr;
  if (Buffer == nullptr || BufferSize == 0) return STATUS_INVALID_PARAMETER;
  auto memory = std::make_shared<vx::wdf::Memory>();
  vx::wdf::Memory* m = memory.get();
  m->buffer = Buffer;
  m->size = BufferSize;
  // `owns` stays false, so deleting the object leaves the buffer to the caller, who must keep it
  // valid for as long as the handle is used.
  NTSTATUS status = fx.Register(std::move(memory), Attributes, fx.driver);
  if (!NT_SUCCESS(status)) return status;
  *Memory = reinterpret_cast<WDFMEMORY>(m->handle);
  return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY Memory, size_t* BufferSize) {
  auto& fx = Framework::Get("WdfMemoryGetBuffer");
  auto* m = fx.As<vx::wdf::Memory>(Memory, vx::wdf::Kind::kMemory, "WdfMemoryGetBuffer");
  if (BufferSize != nullptr) *BufferSize = m->size;
  return m->buffer;
}

NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY DestinationMemory, size_t DestinationOffset,
                                 PVOID Buffer, size_t NumBytesToCopyFrom) {
  auto& fx = Framework::Get("WdfMemoryCopyFromBuffer");
  auto* m =
      fx.As<vx::wdf::Memory>(DestinationMemory, vx::wdf::Kind::kMemory, "WdfMemoryCopyFromBuffer");
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With size 16 and offset 12, 4 bytes fit and 8 are refused; offset 16 is
  // accepted only with 0 bytes.
  if (DestinationOffset > m->size || NumBytesToCopyFrom > m->size - DestinationOffset) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(static_cast<uint8_t*>(m->buffer) + DestinationOffset, Buffer, NumBytesToCopyFrom);
  return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY SourceMemory, size_t SourceOffset, PVOID Buffer,
                               size_t NumBytesToCopyTo) {
  auto& fx = Framework::Get("WdfMemoryCopyToBuffer");
  auto* m = fx.As<vx::wdf::Memory>(SourceMemory, vx::wdf::Kind::kMemory, "WdfMemoryCopyToBuffer");
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // The same two-step test, applied to the source range. The size of the destination is not known
  // here, so the caller must provide NumBytesToCopyTo bytes.
  if (SourceOffset > m->size || NumBytesToCopyTo > m->size - SourceOffset) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, static_cast<uint8_t*>(m->buffer) + SourceOffset, NumBytesToCopyTo);
  return STATUS_SUCCESS;
}

NTSTATUS WdfStringCreate(PCUNICODE_STRING UnicodeString, PWDF_OBJECT_ATTRIBUTES StringAttributes,
                         WDFSTRING* String) {
  auto& fx = Framework::Get("WdfStringCreate");
  if (String == nullptr) return STATUS_INVALID_PARAMETER;
  *String = nullptr;
  auto string = std::make_shared<vx::wdf::StringObject>();
  vx::wdf::StringObject* s = string.get();
  // A null source is not an error: the object is created with empty text.
  if (UnicodeString != nullptr) s->text = vx::kernel::ToU16(UnicodeString);
  NTSTATUS status = fx.Register(std::move(string), StringAttributes, fx.driver);
  if (!NT_SUCCESS(status)) return status;
  *String = reinterpret_cast<WDFSTRING>(s->handle);
  return STATUS_SUCCESS;
}

void WdfStringGetUnicodeString(WDFSTRING String, PUNICODE_STRING UnicodeString) {
  auto& fx = Framework::Get("WdfStringGetUnicodeString");
  auto* s =
      fx.As<vx::wdf::StringObject>(String, vx::wdf::Kind::kString, "WdfStringGetUnicodeString");
  if (UnicodeString == nullptr) return;
  // Lengths are in bytes without a terminator, so three characters give 6. The buffer points into
  // the object's own text and is valid only while the string object lives.
  UnicodeString->Length = static_cast<USHORT>(s->text.size() * sizeof(WCHAR));
  UnicodeString->MaximumLength = UnicodeString->Length;
  UnicodeString->Buffer = s->text.empty() ? nullptr : s->text.data();
}

// The I/O manager's user-mode file service: opens, requests, cancellation and close.
#include "io/user_io.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "device_stacks.h"
#include "io/host.h"
#include "io/io.h"
#include "kernel/object_namespace.h"
#include "kernel/registry_hive.h"

namespace vx::io {

namespace {

// What Windows gives a device object created without a descriptor of its own.
constexpr char16_t kDefaultDeviceSddl[] =
    u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGX;;;WD)(A;;GRGX;;;RC)";

// One request in flight. The IRP's SystemBuffer points into system_buffer, so that vector must not
// be resized once Issue has been called. The file's pending list keeps the object alive until the
// completion removes it.
struct Pending {
  PIRP irp = nullptr;
  machine::ContextId issuer = machine::kNoContext;
  std::vector<uint8_t> system_buffer;
  void* copy_back_to = nullptr;  // buffered output: the caller's buffer
  uint32_t copy_back_max = 0;
  UserDone done;
  // Set once SendIrp has returned. A completion that finds it false is running inside the dispatch
  // call, which is how a request finished on the spot is told from one finished later.
  bool dispatch_returned = false;
  int32_t final_status = STATUS_PENDING;
};

// Per-machine bookkeeping: descriptors by device, open files by stack.
struct FileService {
  explicit FileService(machine::Machine&) {}
  // Counts successful opens, keyed by the bottom device, until their close is done. An entry is
  // erased when it reaches zero.
  std::map<PDEVICE_OBJECT, int> open_by_pdo;
};

FileService& Service() { return machine::Machine::Require("I/O manager").Component<FileService>(); }

// Upper-cases first, so the spelling of the name does not matter. The trailing backslash means
// that "\Device" itself does not qualify.
bool StartsWithDevice(const std::u16string& name) {
  std::u16string upper = kernel::UpcaseName(name);
  return upper.rfind(u"\\DEVICE\\", 0) == 0;
}

}  // namespace

// State of one open handle, shared by the caller and by the completions of its requests. It moves
// from open to closed, then cleanup_done, then close_sent. IRP_MJ_CLOSE waits until clean-up is
// over and `pending` is empty, since the requests still refer to `file`. Copying is disabled
// because the object owns `file`, whose name points into file_name.
class UserFile {
 public:
  UserFile() = default;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  // The file object goes with the file: after a failed open, or when a handle the application
  // never closed goes with the application (the machine's end). A close frees it earlier.
  ~UserFile() { delete file; }

  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;  // the device the name reached
  PDEVICE_OBJECT pdo = nullptr;     // bottom of its stack
  bool read_access = false;
  bool write_access = false;
  bool closed = false;        // the handle is closed: no new requests
  bool cleanup_done = false;  // IRP_MJ_CLEANUP completed
  bool close_sent = false;    // IRP_MJ_CLOSE sent
  std::list<std::shared_ptr<Pending>> pending;
  std::u16string file_name;  // backing storage of file->FileName
};

namespace detail {

// Gives the same key for whichever device of a stack is passed in, which the open counts rely on.
// Null comes back as null.
PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device) {
  while (device != nullptr && device->LowerDevice != nullptr) device = device->LowerDevice;
  return device;
}

}  // namespace detail

namespace {

// Sends IRP_MJ_CLOSE, frees the file object and drops the stack's open count.
void SendClose(UserFile& f) {
  // Both CloseUserFile and a late completion can get here; the flag lets the first do the work and
  // keeps the counts from dropping twice.
  if (f.close_sent) return;
  f.close_sent = true;
  PDEVICE_OBJECT top = IoGetAttachedDevice(f.device);
  // Close and clean-up cannot fail on Windows; a packet the pool refuses is not sent.
  if (PIRP irp = BuildIrp(top, IRP_MJ_CLOSE, 0, f.file)) {
    SendIrpAndWait(top, irp);
    IoFreeIrp(irp);
  }
  f.device->ReferenceCount--;
  delete f.file;
  // Cleared so that the destructor does not delete the file object a second time.
  f.file = nullptr;
  FileService& service = Service();
  if (--service.open_by_pdo[f.pdo] == 0) {
    // Erased before the notification, so OpenFilesOnStack already answers 0 while LastFileClosed
    // runs.
    service.open_by_pdo.erase(f.pdo);
    detail::LastFileClosed(f.pdo);
  }
}

// Issues one request built by `fill` (which sets the stack location and buffers).
int32_t Issue(const UserFileRef& file, UCHAR major, std::shared_ptr<Pending> p,
              const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill) {
  machine::Machine& m = machine::Machine::Require("I/O request");
  // On this and the next early return `done` is not called; the returned status is the caller's
  // sole answer.
  if (file == nullptr || file->closed) return STATUS_INVALID_HANDLE;
  PDEVICE_OBJECT top = IoGetAttachedDevice(file->device);
  PIRP irp = BuildIrp(top, major, 0, file->file);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = file->file;
  irp->AssociatedIrp.SystemBuffer = p->system_buffer.empty() ? nullptr : p->system_buffer.data();
  fill(irp, IoGetNextIrpStackLocation(irp));
  p->irp = irp;
  p->issuer = m.CurrentContext();
  // Listed before sending, because the driver may complete the request inside SendIrp and the
  // completion takes it off this list.
  file->pending.push_back(p);
  UserFileRef keep = file;
  std::weak_ptr<Pending> weak = p;
  // `keep` holds the file until the driver is finished, even if the caller drops its reference.
  // The Pending is held weakly here, as the list already owns it.
  SendIrp(top, irp, [keep, weak](PIRP done_irp) {
    std::shared_ptr<Pending> q = weak.lock();
    UserCompletion c;
    c.status = done_irp->IoStatus.Status;
    c.information = done_irp->IoStatus.Information;
    c.pending_returned = (q && q->dispatch_returned) || done_irp->PendingReturned;
    if (q && q->copy_back_to != nullptr && !NT_ERROR(c.status)) {
      // The driver's byte count is capped by the caller's length and by the buffer. Warnings are
      // not NT_ERROR, so partial data returned with STATUS_BUFFER_OVERFLOW still reaches the
      // caller.
      size_t n = std::min<size_t>({c.information, q->copy_back_max, q->system_buffer.size()});
      if (n > 0) std::memcpy(q->copy_back_to, q->system_buffer.data(), n);
    }
    IoFreeIrp(done_irp);
    if (q) q->final_status = c.status;
    // Moved out before the request leaves the list, which may destroy the Pending. The callback
    // then runs with the list up to date and may issue a new request.
    UserDone done = q ? std::move(q->done) : UserDone();
    keep->pending.remove(q);
    if (done) done(c);
    if (keep->cleanup_done && keep->pending.empty() && !keep->close_sent) {
      machine::Machine& mm = machine::Machine::Require("I/O completion");
      // SendClose waits for an IRP of its own, so it gets its own context instead of blocking
      // inside this completion.
      mm.Spawn("io close", [keep] { SendClose(*keep); });
    }
  });
  p->dispatch_returned = true;
  // STATUS_PENDING if the request is still open. If it completed inside SendIrp, this is its final
  // status and `done` has already run.
  return p->final_status;
}

}  // namespace

int32_t OpenUserFile(std::u16string_view nt_path, uint32_t desired_access, CallerIdentity who,
                     UserFileRef* out) {
  machine::Machine& m = machine::Machine::Require("OpenUserFile");
  *out = nullptr;
  auto& names = m.Component<kernel::ObjectNamespace>();
  // The longest prefix of the path that reaches a device; the rest is the file name.
  std::u16string path(nt_path);
  std::u16string rest;
  PDEVICE_OBJECT device = nullptr;
  while (!path.empty()) {
    std::u16string resolved;
    void* object = names.Lookup(path, &resolved);
    if (object != nullptr) {
      if (!StartsWithDevice(resolved)) return STATUS_OBJECT_TYPE_MISMATCH;
      device = static_cast<PDEVICE_OBJECT>(object);
      break;
    }
    size_t cut = path.find_last_of(u'\\');
    if (cut == std::u16string::npos || cut == 0) break;
    // If "\Device\X\a\b" is unknown but "\Device\X" is a device, two rounds leave `rest` as
    // "\a\b".
    rest = path.substr(cut) + rest;
    path.resize(cut);
  }
  if (device == nullptr) {
    // When no prefix reaches a device, a second backslash in `rest` means that more than the last
    // component was missing: "\A\B" gives the path status, "\B" the name status.
    return rest.find(u'\\', 1) != std::u16string::npos && !rest.empty()
               ? STATUS_OBJECT_PATH_NOT_FOUND
               : STATUS_OBJECT_NAME_NOT_FOUND;
  }
  PDEVICE_OBJECT pdo = detail::BottomOfStack(device);
  if (!detail::StackAcceptsOpens(pdo)) return STATUS_NO_SUCH_DEVICE;
  std::u16string sddl = DeviceSddl(device);
  if (sddl.empty()) sddl = kDefaultDeviceSddl;
  std::optional<SecurityDescriptor> sd = ParseSddl(sddl);
  uint32_t granted = 0;
  // A descriptor that cannot be parsed refuses the open. SYNCHRONIZE is added to the request, so a
  // DACL that grants a caller nothing but 0x1 does not let it open for reading.
  if (!sd || !AccessCheck(*sd, who, desired_access | 0x00100000 /* SYNCHRONIZE */, &granted)) {
    return STATUS_ACCESS_DENIED;
  }
  // The count falls after IRP_MJ_CLOSE, not when the handle closes, so a closed file with requests
  // outstanding still holds an exclusive device.
  if ((device->Flags & DO_EXCLUSIVE) != 0 && device->ReferenceCount != 0) {
    return STATUS_ACCESS_DENIED;
  }
  auto f = std::make_shared<UserFile>();
  f->device = device;
  f->pdo = pdo;
  // Taken from the granted mask, not the requested one, so generic and maximum requests end up
  // with the concrete rights that later reads and writes are checked against.
  f->read_access = (granted & kFileReadData) != 0;
  f->write_access = (granted & kFileWriteData) != 0;
  f->file_name = rest;
  f->file = new FILE_OBJECT{};
  f->file->DeviceObject = device;
  f->file->ReadAccess = f->read_access;
  f->file->WriteAccess = f->write_access;
  f->file->FileName.Buffer = f->file_name.empty() ? nullptr : f->file_name.data();
  f->file->FileName.Length = static_cast<USHORT>(f->file_name.size() * sizeof(char16_t));
  f->file->FileName.MaximumLength = f->file->FileName.Length;
  // The open counts while IRP_MJ_CREATE is in the driver, so that a second open is refused.
  device->ReferenceCount++;
  PDEVICE_OBJECT top = IoGetAttachedDevice(device);
  PIRP irp = BuildIrp(top, IRP_MJ_CREATE, 0, f->file);
  if (irp == nullptr) {
    device->ReferenceCount--;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = f->file;
  PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
  // The top eight bits of Options carry the create disposition, and FILE_OPEN is 1.
  s->Parameters.Create.Options = 1u << 24;  // FILE_OPEN
  s->Parameters.Create.ShareAccess = 0;
  NTSTATUS status = SendIrpAndWait(top, irp);
  IoFreeIrp(irp);
  // A failed create gets no clean-up or close IRP. Undoing the reference is enough: the stack
  // count is raised further down, and `f` frees the file object.
  if (!NT_SUCCESS(status)) {
    device->ReferenceCount--;
    return status;
  }
  Service().open_by_pdo[pdo]++;
  *out = std::move(f);
  return STATUS_SUCCESS;
}

int32_t UserRead(const UserFileRef& file, void* buffer, uint32_t length, uint64_t offset,
                 UserDone done) {
  // A null or closed file passes this test on purpose, so that Issue can answer
  // STATUS_INVALID_HANDLE.
  if (file != nullptr && !file->closed && !file->read_access) return STATUS_ACCESS_DENIED;
  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  bool buffered = file != nullptr && (file->device->Flags & DO_BUFFERED_IO) != 0;
  // Buffered reads land in system_buffer and are copied out on completion; otherwise the driver
  // gets the caller's pointer. Either way `buffer` must stay valid until the request completes.
  if (buffered) {
    p->system_buffer.resize(length);
    p->copy_back_to = buffer;
    p->copy_back_max = length;
  }
  return Issue(file, IRP_MJ_READ, p, [&](PIRP irp, PIO_STACK_LOCATION s) {
    if (!buffered) irp->UserBuffer = buffer;
    s->Parameters.Read.Length = length;
    s->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(offset);
  });
}

int32_t UserWrite(const UserFileRef& file, const void* buffer, uint32_t length, uint64_t offset,
                  UserDone done) {
  if (file != nullptr && !file->closed && !file->write_access) return STATUS_ACCESS_DENIED;
  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  bool buffered = file != nullptr && (file->device->Flags & DO_BUFFERED_IO) != 0;
  if (buffered && length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The data is copied now, so with buffered I/O the caller may reuse its buffer as soon as the
    // call returns. Without it the driver works on the caller's memory until completion.
    p->system_buffer.assign(bytes, bytes + length);
  }
  return Issue(file, IRP_MJ_WRITE, p, [&](PIRP irp, PIO_STACK_LOCATION s) {
    if (!buffered) irp->UserBuffer = const_cast<void*>(buffer);
    s->Parameters.Write.Length = length;
    s->Parameters.Write.ByteOffset.QuadPart = static_cast<LONGLONG>(offset);
  });
}

int32_t UserFlush(const UserFileRef& file, UserDone done) {
  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  return Issue(file, IRP_MJ_FLUSH_BUFFERS, p, [](PIRP, PIO_STACK_LOCATION) {});
}

int32_t UserDeviceControl(const UserFileRef& file, uint32_t code, const void* input,
                          uint32_t input_length, void* output, uint32_t output_length,
                          UserDone done) {
  if (file != nullptr && !file->closed) {
    // Bits 14 and 15 of a control code name the access it needs: 0x0022C004 gives 3, so the handle
    // must have both read and write access.
    uint32_t access = (code >> 14) & 3;
    if (((access & FILE_READ_ACCESS) && !file->read_access) ||
        ((access & FILE_WRITE_ACCESS) && !file->write_access)) {
      return STATUS_ACCESS_DENIED;
    }
  }
  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  uint32_t method = METHOD_FROM_CTL_CODE(code);
  if (method == METHOD_BUFFERED) {
    // One buffer serves both directions and takes the larger size. With 4 bytes in and 16 out it
    // has 16 bytes, the first 4 being the input and the rest zero.
    p->system_buffer.assign(std::max(input_length, output_length), 0);
    if (input_length > 0) std::memcpy(p->system_buffer.data(), input, input_length);
    p->copy_back_to = output;
    p->copy_back_max = output_length;
  } else if (method != METHOD_NEITHER && input_length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(input);
    // The direct methods copy the input, while the output pointer goes to the driver as it is.
    p->system_buffer.assign(bytes, bytes + input_length);
  }
  return Issue(file, IRP_MJ_DEVICE_CONTROL, p, [&](PIRP irp, PIO_STACK_LOCATION s) {
    s->Parameters.DeviceIoControl.IoControlCode = code;
    s->Parameters.DeviceIoControl.InputBufferLength = input_length;
    s->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    if (method == METHOD_NEITHER) {
      s->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
      irp->UserBuffer = output;
    } else if (method != METHOD_BUFFERED) {
      irp->UserBuffer = output;
    }
  });
}

// kNoContext selects the requests of all issuers. The result counts requests asked to cancel,
// which may still complete later or with another status.
size_t CancelUserRequests(const UserFileRef& file, machine::ContextId issuer) {
  if (file == nullptr) return 0;
  // Copy first: a cancel routine may complete the request and shrink the list.
  std::vector<std::shared_ptr<Pending>> targets;
  for (const auto& p : file->pending) {
    if (issuer == machine::kNoContext || p->issuer == issuer) targets.push_back(p);
  }
  size_t asked = 0;
  for (const auto& p : targets) {
    // An earlier cancel in this loop may have completed this request too, and its IRP would then
    // already be freed.
    if (std::find(file->pending.begin(), file->pending.end(), p) == file->pending.end()) continue;
    IoCancelIrp(p->irp);
    ++asked;
  }
  return asked;
}

void CloseUserFile(const UserFileRef& file) {
  if (file == nullptr || file->closed) return;
  // Set before the clean-up IRP goes out, so that no new request can join while the driver is
  // ending the old ones.
  file->closed = true;
  PDEVICE_OBJECT top = IoGetAttachedDevice(file->device);
  if (PIRP irp = BuildIrp(top, IRP_MJ_CLEANUP, 0, file->file)) {
    irp->RequestorMode = UserMode;
    SendIrpAndWait(top, irp);
    IoFreeIrp(irp);
  }
  // A request that completes during clean-up sees this still false and leaves the close to the
  // next line. If some outlast clean-up, the completion of the last one starts it.
  file->cleanup_done = true;
  if (file->pending.empty()) SendClose(*file);
}

size_t PendingUserRequests(const UserFileRef& file) {
  return file == nullptr ? 0 : file->pending.size();
}

int OpenFilesOnStack(void* device_object) {
  PDEVICE_OBJECT pdo = detail::BottomOfStack(static_cast<PDEVICE_OBJECT>(device_object));
  auto& map = Service().open_by_pdo;
  // Uses find because operator[] would add a zero entry for a stack without open files.
  auto it = map.find(pdo);
  return it == map.end() ? 0 : it->second;
}

}  // namespace vx::io

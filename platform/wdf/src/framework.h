// The framework's object machinery, the same for every handle type: the object base (handle,
// parent and children, contexts, clean-up and destroy callbacks, execution level and
// synchronization scope), the Framework component, one per machine (handle table, lifetime and
// deletion, verifier stops, running work at a level), and the device lock held around
// synchronized callbacks. The classes behind each handle type build on it in model.h.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "machine/machine.h"
#include "machine/verifier.h"
#include "wdf/verifier_codes.h"
#include "wdf/wdf.h"

namespace vx::wdf {

enum class Kind {
  kDriver,
  kDevice,
  kQueue,
  kRequest,
  kTimer,
  kDpc,
  kMemory,
  kString,
  kKey,
  kWmiInstance,
  kIoTarget,
  kFileObject,
  kUsbDevice,
  kUsbInterface,
  kUsbPipe,
  kWorkItem,
  kWaitLock,
};

class Device;
class Driver;

class Object {
 public:
  explicit Object(Kind kind) : kind(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Type-specific teardown while the handle is still valid (after the clean-up callback).
  virtual void Dispose() {}
  // False while the machine still refers to the object (queued work, armed timer).
  virtual bool Idle() const { return true; }

  Kind kind;
  uintptr_t handle = 0;
  Object* parent = nullptr;
  std::vector<Object*> children;
  Device* device = nullptr;  // the device the object belongs to, if any
  struct Context {
    PCWDF_OBJECT_CONTEXT_TYPE_INFO type;
    std::unique_ptr<std::max_align_t[]> storage;
  };
  std::vector<Context> contexts;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  PFN_WDF_OBJECT_CONTEXT_DESTROY destroy = nullptr;
  WDF_EXECUTION_LEVEL level = WdfExecutionLevelInheritFromParent;
  WDF_SYNCHRONIZATION_SCOPE scope = WdfSynchronizationScopeInheritFromParent;
  bool deleting = false;
  bool framework_owned = false;  // not deletable with WdfObjectDelete
};

class Framework {
 public:
  explicit Framework(machine::Machine& machine);
  static Framework& Get(const char* call);

  machine::Machine& machine;
  Driver* driver = nullptr;

  // Registers a new object: handle, parent link, attributes (context, callbacks, levels).
  // Returns the object's status (contexts can fail only on bad attributes).
  NTSTATUS Register(std::shared_ptr<Object> object, PWDF_OBJECT_ATTRIBUTES attributes,
                    Object* default_parent);
  // The object behind a handle, or a WDF_VIOLATION bug check.
  Object* Lookup(WDFOBJECT handle, const char* call);
  // The parent named in the attributes of an object that must have one; a WDF_VIOLATION bug
  // check when there is none.
  Object* RequiredParent(PWDF_OBJECT_ATTRIBUTES attributes, const char* call);
  template <class T>
  T* As(WDFOBJECT handle, Kind kind, const char* call) {
    Object* object = Lookup(handle, call);
    if (object->kind != kind) Violation(call, kWdfHandleOfWrongType, handle);
    return static_cast<T*>(object);
  }
  std::shared_ptr<Object> Keep(Object* object);
  // Why a handle is stale (kWdf... code), or 0 when it is live or was never a handle.
  uint64_t StaleReason(WDFOBJECT handle) const;
  // Deletes the object and its children: clean-up callbacks (parent first), teardown, handles
  // become stale, memory goes when nothing keeps it.
  void Delete(Object* object);
  // Marks a completed request's handle so that later use is reported as such.
  void Retire(Object* object, uint64_t reason);

  [[noreturn]] void Violation(const char* call, uint64_t code, const void* what, uint64_t p3 = 0);
  // The effective execution level and synchronization scope of an object.
  WDF_EXECUTION_LEVEL LevelOf(const Object* object) const;
  WDF_SYNCHRONIZATION_SCOPE ScopeOf(const Object* object) const;

  // Runs `work` at PASSIVE_LEVEL: at once when the caller is passive, else on a new context.
  void AtPassive(const char* name, std::function<void()> work);
  // Runs `work` at DISPATCH_LEVEL on a processor (allowed from timer fire and bus completions).
  void RunAtDispatch(const char* name, std::function<void()> work);
  // Runs `work` on a new passive context (allowed from timer fire and bus completions).
  void SpawnLater(const char* name, std::function<void()> work);

 private:
  void DisposeTree(Object* object);
  void ReleaseTree(Object* object);

  uintptr_t base_;
  uint64_t next_ = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> live_;
  std::unordered_map<uintptr_t, uint64_t> stale_;  // handle -> reason code
  struct WorkSlot {
    machine::DispatchWork work;
    std::function<void()> body;
  };
  std::vector<std::unique_ptr<WorkSlot>> works_;
  std::vector<std::shared_ptr<Object>> graveyard_;  // deleted, still referenced by the machine
};

// True when the caller may wait (PASSIVE_LEVEL, not inside dispatch work).
inline bool CanWait(Framework& fx) {
  return fx.machine.CurrentIrql() == machine::kPassiveLevel && !fx.machine.AtDispatchWork();
}

template <class T>
inline WDFOBJECT HandleOf(const T* object) {
  return reinterpret_cast<WDFOBJECT>(object->handle);
}

// Holds the device's framework lock for callbacks of the device synchronization scope.
class CallbackScope {
 public:
  CallbackScope(Device* device, bool synchronized);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  Device* device_;
  bool locked_ = false;
};

}  // namespace vx::wdf

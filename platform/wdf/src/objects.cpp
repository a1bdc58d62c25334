// Framework objects: handle table, contexts, parent and child lifetime, deletion.
#include <algorithm>
#include <cstring>

#include "model.h"

namespace vx::wdf {
namespace {

// Owns every framework object through a table from handle to shared pointer, while parent and
// child links are raw pointers. Register enters an object, Lookup resolves its handle or bug
// checks, and Retire takes it out in two passes: DisposeTree runs clean-up while the handles still
// resolve, then ReleaseTree makes them stale and runs the destroy callbacks. Objects the machine
// still refers to wait in the graveyard until they are idle. Work is started at a chosen level
// through reusable slots, and effective level and scope are found by walking up the parents.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::unique_ptr<std::max_align_t[]> ZeroedContext(size_t words) {
  // An array of max_align_t makes the block suitably aligned for ordinary context structures.
  auto storage = std::make_unique<std::max_align_t[]>(words);
  std::memset(static_cast<void*>(storage.get()), 0, words * sizeof(std::max_align_t));
  return storage;
}

Framework::Framework(machine::Machine& m) : machine(m) {
  // Kernel-looking, seed-dependent, 16-byte aligned.
  base_ = 0xFFFF800000000000ull | (Mix(m.settings().seed) & 0x00007FFFF0000000ull);
}

Framework& Framework::Get(const char* call) {
  return machine::Machine::Require(call).Component<Framework>();
}

void Framework::Violation(const char* call, uint64_t code, const void* what, uint64_t p3) {
  machine.BugCheck(machine::bugcheck::kWdfViolation, call, code, reinterpret_cast<uintptr_t>(what),
                   p3);
}

NTSTATUS Framework::Register(std::shared_ptr<Object> object, PWDF_OBJECT_ATTRIBUTES attributes,
                             Object* default_parent) {
  Object* parent = default_parent;
  if (attributes != nullptr) {
    // A parent named in the attributes replaces the default one; a stale or unknown handle there
    // ends in a bug check, not an error status.
    if (attributes->ParentObject != nullptr) parent = Lookup(attributes->ParentObject, "create");
    object->cleanup = attributes->EvtCleanupCallback;
    object->destroy = attributes->EvtDestroyCallback;
    if (attributes->ExecutionLevel != WdfExecutionLevelInvalid) {
      object->level = attributes->ExecutionLevel;
    }
    if (attributes->SynchronizationScope != WdfSynchronizationScopeInvalid) {
      object->scope = attributes->SynchronizationScope;
    }
    if (attributes->ContextTypeInfo != nullptr) {
      // A context type is identified by pointer, and UniqueType gives one pointer for all copies
      // of its type information. The lookup in WdfObjectGetTypedContextWorker normalizes in the
      // same way.
      PCWDF_OBJECT_CONTEXT_TYPE_INFO type = attributes->ContextTypeInfo->UniqueType != nullptr
                                                ? attributes->ContextTypeInfo->UniqueType
                                                : attributes->ContextTypeInfo;
      size_t bytes = std::max(type->ContextSize, attributes->ContextSizeOverride);
      // Rounds up to whole words: with a 16-byte max_align_t, 20 bytes give 35 / 16 = 2 words. One
      // more is allocated below, so even a context of size 0 has storage.
      size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
      object->contexts.push_back({type, ZeroedContext(words + 1)});
    }
  }
  // Tested before a handle or link exists, so a refused object simply goes away with its last
  // reference, and neither of its callbacks runs.
  if (parent != nullptr && parent->deleting) return STATUS_DELETE_PENDING;
  // The first handle is base_ + 0x10, the second base_ + 0x20. The counter never goes back, so a
  // handle is not reused and its stale entry stays unambiguous.
  object->handle = base_ + (++next_) * 0x10;
  object->parent = parent;
  if (parent != nullptr) {
    parent->children.push_back(object.get());
    // A device set before registration is kept. Otherwise a child of a device gets that device,
    // and a deeper descendant takes over its parent's.
    if (object->device == nullptr) {
      object->device =
          parent->kind == Kind::kDevice ? static_cast<Device*>(parent) : parent->device;
    }
  }
  live_[object->handle] = std::move(object);
  return STATUS_SUCCESS;
}

Object* Framework::Lookup(WDFOBJECT handle, const char* call) {
  auto key = reinterpret_cast<uintptr_t>(handle);
  auto it = live_.find(key);
  if (it != live_.end()) return it->second.get();
  auto gone = stale_.find(key);
  // A handle that was once live reports its recorded reason, any other value is reported as
  // invalid. Violation does not return, so callers need no null check.
  Violation(call, gone != stale_.end() ? gone->second : kWdfInvalidHandle, handle);
}

Object* Framework::RequiredParent(PWDF_OBJECT_ATTRIBUTES attributes, const char* call) {
  if (attributes == nullptr || attributes->ParentObject == nullptr) {
    Violation(call, kWdfBadParameter, nullptr);
  }
  return Lookup(attributes->ParentObject, call);
}

std::shared_ptr<Object> Framework::Keep(Object* object) {
  auto it = live_.find(object->handle);
  return it == live_.end() ? nullptr : it->second;
}

uint64_t Framework::StaleReason(WDFOBJECT handle) const {
  auto it = stale_.find(reinterpret_cast<uintptr_t>(handle));
  return it == stale_.end() ? 0 : it->second;
}

void Framework::Delete(Object* object) { Retire(object, kWdfObjectUsedAfterDelete); }

void Framework::Retire(Object* object, uint64_t reason) {
  // Makes a repeated deletion harmless, for instance when a clean-up callback deletes its own
  // object.
  if (object->deleting) return;
  std::shared_ptr<Object> keep = Keep(object);
  DisposeTree(object);
  // Recorded before ReleaseTree, whose emplace does not overwrite an existing entry. The object
  // itself thus keeps `reason`, while its children are marked as used after delete.
  stale_[object->handle] = reason;
  ReleaseTree(object);
}

void Framework::DisposeTree(Object* object) {
  // Set before any callback runs, so that Register refuses new children of an object that is going
  // away.
  object->deleting = true;
  if (object->cleanup != nullptr) object->cleanup(HandleOf(object));
  object->Dispose();
  // A copy, because callbacks and Dispose may change the list. Children go in reverse order of
  // creation, each after its parent's clean-up.
  std::vector<Object*> children = object->children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!(*it)->deleting) DisposeTree(*it);
  }
}

void Framework::ReleaseTree(Object* object) {
  std::vector<Object*> children = object->children;
  // Children are released before their parent, so destroy callbacks run from the leaves up, the
  // opposite of the clean-up order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) ReleaseTree(*it);
  if (object->parent != nullptr) {
    auto& siblings = object->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
  }
  auto it = live_.find(object->handle);
  if (it == live_.end()) return;
  // The reference moves to a local so the object outlives its table entry: the destroy callback
  // runs when the handle is already stale but the memory is still there.
  std::shared_ptr<Object> keep = std::move(it->second);
  live_.erase(it);
  stale_.emplace(object->handle, kWdfObjectUsedAfterDelete);
  if (object->destroy != nullptr) object->destroy(HandleOf(object));
  // The graveyard is swept on each release. An object that becomes idle later stays there until
  // another release comes by.
  graveyard_.erase(std::remove_if(graveyard_.begin(), graveyard_.end(),
                                  [](const std::shared_ptr<Object>& o) { return o->Idle(); }),
                   graveyard_.end());
  if (!keep->Idle()) graveyard_.push_back(std::move(keep));
}

void Framework::RunAtDispatch(const char* name, std::function<void()> work) {
  WorkSlot* slot = nullptr;
  for (auto& w : works_) {
    // A slot is reused only when it is neither queued nor running and holds no body; otherwise a
    // new one is added. Slots are allocated one by one, so their addresses, captured in `run`,
    // survive growth of the vector.
    if (!w->work.queued && w->work.running == 0 && !w->body) {
      slot = w.get();
      break;
    }
  }
  if (slot == nullptr) {
    works_.push_back(std::make_unique<WorkSlot>());
    slot = works_.back().get();
    slot->work.run = [slot] {
      // The body is moved out before it runs, so whatever it captured is released when this call
      // ends instead of staying in the slot until its next use.
      std::function<void()> body = std::move(slot->body);
      slot->body = nullptr;
      body();
    };
  }
  slot->work.name = name;
  slot->body = std::move(work);
  machine.QueueDispatch(slot->work);
}

void Framework::SpawnLater(const char* name, std::function<void()> work) {
  // Goes through dispatch work because that may be queued where a direct Spawn is not made; `name`
  // is captured as a pointer and must stay valid until then.
  RunAtDispatch(name, [this, name, work = std::move(work)]() mutable {
    machine.Spawn(name, std::move(work));
  });
}

WDF_EXECUTION_LEVEL Framework::LevelOf(const Object* object) const {
  for (; object != nullptr; object = object->parent) {
    // The nearest explicit setting wins: a timer that inherits, under a device set to passive, is
    // passive. If the whole chain inherits, the level is dispatch.
    if (object->level != WdfExecutionLevelInheritFromParent) return object->level;
  }
  return WdfExecutionLevelDispatch;
}

WDF_SYNCHRONIZATION_SCOPE Framework::ScopeOf(const Object* object) const {
  for (; object != nullptr; object = object->parent) {
    // The same walk as for the level, but a chain that only inherits ends with no synchronization.
    if (object->scope != WdfSynchronizationScopeInheritFromParent) return object->scope;
  }
  return WdfSynchronizationScopeNone;
}

void Framework::AtPassive(const char* name, std::function<void()> work) {
  if (machine.CurrentIrql() == machine::kPassiveLevel && !machine.AtDispatchWork()) {
    // Here the work has finished when the call returns, whereas the spawned path may run it later,
    // so callers must not rely on either.
    work();
  } else {
    machine.Spawn(name, std::move(work));
  }
}

CallbackScope::CallbackScope(Device* device, bool synchronized) : device_(device) {
  // A scope nested in one that already holds the lock takes nothing and leaves locked_ false, so
  // only the outermost scope unlocks.
  if (synchronized && device_ != nullptr && !device_->lock.HeldByCurrent()) {
    device_->lock.Lock("device lock");
    locked_ = true;
  }
}

CallbackScope::~CallbackScope() {
  if (locked_) device_->lock.Unlock();
}

}  // namespace vx::wdf

using vx::wdf::Framework;

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo) {
  auto* object =
      Framework::Get("WdfObjectGetTypedContext").Lookup(Handle, "WdfObjectGetTypedContext");
  PCWDF_OBJECT_CONTEXT_TYPE_INFO type =
      TypeInfo != nullptr && TypeInfo->UniqueType != nullptr ? TypeInfo->UniqueType : TypeInfo;
  for (auto& context : object->contexts) {
    if (context.type == type) return context.storage.get();
  }
  return nullptr;
}

NTSTATUS WdfObjectAllocateContext(WDFOBJECT Handle, PWDF_OBJECT_ATTRIBUTES ContextAttributes,
                                  PVOID* Context) {
  auto& fx = Framework::Get("WdfObjectAllocateContext");
  auto* object = fx.Lookup(Handle, "WdfObjectAllocateContext");
  if (ContextAttributes == nullptr || ContextAttributes->ContextTypeInfo == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  PCWDF_OBJECT_CONTEXT_TYPE_INFO type = ContextAttributes->ContextTypeInfo->UniqueType;
  for (auto& context : object->contexts) {
    // An object holds at most one context of a type; a second request fails and leaves the
    // existing one as it is.
    if (context.type == type) return STATUS_OBJECT_NAME_EXISTS;
  }
  size_t bytes = std::max(type->ContextSize, ContextAttributes->ContextSizeOverride);
  size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  object->contexts.push_back({type, vx::wdf::ZeroedContext(words + 1)});
  // Each context has its own heap block, so this pointer stays valid when more contexts are added
  // to the object.
  if (Context != nullptr) *Context = object->contexts.back().storage.get();
  return STATUS_SUCCESS;
}

void WdfObjectDelete(WDFOBJECT Object) {
  auto& fx = Framework::Get("WdfObjectDelete");
  auto* object = fx.Lookup(Object, "WdfObjectDelete");
  if (object->framework_owned)
    fx.Violation("WdfObjectDelete", vx::wdf::kWdfDeleteNotAllowed, Object);
  // A sent request is still listed in its target and will be touched by its completion, so it
  // cannot be deleted before that has run.
  if (object->kind == vx::wdf::Kind::kRequest && static_cast<vx::wdf::Request*>(object)->sent) {
    fx.Violation("WdfObjectDelete", vx::wdf::kWdfDeleteNotAllowed, Object);
  }
  fx.machine.SwitchPoint("WdfObjectDelete");
  fx.Delete(object);
}

void WdfObjectReferenceActual(WDFOBJECT Handle, PVOID, LONG, PCSTR) {
  // Only the handle is checked, with a bug check if it is stale or unknown. No count is kept, so
  // this does not delay a deletion.
  Framework::Get("WdfObjectReference").Lookup(Handle, "WdfObjectReference");
}

void WdfObjectDereferenceActual(WDFOBJECT Handle, PVOID, LONG, PCSTR) {
  Framework::Get("WdfObjectDereference").Lookup(Handle, "WdfObjectDereference");
}

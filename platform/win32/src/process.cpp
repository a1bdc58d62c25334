// Handles, last errors, identities and message boxes of the application side of a machine.
#include "win32/process.h"

#include "process_state.h"
#include "win32/errors.h"
#include "win32/message_box.h"

namespace vx::win32 {

namespace detail {

Process::Process(machine::Machine& machine)
    : id(machine.Component<kernel::PoolQuota>().NewProcess()), machine_(machine) {}

// The counter starts at 0x40 and moves by 4, so three inserts return 0x40, 0x44 and 0x48.
HANDLE Process::Insert(std::shared_ptr<HandleObject> object) {
  // Handle values are multiples of 4, as Windows gives them, and are never reused in a run.
  uintptr_t value = next_handle_;
  next_handle_ += 4;
  handles_[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

// Hands the table's share to the caller instead of dropping it, so the object outlives its handle
// for as long as the caller or a pending wait holds it. An unknown handle, or one removed before,
// gives null.
std::shared_ptr<HandleObject> Process::Remove(HANDLE handle) {
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end()) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(it->second);
  handles_.erase(it);
  return object;
}

Process& CurrentProcess(const char* routine) {
  machine::Machine& m = machine::Machine::Require(routine);
  Process& process = m.Component<Process>();
  m.Component<kernel::PoolQuota>().Attach(m.CurrentContext(), process.id);
  return process;
}

}  // namespace detail

void SetDefaultIdentity(io::CallerIdentity identity) {
  detail::CurrentProcess("SetDefaultIdentity").default_identity = identity;
}

void SetContextIdentity(machine::ContextId context, io::CallerIdentity identity) {
  detail::CurrentProcess("SetContextIdentity").identities[context] = identity;
}

// Goes to the component directly rather than through CurrentProcess, so asking does not attach the
// calling context to the process. A context without an entry of its own gets the default as it
// stands at the time of the call.
io::CallerIdentity CurrentIdentity() {
  machine::Machine& m = machine::Machine::Require("CurrentIdentity");
  detail::Process& p = m.Component<detail::Process>();
  auto it = p.identities.find(m.CurrentContext());
  return it != p.identities.end() ? it->second : p.default_identity;
}

size_t OpenHandleCount() { return detail::CurrentProcess("OpenHandleCount").HandleCount(); }

kernel::ProcessId ApplicationProcess() {
  return machine::Machine::Require("ApplicationProcess").Component<detail::Process>().id;
}

// The reference is to the live log: later boxes show up in it, and adding one may move the
// records, so keep no pointer to a record across a MessageBoxA call.
const std::vector<MessageBoxRecord>& MessageBoxesShown() {
  return detail::CurrentProcess("MessageBoxesShown").boxes;
}

void ScriptMessageBoxAnswer(int answer) {
  detail::CurrentProcess("ScriptMessageBoxAnswer").scripted_answers.push_back(answer);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  detail::CurrentProcess("SetMessageBoxPresenter").presenter = std::move(presenter);
}

}  // namespace vx::win32

// A context that has set no error yet reads 0, because LastError() creates a zeroed map entry on
// first use.
DWORD GetLastError() { return vx::win32::detail::CurrentProcess("GetLastError").LastError(); }

void SetLastError(DWORD error) {
  vx::win32::detail::CurrentProcess("SetLastError").LastError() = error;
}

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  vx::machine::Machine& m = vx::machine::Machine::Require("MessageBoxA");
  auto& p = m.Component<vx::win32::detail::Process>();
  vx::win32::MessageBoxRecord box;
  box.text = lpText != nullptr ? lpText : "";
  box.caption = lpCaption != nullptr ? lpCaption : "Error";
  box.type = uType;
  box.time = m.Now();
  // Scripted answers win over the presenter and are used up in the order given, one per box.
  if (!p.scripted_answers.empty()) {
    box.answer = p.scripted_answers.front();
    p.scripted_answers.pop_front();
  } else if (p.presenter) {
    box.answer = p.presenter(box);
  } else {
    // The low four bits hold the button set: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 4,
    // MB_YESNO, and answers IDYES.
    switch (uType & 0xF) {
      case MB_ABORTRETRYIGNORE:
        box.answer = IDABORT;
        break;
      case MB_YESNOCANCEL:
      case MB_YESNO:
        box.answer = IDYES;
        break;
      case MB_RETRYCANCEL:
        box.answer = IDRETRY;
        break;
      default:
        box.answer = IDOK;
        break;
    }
  }
  // Logged only once answered, so a presenter that reads the log finds the earlier boxes but not
  // its own.
  p.boxes.push_back(box);
  return box.answer;
}

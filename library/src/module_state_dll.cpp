// Process attach of the Windows DLL: the module state is the DLL's own data, fresh in every
// process that loads it.
#include "module_state.h"

namespace {

ModuleState g_module_state;

}  // namespace

ModuleState& CurrentModuleState() { return g_module_state; }

// The loader's entry point: process attach starts from the initial state (invalid port handle,
// pin shadow 0).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module_state = ModuleState{};
  return TRUE;
}

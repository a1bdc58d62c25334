// CVX4810DLL's constructors as the 32-bit Windows DLL exports them (VX4810DLL.def).
//
// A caller built with Microsoft's compiler calls a constructor with __thiscall and takes the
// object's address back from EAX (a new-expression uses it); GCC's constructors return nothing.
// These entries construct in place and return the object. The assignment operators need no such
// entry: GCC's already follow that calling convention and return the object in EAX.
#include <new>

#include "vx4810dll/vx4810dll.h"

#define VX4810DLL_THISCALL __attribute__((thiscall))

extern "C" {

// ??0CVX4810DLL@@QAE@XZ
CVX4810DLL* VX4810DLL_THISCALL VxDllConstruct(void* self) { return new (self) CVX4810DLL(); }

// ??0CVX4810DLL@@QAE@ABV0@@Z
CVX4810DLL* VX4810DLL_THISCALL VxDllConstructCopy(void* self, const CVX4810DLL* other) {
  return new (self) CVX4810DLL(*other);
}

}  // extern "C"

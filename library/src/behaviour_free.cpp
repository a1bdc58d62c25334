// The exports that carry no behaviour: the class, the function and the variable.
#include "vx4810dll/vx4810dll.h"

int nVX4810DLL = 0;

int VX4810DLL_CALL fnVX4810DLL() { return 42; }

CVX4810DLL::CVX4810DLL() = default;
CVX4810DLL::CVX4810DLL(const CVX4810DLL& other) = default;
CVX4810DLL& CVX4810DLL::operator=(const CVX4810DLL& other) = default;
CVX4810DLL& CVX4810DLL::operator=(CVX4810DLL&& other) = default;

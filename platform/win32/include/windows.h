// The whole user-mode surface under the name Windows programs include: <windows.h>.
#pragma once

#include "win32/windows.h"

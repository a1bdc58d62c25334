// The user-mode Windows surface of the stand-in, for application code.
#pragma once

#include "win32/comm.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/message_box.h"
#include "win32/strings.h"
#include "win32/synch.h"
#include "win32/types.h"

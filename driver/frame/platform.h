// The platform surfaces the driver is built on: kernel, WDM I/O and the driver framework.
#pragma once

#include <string.h>

#include "io/io.h"
#include "kernel/kernel.h"
#include "wdf/wdf.h"
#include "wdf/usb.h"

#ifndef RtlZeroMemory
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#endif
#ifndef RtlCopyMemory
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#endif

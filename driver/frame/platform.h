// The platform surfaces the driver is built on: kernel, WDM I/O and the driver framework.
#pragma once

#include "io/io.h"
#include "kernel/kernel.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"

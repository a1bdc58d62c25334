// The framework surface driver code includes.
#pragma once

#include "io/io.h"
#include "kernel/kernel.h"
#include "wdf/device.h"
#include "wdf/device_property.h"
#include "wdf/dpc.h"
#include "wdf/driver.h"
#include "wdf/io_target.h"
#include "wdf/memory.h"
#include "wdf/object.h"
#include "wdf/queue.h"
#include "wdf/registry.h"
#include "wdf/request.h"
#include "wdf/timer.h"
#include "wdf/wait_lock.h"
#include "wdf/wmi.h"
#include "wdf/work_item.h"

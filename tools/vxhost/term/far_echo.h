// The far end of a null-modem test line: an application that opens its COM port at a mode and
// writes back every byte it reads. Portable: includes only <windows.h> and standard C++.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace vxterm {

// Opens `port` at `mode` (BuildCommDCBA), calls `ready` (also when that failed), then echoes
// until `stop` is set, looking at it at least every 10 ms. 0 when it ran until stopped; 1 with
// `error` set when the port could not be opened or set up or a transfer failed.
int RunEcho(const std::string& port, const std::string& mode, const std::atomic<bool>& stop,
            const std::function<void()>& ready, std::string& error);

}  // namespace vxterm

// The result codes of VX4810DLL in words, as a production engineer reads them.
#pragma once

#include <string>

namespace vx::vxhost {

// "the port could not be opened" for 1, and so on; "an unknown result" for a code the library
// does not return.
const char* LibraryResultMeaning(int code);

// "15 (blank image: ...)".
std::string DescribeLibraryResult(int code);

}  // namespace vx::vxhost

// The application icon (resource 128): a chip with a tag, drawn in code at the sizes the window
// manager asks for.
#pragma once

#include <wx/iconbndl.h>

namespace vx::tagsmith::gui {

wxIconBundle AppIcons();
// The icon at `pixels` square (the About box shows the 32-pixel one).
wxIcon AppIcon(int pixels);

}  // namespace vx::tagsmith::gui

// The machine's message boxes shown to the user as the toolkit's native message dialogs.
#pragma once

#include <wx/window.h>

#include "win32/message_box.h"

namespace vx::tagsmith::gui {

// The toolkit's style for a box's MB_ buttons and icon (MB_OK without an icon shows none).
long MessageBoxStyle(unsigned mb_type);
// Shows the box modally over `parent` and returns the button as MessageBoxA returns it (IDOK...).
int PresentMessageBox(wxWindow* parent, const win32::MessageBoxRecord& box);

}  // namespace vx::tagsmith::gui

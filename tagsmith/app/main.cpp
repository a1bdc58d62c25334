// Celvano Tagsmith, the ID writer, as a desktop program on the simulated machine.
#include <wx/app.h>

#include "tagsmith/gui/sample_r_app.h"

wxIMPLEMENT_APP(vx::tagsmith::gui::CSample_RApp);

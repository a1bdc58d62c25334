// The window tests' main: starts the toolkit on the display the test script gives (Xvfb), runs
// the tests, and ends the toolkit.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gui_test_support.h"

namespace vx::tagsmith::gui::testing {

bool PumpUntil(const std::function<bool()>& done, int limit_s) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([until] { return std::chrono::steady_clock::now() >= until; });
}

std::string SaveScreenshot(const wxRect& rect, const std::string& name) {
  const char* dir = std::getenv("VX_SCREENS_DIR");
  if (dir == nullptr) return "";
  wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  // A window just shown is mapped and drawn by the X server a moment later.
  Pump(1000);
  wxScreenDC screen;
  wxBitmap picture(rect.width, rect.height, 24);
  {
    wxMemoryDC memory(picture);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const std::string path = std::string(dir) + "/" + name + ".png";
  return picture.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : "";
}

}  // namespace vx::tagsmith::gui::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "the toolkit did not start: no display (run through the test script)\n");
    return 1;
  }
  wxInitAllImageHandlers();
  int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}

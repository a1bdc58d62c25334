// Celvano Tagsmith, the ID writer, as a desktop program on the simulated machine. The command
// line is read before the toolkit starts, so that --help and bad arguments need no display.
#include <wx/app.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tagsmith/command_line.h"
#include "tagsmith/gui/sample_r_app.h"

int main(int argc, char** argv) {
  vx::tagsmith::HostOptions options;
  std::string message;
  if (std::optional<int> code = vx::tagsmith::ParseCommandLine(argc, argv, options, message)) {
    std::fputs(message.c_str(), *code == 0 ? stdout : stderr);
    return *code;
  }
  wxApp::SetInstance(new vx::tagsmith::gui::CSample_RApp(std::move(options)));
  return wxEntry(argc, argv);
}

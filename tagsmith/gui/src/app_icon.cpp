/*
 * Draws the application icon from shapes scaled to the requested size, so no image file is needed.
 * AppIcons asks AppIcon for each size, and AppIcon wraps the bitmap DrawIcon paints. DrawIcon
 * works on an opaque white canvas, then copies the pixels into an image and turns pure white into
 * transparency.
 */
#include "tagsmith/gui/app_icon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <algorithm>

namespace vx::tagsmith::gui {

namespace {

// A dark chip body with four pins on each side and, across its lower right corner, a yellow tag
// with its eyelet: the identity stamped into the chip.
wxBitmap DrawIcon(int n) {
  wxImage image(n, n);
  image.InitAlpha();
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) image.SetAlpha(x, y, 0);
  }
  wxBitmap canvas(n, n, 24);
  {
    // The inner block ends the DC's life before the canvas is converted, since the bitmap must not
    // stay selected in a DC while it is read.
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // For n = 32 the body is 20 wide, starts at 4, and pins are 2 thick and 4 long, so the drawing
    // starts at 0. The maximum with 1 keeps fine parts visible where the division gives 0.
    const int body = n * 5 / 8;
    const int origin = (n - body) / 2 - n / 16;
    const int pin = std::max(1, n / 16);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(170, 170, 170)));
    for (int i = 0; i < 4; ++i) {
      // Centres each pin in its quarter of the side: for n = 32 the pins start at 5, 10, 15 and
      // 20.
      int along = origin + body * (2 * i + 1) / 8 - pin / 2;
      dc.DrawRectangle(origin - 2 * pin, along, 2 * pin, pin);
      dc.DrawRectangle(origin + body, along, 2 * pin, pin);
      dc.DrawRectangle(along, origin - 2 * pin, pin, 2 * pin);
      dc.DrawRectangle(along, origin + body, pin, 2 * pin);
    }
    dc.SetBrush(wxBrush(wxColour(40, 48, 64)));
    dc.DrawRectangle(origin, origin, body, body);
    dc.SetBrush(wxBrush(wxColour(235, 235, 235)));
    dc.DrawCircle(origin + body / 5, origin + body / 5, std::max(1, n / 32));
    // Painted after the body so that it covers the corner; for n = 32 its point is at (31, 25).
    const wxPoint tag[] = {{n * 9 / 16, n * 5 / 8},
                           {n * 13 / 16, n * 5 / 8},
                           {n - 1, n * 25 / 32},
                           {n * 13 / 16, n * 15 / 16},
                           {n * 9 / 16, n * 15 / 16}};
    dc.SetPen(wxPen(wxColour(120, 90, 0), std::max(1, n / 32)));
    dc.SetBrush(wxBrush(wxColour(250, 200, 40)));
    dc.DrawPolygon(5, tag);
    dc.SetBrush(wxBrush(wxColour(40, 48, 64)));
    dc.DrawCircle(n * 13 / 16, n * 25 / 32, std::max(1, n / 20));
  }
  // Whatever stayed white around the drawing is transparent.
  wxImage drawn = canvas.ConvertToImage();
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Only exact 255, 255, 255 is cleared, so the 235 grey dot stays opaque. A shape drawn in
      // pure white would vanish.
      bool white =
          drawn.GetRed(x, y) == 255 && drawn.GetGreen(x, y) == 255 && drawn.GetBlue(x, y) == 255;
      image.SetRGB(x, y, drawn.GetRed(x, y), drawn.GetGreen(x, y), drawn.GetBlue(x, y));
      image.SetAlpha(x, y, white ? 0 : 255);
    }
  }
  return wxBitmap(image);
}

}  // namespace

wxIcon AppIcon(int pixels) {
  wxIcon icon;
  icon.CopyFromBitmap(DrawIcon(pixels));
  return icon;
}

wxIconBundle AppIcons() {
  wxIconBundle bundle;
  for (int n : {16, 32, 48}) bundle.AddIcon(AppIcon(n));
  return bundle;
}

}  // namespace vx::tagsmith::gui

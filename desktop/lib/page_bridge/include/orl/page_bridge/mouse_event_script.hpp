#pragma once
// The page script that stands in for the mouse's back and forward buttons: a synthetic MouseEvent
// at the element under the pointer. Pure; the script is built from numbers only.

#include <string>

namespace orl::page_bridge {

struct synthetic_mouse_event {
  bool press = true;       // "mousedown" when true, "mouseup" otherwise
  int toolkit_button = 8;  // 8 (back) or 9 (forward)
  unsigned buttons = 0;    // held buttons: 1 left, 2 right, 4 middle, 8 back, 16 forward
  double x = 0;            // pointer position in the web view, in widget pixels
  double y = 0;
  double zoom = 1;  // the page zoom level
  bool zoom_text_only = false;
  int click_count = 0;  // the toolkit event's click count; 0 when it has none
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
  bool alt = false;
};

// The zoom that divides pointer positions: 1 when zoom affects text only or is not positive.
double effective_zoom(double zoom, bool text_only) noexcept;

// The DOM button number for toolkit button 8 (3) or 9 (4).
int dom_button(int toolkit_button) noexcept;

// A self-contained script that dispatches the event; every interpolated value is a number or a
// fixed literal.
std::string mouse_event_script(const synthetic_mouse_event& event);

}  // namespace orl::page_bridge

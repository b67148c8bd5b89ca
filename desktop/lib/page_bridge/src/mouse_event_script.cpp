/*
 * Turns a struct of numbers and flags into JavaScript text that dispatches one mouse event in a
 * page. The position is divided by the effective zoom, formatted, and stored in two script
 * constants that the rest of the script reuses. No state is kept between calls.
 */
#include "orl/page_bridge/mouse_event_script.hpp"

#include <charconv>
#include <cmath>

namespace orl::page_bridge {

namespace {

// Shortest round-trip text of a finite number; anything else becomes 0 so that the script always
// parses.
std::string number(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  // to_chars ignores the locale, so 15.5 keeps its point; a decimal comma would break the script's
  // const declaration.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

const char* boolean(bool value) {
  return value ? "true" : "false";
}

}  // namespace

double effective_zoom(double zoom, bool text_only) noexcept {
  // The negated comparison also catches NaN, which is never greater than 0.
  if (text_only || !(zoom > 0) || !std::isfinite(zoom)) return 1;
  return zoom;
}

int dom_button(int toolkit_button) noexcept {
  return toolkit_button == 9 ? 4 : 3;
}

std::string mouse_event_script(const synthetic_mouse_event& event) {
  const double zoom = effective_zoom(event.zoom, event.zoom_text_only);
  const std::string x = number(event.x / zoom);
  const std::string y = number(event.y / zoom);
  const int detail = event.click_count > 0 ? event.click_count : 1;

  std::string s;
  s.reserve(1024);
  s += "(function(){const x=" + x + ",y=" + y + ";";
  s += "const t=document.elementFromPoint(x,y)||document.documentElement;";
  s += "const e=new MouseEvent(";
  s += event.press ? "'mousedown'" : "'mouseup'";
  s += ",{bubbles:true,cancelable:true,composed:true,view:window";
  s += ",button:" + std::to_string(dom_button(event.toolkit_button));
  // Keeps the five known button bits: 66 (64 + 2) becomes 2.
  s += ",buttons:" + std::to_string(event.buttons & 31U);
  s += ",clientX:x,clientY:y,screenX:window.screenX+x,screenY:window.screenY+y";
  s += ",detail:" + std::to_string(detail);
  s += std::string(",ctrlKey:") + boolean(event.ctrl) + ",metaKey:" + boolean(event.meta) +
       ",shiftKey:" + boolean(event.shift) + ",altKey:" + boolean(event.alt) + "});";
  // The init dictionary cannot set these; the engine would derive them from scroll and layout.
  s += "for(const k of['x','y','layerX','layerY','pageX','pageY'])";
  // Own properties hide the event's inherited getters. Here 'x', 'layerX' and 'pageX' get x, and
  // the other three get y.
  s += "Object.defineProperty(e,k,{value:k.endsWith('X')||k==='x'?x:y});";
  s += "t.dispatchEvent(e);})();";
  return s;
}

}  // namespace orl::page_bridge

/*
 * Tests the zoom rule directly and the generated script by searching its text for fragments; no
 * JavaScript is run. Each script test fills an event, builds the script once and prints it whole
 * when a fragment is missing.
 */
#include "orl/page_bridge/mouse_event_script.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {
using orl::page_bridge::synthetic_mouse_event;

TEST(mouse_event_script, zoom_divides_unless_text_only_or_not_positive) {
  struct row {
    double zoom;
    bool text_only;
    double expected;
    const char* why;
  };
  const row rows[] = {
      {2.0, false, 2.0, "page zoom applies"},
      {2.0, true, 1.0, "text-only zoom leaves positions alone"},
      {0.0, false, 1.0, "zero zoom is not positive"},
      {-1.5, false, 1.0, "negative zoom is not positive"},
      {std::numeric_limits<double>::quiet_NaN(), false, 1.0, "NaN is not positive"},
  };
  // The reason text is printed on failure, since the loop reports the same source line for each
  // row.
  for (const auto& r : rows) {
    EXPECT_EQ(orl::page_bridge::effective_zoom(r.zoom, r.text_only), r.expected) << r.why;
  }
}

TEST(mouse_event_script, carries_every_field_from_numbers) {
  synthetic_mouse_event e;
  e.press = true;
  e.toolkit_button = 9;
  // The inputs are chosen so that each conversion shows: 1 | 16 gives 17, toolkit button 9 gives
  // DOM button 4, and zoom 2 turns 50 and 31 into 25 and 15.5.
  e.buttons = 1 | 16;
  e.x = 50;
  e.y = 31;
  e.zoom = 2;
  e.click_count = 2;
  e.ctrl = true;
  e.alt = true;
  const std::string s = orl::page_bridge::mouse_event_script(e);
  for (const char* part : {"'mousedown'", "button:4", "buttons:17", "x=25,y=15.5", "detail:2",
                           "ctrlKey:true", "metaKey:false", "shiftKey:false", "altKey:true",
                           "bubbles:true,cancelable:true,composed:true", "document.documentElement",
                           "screenX:window.screenX+x"}) {
    EXPECT_NE(s.find(part), std::string::npos) << part << " missing in " << s;
  }
}

TEST(mouse_event_script, release_of_back_without_click_count) {
  synthetic_mouse_event e;
  e.press = false;
  e.toolkit_button = 8;
  e.click_count = 0;
  e.buttons = 64 | 2;  // bits beyond the five buttons are dropped
  const std::string s = orl::page_bridge::mouse_event_script(e);
  EXPECT_NE(s.find("'mouseup'"), std::string::npos) << s;
  EXPECT_NE(s.find("button:3"), std::string::npos) << s;
  // The comma pins the whole number, so a value such as 24 could not pass as 2.
  EXPECT_NE(s.find("buttons:2,"), std::string::npos) << s;
  EXPECT_NE(s.find("detail:1"), std::string::npos) << s;
}

TEST(mouse_event_script, non_finite_positions_become_zero) {
  synthetic_mouse_event e;
  e.x = std::numeric_limits<double>::infinity();
  e.y = std::numeric_limits<double>::quiet_NaN();
  const std::string s = orl::page_bridge::mouse_event_script(e);
  // Zoom stays at its default of 1, so the division leaves infinity and NaN as they are and the
  // formatting step replaces them.
  EXPECT_NE(s.find("x=0,y=0;"), std::string::npos) << s;
  // The search covers the entire script, so its fixed text must not contain "inf" or "nan" either.
  EXPECT_EQ(s.find("inf"), std::string::npos) << s;
  EXPECT_EQ(s.find("nan"), std::string::npos) << s;
}

}  // namespace

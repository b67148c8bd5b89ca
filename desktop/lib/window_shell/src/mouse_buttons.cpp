#include "orl/window_shell/mouse_buttons.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "orl/page_bridge/mouse_event_script.hpp"

namespace orl::window_shell {

namespace {

unsigned held_buttons(guint state) noexcept {
  unsigned bits = 0;
  if ((state & GDK_BUTTON1_MASK) != 0) bits |= 1;
  if ((state & GDK_BUTTON3_MASK) != 0) bits |= 2;
  if ((state & GDK_BUTTON2_MASK) != 0) bits |= 4;
  return bits;
}

int click_count(GdkEventType type) noexcept {
  switch (type) {
    case GDK_BUTTON_PRESS:
      return 1;
    case GDK_2BUTTON_PRESS:
      return 2;
    case GDK_3BUTTON_PRESS:
      return 3;
    default:
      return 0;
  }
}

gboolean on_button(GtkWidget* widget, GdkEventButton* event, void*) noexcept {
  if (event->button != 8 && event->button != 9) return FALSE;
  // The toolkit follows a second or third quick press with an extra double- or triple-press
  // event; the press itself was already dispatched, so the extra one is only kept from the engine.
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  const bool press = event->type != GDK_BUTTON_RELEASE;
  page_bridge::synthetic_mouse_event e;
  e.press = press;
  e.toolkit_button = static_cast<int>(event->button);
  // The button itself is held while pressed, released by the time of the release event.
  e.buttons = held_buttons(event->state) | (press ? (event->button == 8 ? 8U : 16U) : 0U);
  e.x = event->x;
  e.y = event->y;
  e.zoom = webkit_web_view_get_zoom_level(view);
  e.zoom_text_only = webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(view)) != 0;
  e.click_count = click_count(event->type);
  e.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  e.meta = (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  e.shift = (event->state & GDK_SHIFT_MASK) != 0;
  e.alt = (event->state & GDK_MOD1_MASK) != 0;
  try {
    const std::string script = page_bridge::mouse_event_script(e);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
    // Out of memory building a short script: the event is still kept from the engine.
  }
  return TRUE;
}

}  // namespace

void connect_mouse_buttons(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&on_button), nullptr);
}

}  // namespace orl::window_shell

#pragma once
// The mouse's back and forward buttons (8 and 9) are taken from the engine: instead of history
// navigation the page gets a synthetic mousedown or mouseup.

typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

void connect_mouse_buttons(WebKitWebView* view);

}  // namespace orl::window_shell

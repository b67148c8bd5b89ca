#pragma once
// Printing keeps the engine's print dialog, but a page cannot use it to hold the window: a close
// request while the dialog is open closes both, and a page that asks to print again within a few
// seconds of a cancelled dialog is not shown another.

typedef struct _WebKitWebView WebKitWebView;

namespace orl::window_shell {

void connect_print_guard(WebKitWebView* view);

}  // namespace orl::window_shell

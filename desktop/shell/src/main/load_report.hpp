#pragma once
// Reports on standard error a load of the main window that the web engine refused for its port.
// The engine then commits a blank page in place of the address and says nothing itself.

typedef struct _WebKitWebView WebKitWebView;

namespace orl::shell {

// Watches `view`'s loads for the report; the engine's own handling goes on unchanged.
void report_refused_ports(WebKitWebView* view);

}  // namespace orl::shell

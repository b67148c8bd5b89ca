#pragma once
// Reports on standard error a load of the main window that the web engine refused for its port.
// The engine then commits a blank page in place of the address (or, in later versions, fails the
// load, whose error page is then not shown) and says nothing itself.

typedef struct _WebKitWebView WebKitWebView;

namespace orl::shell {

// Watches `view`'s loads for the report; the engine's own handling goes on otherwise unchanged,
// but for the error page of a load that the engine fails as if for its port when its server
// redirected it to a file: URL (a port that has served a page): not shown, and nothing reported.
void report_refused_ports(WebKitWebView* view);

}  // namespace orl::shell

#include "orl/window_shell/printing.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

#include "orl/window_shell/gobject_ptr.hpp"

namespace orl::window_shell {

namespace {

using clock = std::chrono::steady_clock;

// Longer than a page's loop takes to ask again, shorter than a person takes to change their mind.
constexpr std::chrono::seconds quiet_after_cancel{3};

struct print_guard {
  bool dialog_open = false;
  bool close_requested = false;
  std::optional<clock::time_point> last_cancel;
  GtkWindow* window = nullptr;  // the view's window while the dialog is open
};

void free_guard(void* data, GClosure*) noexcept {
  delete static_cast<print_guard*>(data);
}

// The engine's dialog is a modal dialog of the view's window.
void cancel_dialogs_of(GtkWindow* window) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* candidate = static_cast<GtkWindow*>(item->data);
    if (GTK_IS_DIALOG(candidate) && gtk_window_get_transient_for(candidate) == window &&
        gtk_widget_get_visible(GTK_WIDGET(candidate))) {
      gtk_dialog_response(GTK_DIALOG(candidate), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
}

// While the dialog runs, the toolkit drops close requests for every window outside the dialog's
// grab; this sees them first.
void watch_events(GdkEvent* event, void* data) noexcept {
  auto& guard = *static_cast<print_guard*>(data);
  if (event->type == GDK_DELETE && guard.window != nullptr &&
      event->any.window == gtk_widget_get_window(GTK_WIDGET(guard.window))) {
    guard.close_requested = true;
    cancel_dialogs_of(guard.window);
    return;
  }
  gtk_main_do_event(event);
}

// What the toolkit itself installs.
void pass_on(GdkEvent* event, void*) noexcept {
  gtk_main_do_event(event);
}

// Installs the watch for the life of one dialog.
class event_watch {
 public:
  explicit event_watch(print_guard& guard) {
    gdk_event_handler_set(&watch_events, &guard, nullptr);
  }
  ~event_watch() { gdk_event_handler_set(&pass_on, nullptr, nullptr); }
  event_watch(const event_watch&) = delete;
  event_watch& operator=(const event_watch&) = delete;
};

gboolean destroy_window(void* window) noexcept {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, void* data) noexcept {
  auto& guard = *static_cast<print_guard*>(data);
  const auto now = clock::now();
  // Handled, and nothing shown: a request while a dialog is up, or right after one was cancelled.
  if (guard.dialog_open) return TRUE;
  if (guard.last_cancel && now - *guard.last_cancel < quiet_after_cancel) return TRUE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top)) return FALSE;

  guard.dialog_open = true;
  guard.close_requested = false;
  guard.window = GTK_WINDOW(top);
  WebKitPrintOperationResponse response = WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL;
  {
    const event_watch watch(guard);
    response = webkit_print_operation_run_dialog(operation, guard.window);
  }
  guard.dialog_open = false;
  guard.window = nullptr;
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) guard.last_cancel = clock::now();
  if (guard.close_requested) {
    // Once the engine has finished with the print request, ahead of anything the page sends next.
    g_idle_add_full(G_PRIORITY_HIGH, &destroy_window, g_object_ref(top), &g_object_unref);
  }
  return TRUE;
}

}  // namespace

void connect_print_guard(WebKitWebView* view) {
  g_signal_connect_data(view, "print", G_CALLBACK(&on_print), new print_guard{}, &free_guard,
                        GConnectFlags{});
}

}  // namespace orl::window_shell

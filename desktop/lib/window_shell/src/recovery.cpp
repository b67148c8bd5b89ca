#include "orl/window_shell/recovery.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {

recovery_step recovery_policy::on_terminated(clock::time_point now) {
  const bool settled = m_loaded_at && now - *m_loaded_at >= m_settle;
  if (m_reloaded && !settled) return recovery_step::show_message;
  m_reloaded = true;
  m_loaded_at.reset();
  return recovery_step::reload;
}

void recovery_policy::on_load_finished(clock::time_point now) {
  if (m_reloaded && !m_loaded_at) m_loaded_at = now;
}

void recovery_policy::on_user_reload() {
  m_reloaded = true;
  m_loaded_at.reset();
}

namespace {

constexpr const char* state_key = "orlendis-recovery";

struct recovery_state {
  WebKitWebView* view = nullptr;
  std::string start_uri;
  recovery_policy policy;
  // The message (a child of the overlay that the view moves into the first time it is needed);
  // both belong to the window's widget tree.
  GtkWidget* message = nullptr;
  GtkWidget* button = nullptr;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

void free_weak_ref(void* data) noexcept {
  auto* weak = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(weak);
  delete weak;
}

void free_weak_ref_closure(void* data, GClosure*) noexcept {
  free_weak_ref(data);
}

GWeakRef* weak_ref_to(WebKitWebView* view) {
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  return weak;
}

// The state of the view behind `weak`, with a reference to the view held until `use` returns.
template <class F>
void with_live_state(GWeakRef* weak, F&& use) {
  if (GObject* object = static_cast<GObject*>(g_weak_ref_get(weak))) {
    if (auto* state = static_cast<recovery_state*>(g_object_get_data(object, state_key))) {
      use(*state);
    }
    g_object_unref(object);
  }
}

// Reloads the current page, or loads the start URL when the view never had one. The navigation
// goes through the view's guard like any other.
void reload(recovery_state& state) {
  const char* current = webkit_web_view_get_uri(state.view);
  if (current != nullptr && *current != '\0') {
    webkit_web_view_reload(state.view);
  } else {
    webkit_web_view_load_uri(state.view, state.start_uri.c_str());
  }
}

// The reload runs from the main loop, once the engine has finished handling the process's end.
gboolean reload_when_idle(void* data) noexcept {
  with_live_state(static_cast<GWeakRef*>(data), [](recovery_state& state) { reload(state); });
  return G_SOURCE_REMOVE;
}

void schedule_reload(WebKitWebView* view) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &reload_when_idle, weak_ref_to(view), &free_weak_ref);
}

// The message's button; it may outlive the view (a page can close its view), hence the weak ref.
void on_reload_clicked(GtkButton*, void* data) noexcept {
  with_live_state(static_cast<GWeakRef*>(data), [](recovery_state& state) {
    gtk_widget_hide(state.message);
    state.policy.on_user_reload();
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    reload(state);
  });
}

// Puts the view into an overlay in its place (first time only) and the message over it.
void show_message(recovery_state& state) {
  if (state.message == nullptr) {
    GtkWidget* view = GTK_WIDGET(state.view);
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (parent == nullptr || !GTK_IS_CONTAINER(parent)) {
      record_diagnostic(diagnostic_level::warning, "the web view has no container; no message");
      return;
    }
    GtkWidget* overlay = gtk_overlay_new();
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(parent), view);
    gtk_container_add(GTK_CONTAINER(overlay), view);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(parent), overlay);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(recovery_message_text), FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(recovery_button_text);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    g_signal_connect_data(button, "clicked", G_CALLBACK(&on_reload_clicked),
                          weak_ref_to(state.view), &free_weak_ref_closure, GConnectFlags{});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(overlay);
    state.message = box;
    state.button = button;
  }
  gtk_widget_show_all(state.message);
  gtk_widget_grab_focus(state.button);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                   void* data) noexcept {
  auto& state = *static_cast<recovery_state*>(data);
  const recovery_step step = state.policy.on_terminated(recovery_policy::clock::now());
  record_diagnostic(diagnostic_level::warning,
                    std::string("the web process ") + reason_text(reason) +
                        (step == recovery_step::reload ? "; reloading the page"
                                                       : " again soon after a reload; asking"));
  if (step == recovery_step::reload) {
    schedule_reload(view);
  } else {
    show_message(state);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static_cast<recovery_state*>(data)->policy.on_load_finished(recovery_policy::clock::now());
}

void free_state(void* data) noexcept {
  delete static_cast<recovery_state*>(data);
}

}  // namespace

void connect_recovery(WebKitWebView* view, std::string start_uri) {
  auto* state = new recovery_state{view, std::move(start_uri), recovery_policy{}, nullptr, nullptr};
  // The view owns the state; its handlers go with the view.
  g_object_set_data_full(G_OBJECT(view), state_key, state, &free_state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), state);
}

}  // namespace orl::window_shell

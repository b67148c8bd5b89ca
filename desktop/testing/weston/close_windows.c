// A weston module for the GUI tests' Wayland lane: on the real-time signal SIGRTMIN + 3 it asks
// every desktop window to close, as a user's click on a close button does (xdg_toplevel.close). A
// headless compositor has no input and Wayland lets no other client close a window, so the tests'
// "close" needs this. Loaded with weston --modules=/path/to/orl_weston_close.so. (Not SIGUSR2 as
// it was with weston 10: weston 14 ends on SIGUSR2 itself. Weston 10 and 14 leave the real-time
// signals alone.)
#include <signal.h>
#include <stddef.h>

#if __has_include(<libweston/desktop.h>)
#include <libweston/desktop.h>  // weston 11 and later
#else
#include <libweston-desktop/libweston-desktop.h>  // weston 10 (Debian 12)
#endif
#include <libweston/libweston.h>
#include <wayland-server.h>

enum { most_windows = 64, close_signal_offset = 3 };

static int close_every_window(int signal_number, void* data) {
  (void)signal_number;
  struct weston_compositor* compositor = data;
  struct weston_desktop_surface* closed[most_windows];
  size_t count = 0;
  struct weston_layer* layer;
  wl_list_for_each(layer, &compositor->layer_list, link) {
    struct weston_view* view;
    wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
      if (!weston_surface_is_desktop_surface(view->surface)) continue;
      struct weston_desktop_surface* surface = weston_surface_get_desktop_surface(view->surface);
      int seen = 0;
      for (size_t i = 0; i < count; ++i)
        seen = seen || closed[i] == surface;
      if (seen || count == most_windows) continue;
      closed[count++] = surface;
      weston_desktop_surface_close(surface);
    }
  }
  weston_log("orl_weston_close: asked %zu window(s) to close\n", count);
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  struct wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
  return wl_event_loop_add_signal(loop, SIGRTMIN + close_signal_offset, close_every_window,
                                  compositor) != NULL
             ? 0
             : -1;
}

/*
 * Fixes the engine options for views and contexts, plus the autoplay policy, which is handed over
 * when a view is constructed.
 */
#include "orl/window_shell/settings.hpp"

#include <webkit2/webkit2.h>

namespace orl::window_shell {

// The caller owns the returned object; the nullptr ends the list of name and value pairs.
WebKitWebsitePolicies* new_autoplay_policies() {
  return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

void apply_settings(WebKitWebView* view) {
  // This object is borrowed from the view, so it is not unreferenced here, and changes to it act
  // on that view directly.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The view may have no input method context, in which case there is nothing to turn off.
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view)) {
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  }
}

void apply_context_settings(WebKitWebContext* context) {
  // Deprecated in the engine (and a no-op in recent versions), kept so that older engines draw
  // scrollbars the same way.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace orl::window_shell

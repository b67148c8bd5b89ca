#pragma once
// The engine settings of every web view; anything not set here stays the engine's default.

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsitePolicies WebKitWebsitePolicies;

namespace orl::window_shell {

// New website policies that let media play without a user gesture (caller owns the reference).
WebKitWebsitePolicies* new_autoplay_policies();

// Applies the settings table to a new web view: script, WebGL, Web Audio and the page cache on;
// clipboard access, developer extras and swipe gestures off; input-method pre-edit off.
void apply_settings(WebKitWebView* view);

// Context-wide: scrollbars are not drawn with the system appearance.
void apply_context_settings(WebKitWebContext* context);

}  // namespace orl::window_shell

/*
 * Carries commands from a page's script to a native decision callback and brings the answer back.
 * A request arrives either on the script message channel or through a custom URI scheme; both
 * routes compare its key with the one in the shared bridge_state, build a command_request from the
 * parsed message and the view, call the callback and turn its result into a reply. A request with
 * the wrong key is held unanswered in bridge_state, whose view signals release what a page left
 * behind. A view has to be entered there before its labels show up in requests.
 */
#include "orl/window_shell/bridge.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "orl/app_context/access.hpp"
#include "orl/page_bridge/protocol.hpp"
#include "orl/url/url.hpp"
#include "orl/window_shell/bridge_script_source.hpp"
#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {

namespace {

// Wrong-key requests kept unanswered at most, per page and in all; beyond them the oldest is
// answered with a failure so that the engine lets it go.
constexpr std::size_t max_unanswered_per_page = 64;
// Four pages that each reach their limit of 64 fill this total, so a fifth can push a request out
// while far below its own limit.
constexpr std::size_t max_unanswered = 256;
// How long a burst of wrong-key requests is counted before its count is written.
constexpr std::chrono::milliseconds burst_window{2000};
// What a pushed-out request is answered with; it says nothing about the key.
constexpr const char* dropped_text = "the bridge request was dropped";

using state_box = std::shared_ptr<bridge_state>;

// GLib carries user data as a bare pointer, so the shared_ptr itself sits on the heap. Deleting
// the box gives up one share; the state lives on while another holder remains.
void free_state_box(void* data) noexcept {
  delete static_cast<state_box*>(data);
}

// The address and the labels come from the view, not from the message, so a page cannot name
// itself as another window. Without a view they stay empty.
command_request make_request(const bridge_state& state, WebKitWebView* view,
                             page_bridge::request parsed) {
  command_request out;
  out.command = std::move(parsed.command);
  out.payload = std::move(parsed.payload);
  if (view != nullptr) {
    if (const char* uri = webkit_web_view_get_uri(view)) out.page_url = uri;
    view_labels labels = state.labels_of(view);
    out.window_label = std::move(labels.window);
    out.web_view_label = std::move(labels.web_view);
  }
  return out;
}

// A string_view need not end in a null byte, so the length is passed as the precision.
void write_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Requests that belong to no view share page 0, and with it one per-page allowance.
std::uint64_t page_of(WebKitWebView* view) {
  return view != nullptr ? webkit_web_view_get_page_id(view) : 0;
}

// One reference to a channel reply, which is a boxed type with its own reference count.
class reply_ref {
 public:
  explicit reply_ref(WebKitScriptMessageReply* reply) noexcept
      : m_reply(webkit_script_message_reply_ref(reply)) {}
  // std::function needs a callable that can be copied, so a copy takes a reference of its own.
  // With no move constructor declared, a move copies too, and m_reply is never left empty.
  reply_ref(const reply_ref& other) noexcept : reply_ref(other.m_reply) {}
  reply_ref& operator=(const reply_ref&) = delete;
  ~reply_ref() { webkit_script_message_reply_unref(m_reply); }
  WebKitScriptMessageReply* get() const noexcept { return m_reply; }

 private:
  WebKitScriptMessageReply* m_reply;
};

// --- the native message channel -------------------------------------------------------------

struct channel_data {
  WebKitWebView* view;  // weak: the content manager dies with the view
  state_box state;
};

// Runs when the signal connection's closure goes away, which ends the handler's share in the
// state.
void free_channel_data(void* data, GClosure*) noexcept {
  delete static_cast<channel_data*>(data);
}

// The key a channel message carries, read apart from the rest so that a message with the right
// key and a malformed command is told from one with a wrong key.
std::string channel_key(JSCValue* message) {
  std::string out;
  if (!jsc_value_is_object(message)) return out;
  auto key = gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(message, "key"));
  // The conversion below would also make text of a number or an object; the type check lets only a
  // real string count as a key.
  if (key && jsc_value_is_string(key.get())) {
    const gchars_ptr text(jsc_value_to_string(key.get()));
    if (text != nullptr) out = text.get();
  }
  return out;
}

// Runs on the main loop and returns TRUE on every path, which tells the engine that the reply is
// taken care of, now or later. The key is judged before the parse result, so a sender with the
// wrong key learns nothing about what was malformed.
gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, void* user) noexcept {
  auto& data = *static_cast<channel_data*>(user);
  try {
    // A value with no JSON form, such as undefined, gives null here and is parsed as empty text.
    const gchars_ptr json(jsc_value_to_json(value, 0));
    const auto parsed = page_bridge::parse_channel_message(json != nullptr ? json.get() : "");
    if (!page_bridge::key_matches(channel_key(value), data.state->key())) {
      // The reply has to outlive this signal call, so the callback holds a reference until the
      // request is given up.
      data.state->drop_wrong_key(page_of(data.view), [held = reply_ref(reply)] {
        webkit_script_message_reply_return_error_message(held.get(), dropped_text);
      });
      return TRUE;
    }
    if (!parsed) {
      // The page holds the key but sent no usable command: it gets an answer, not silence.
      webkit_script_message_reply_return_error_message(reply, parsed.error().message.c_str());
      return TRUE;
    }
    // The decision runs to its end inside the signal handler, so a slow callback holds up the
    // whole user interface.
    const auto answer = data.state->decide()(make_request(*data.state, data.view, *parsed));
    if (answer) {
      JSCContext* js = jsc_value_get_context(value);
      // The answer has to be JSON text. It is parsed in the page's own context, so the text null
      // reaches the script as the value null, not as a string.
      auto result = gobject_ptr<JSCValue>::adopt(jsc_value_new_from_json(js, answer->c_str()));
      webkit_script_message_reply_return_value(reply, result.get());
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    }
  } catch (...) {
    // An exception leaving this noexcept function would end the process, so whatever was thrown
    // becomes an error reply.
    webkit_script_message_reply_return_error_message(reply, "the bridge failed");
  }
  return TRUE;
}

// --- the bridge scheme -------------------------------------------------------------------------

std::string read_body(WebKitURISchemeRequest* request) {
  const auto stream =
      gobject_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return {};
  std::string body;
  char chunk[4096];
  // The engine hands the body over as an in-memory stream; a cap keeps a hostile page from
  // making us hold arbitrary amounts.
  constexpr std::size_t cap = 1U << 20;
  // The size is tested before each read, so the last chunk can carry the body past 1 MiB by at
  // most 4095 bytes. What follows stays unread.
  while (body.size() < cap) {
    const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    // Zero is the end of the stream and a negative count an error; both stop the loop and keep the
    // bytes read so far.
    if (got <= 0) break;
    body.append(chunk, static_cast<std::size_t>(got));
  }
  return body;
}

// The origin of the page that made the request, for the CORS answer.
std::optional<std::string> page_origin(WebKitURISchemeRequest* request) {
  // The origin is that of the document the view shows, not one taken from the request's headers.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr) return std::nullopt;
  const auto parsed = orl::url::parse(uri);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin_serialized();  // not const: returned by move
  // An opaque origin is serialized as the word null; such a page gets no allow-origin header.
  if (origin == "null") return std::nullopt;
  return origin;
}

// To the page this scheme is another origin, so error answers need the CORS headers as much as
// good ones do: without them the script could read neither status nor text.
void respond(WebKitURISchemeRequest* request, guint status, const std::string& content_type,
             const std::string& body) {
  // The engine may read the stream after this function has returned, so the stream gets its own
  // copy of the body and frees it with g_free.
  const auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), &g_free));
  auto response = gobject_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (const auto origin = page_origin(request)) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
    // The answer names one origin, so a cache must not reuse it for another.
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  // The key travels in a custom header, which a browser engine sends across origins only after a
  // preflight answer has listed it.
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              "Content-Type, Orlendis-Invoke-Key");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The checks run in a fixed order: method (405), key (no answer yet), command (400), then the
// decision, which gives 200 or 403.
void on_scheme_request(WebKitURISchemeRequest* request, void* user) noexcept {
  auto& state = *static_cast<state_box*>(user);
  try {
    const char* method_name = webkit_uri_scheme_request_get_http_method(request);
    switch (page_bridge::classify_method(method_name != nullptr ? method_name : "")) {
      case page_bridge::method::other:
        respond(request, 405, "text/plain", std::string(page_bridge::method_not_allowed_text));
        return;
      case page_bridge::method::options:
        // A preflight request does not carry the key header's value, so it has to be answered
        // before the key is checked.
        respond(request, 204, "text/plain", {});
        return;
      case page_bridge::method::post:
        break;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const std::string key_name(page_bridge::key_header);
    const char* key =
        headers != nullptr ? soup_message_headers_get_one(headers, key_name.c_str()) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!page_bridge::key_matches(key != nullptr ? key : "", state->key())) {
      // The shared reference keeps the request alive after the handler returns; until it is given
      // up, the page's fetch stays pending.
      state->drop_wrong_key(page_of(webkit_uri_scheme_request_get_web_view(request)),
                            [held = gobject_ptr<WebKitURISchemeRequest>::share(request)] {
                              const gerror_ptr error(g_error_new_literal(
                                  G_IO_ERROR, G_IO_ERROR_CANCELLED, dropped_text));
                              // Finishing with an error makes the fetch itself fail, so the script
                              // gets no status or body to read.
                              webkit_uri_scheme_request_finish_error(held.get(), error.get());
                            });
      return;
    }
    // The body is read only here, after the key matched, so a request with the wrong key never has
    // its body pulled into memory.
    const auto parsed = page_bridge::parse_scheme_request(
        uri != nullptr ? uri : "", std::optional<std::string_view>(key), read_body(request));
    if (!parsed) {
      // The page holds the key but named no usable command: it gets an answer, not silence.
      respond(request, 400, "text/plain", parsed.error().message);
      return;
    }
    const auto answer = state->decide()(
        make_request(*state, webkit_uri_scheme_request_get_web_view(request), *parsed));
    if (answer) {
      respond(request, 200, "application/json", *answer);
    } else {
      // Each failed decision gives 403, a command that was not found as much as one that was
      // refused; only the text tells them apart.
      respond(request, 403, "text/plain", answer.error().message);
    }
  } catch (...) {
    const gerror_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the bridge failed"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

// Lets the bridge be registered through the same interface as other schemes. It needs no window
// address, so register_on ignores that argument.
class bridge_scheme final : public scheme_handler {
 public:
  explicit bridge_scheme(std::shared_ptr<bridge_state> state) : m_state(std::move(state)) {}

  std::string_view scheme() const noexcept override { return page_bridge::scheme; }

  void register_on(WebKitWebContext* context, const window_url&) override {
    // The state is copied, not moved, so the handler can register on more than one context and
    // each gets its own share.
    register_bridge_scheme(context, m_state);
  }

 private:
  std::shared_ptr<bridge_state> m_state;
};

}  // namespace

std::unique_ptr<scheme_handler> bridge_scheme_handler(std::shared_ptr<bridge_state> state) {
  return std::make_unique<bridge_scheme>(std::move(state));
}

// The returned function refers to the context without owning it, so the context has to outlive
// every copy. The mutex is behind a shared_ptr because a std::mutex cannot be copied; all copies
// of the function thus lock the same one.
command_decision access_decision(const orl::app_context& context) {
  auto lock = std::make_shared<std::mutex>();
  return [&context, lock](const command_request& request) -> orl::result<std::string> {
    const std::lock_guard<std::mutex> guard(*lock);
    const orl::command_request asked{
        request.command, orl::is_local_page(request.page_url, context.manifest.build.frontend_dir),
        request.window_label, request.web_view_label, request.page_url};
    const auto decision = orl::decide_command_access(context.access, asked, {});
    switch (decision.route) {
      case orl::access_route::refused:
        return orl::fail(orl::error_kind::invalid_input, decision.message);
      case orl::access_route::channel_data:
        return std::string("null");  // the bridge keeps no channel data
      case orl::access_route::builtin_command:
      case orl::access_route::application_command:
        break;
    }
    // Both command routes end here: an allowed command named ping gives "Command ping not found".
    return orl::fail(orl::error_kind::invalid_input, "Command " + request.command + " not found");
  };
}

bridge_state::bridge_state(std::string key, command_decision decide)
    : m_key(std::move(key)),
      m_decide(std::move(decide)),
      m_unanswered(max_unanswered_per_page, max_unanswered),
      m_burst(burst_window) {}

// The timer and the view signals hold a bare pointer to this object, so both have to be cut before
// it goes. Destroyed views have already left m_views, so the loop meets only live ones.
bridge_state::~bridge_state() {
  if (m_burst_timer != 0) g_source_remove(m_burst_timer);
  for (const auto& [view, labels] : m_views)
    g_signal_handlers_disconnect_by_data(view, this);
}

void bridge_state::enter_view(WebKitWebView* view, view_labels labels) {
  // Only a first entry connects the signals. Entering a view again replaces its labels without
  // doubling the handlers.
  if (m_views.insert_or_assign(view, std::move(labels)).second) {
    g_signal_connect(view, "destroy", G_CALLBACK(&bridge_state::on_view_destroyed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&bridge_state::on_load_changed), this);
  }
}

view_labels bridge_state::labels_of(WebKitWebView* view) const {
  const auto found = m_views.find(view);
  return found == m_views.end() ? view_labels{} : found->second;
}

// A view can outlive its destroy signal while others hold references. Once it is erased the
// destructor no longer finds it, so its handlers are disconnected here.
void bridge_state::on_view_destroyed(WebKitWebView* view, void* state) noexcept {
  auto& self = *static_cast<bridge_state*>(state);
  self.m_views.erase(view);
  g_signal_handlers_disconnect_by_data(view, state);
  self.release_page(page_of(view));
}

void bridge_state::on_load_changed(WebKitWebView* view, int event, void* state) noexcept {
  // A new document replaces the one that sent what is held.
  if (event == WEBKIT_LOAD_COMMITTED)
    static_cast<bridge_state*>(state)->release_page(page_of(view));
}

// Each request is held, but the log line and the timer come only when the burst counter asks for
// them, so a flood of wrong keys does not flood stderr.
void bridge_state::drop_wrong_key(std::uint64_t page, std::function<void()> give_up) {
  if (m_burst.note()) {
    write_line(page_bridge::key_mismatch_line);
    m_burst_timer =
        g_timeout_add(static_cast<guint>(m_burst.window().count()), &on_burst_end, this);
  }
  m_unanswered.hold(page, std::move(give_up));
}

int bridge_state::on_burst_end(void* self) noexcept {
  auto& state = *static_cast<bridge_state*>(self);
  // Returning G_SOURCE_REMOVE ends this source. The id is cleared so that the destructor does not
  // try to remove a source that is gone.
  state.m_burst_timer = 0;
  const std::string line =
      page_bridge::key_mismatch_burst_line(state.m_burst.close(), state.m_burst.window());
  if (!line.empty()) write_line(line);
  return G_SOURCE_REMOVE;
}

// Fills the first placeholder only. The key goes in as it stands, so it has to be text that fits
// that place in the script.
std::string bridge_script(const std::string& key) {
  std::string script(bridge_script_source);
  constexpr std::string_view placeholder = "@ORLENDIS_INVOKE_KEY@";
  if (const auto at = script.find(placeholder); at != std::string::npos) {
    script.replace(at, placeholder.size(), key);
  }
  return script;
}

// The signal detail and the registered handler must use the same name, or messages never reach the
// callback. Connecting first means that no message can arrive before someone listens.
void register_bridge_channel(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::shared_ptr<bridge_state> state) {
  const std::string name(page_bridge::channel_name);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(&on_channel_message),
                        new channel_data{view, std::move(state)}, &free_channel_data,
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
}

void add_bridge_scripts(WebKitUserContentManager* manager, const bridge_state& state) {
  const std::string source = bridge_script(state.key());
  // Injection at document start puts the bridge in place before the page's own scripts run. Only
  // the top frame gets it, so the key is not handed to embedded frames.
  const glib_ptr<WebKitUserScript, &webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

// The context owns the boxed share and frees it through free_state_box. Marking the scheme secure
// keeps pages on secure origins from having their calls blocked as mixed content, and marking it
// CORS-enabled lets them call it across origins.
void register_bridge_scheme(WebKitWebContext* context, std::shared_ptr<bridge_state> state) {
  const std::string name(page_bridge::scheme);
  webkit_web_context_register_uri_scheme(context, name.c_str(), &on_scheme_request,
                                         new state_box(std::move(state)), &free_state_box);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace orl::window_shell

/*
 * Answers the web engine's requests for the app scheme out of an asset bundle. Registration hands
 * the engine a heap-held share of one immutable state. Each request is turned into a plain record
 * on the engine's call, looked up in a pool task, and finished from the task's completion, which
 * alone carries the engine's request object. Failures along the way become a request error, so
 * that the page is not left waiting.
 */
#include "orl/window_shell/app_scheme.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

namespace orl::window_shell {

namespace {

// The bundle and the pool are borrowed and must outlive the registration and every task still
// queued; the settings are the state's own copy.
struct scheme_state {
  const orl::assets::bundle* assets;
  orl::assets::app_scheme_settings settings;
  task_pool* pool;
};

// Shared by the registration and every queued task: a request does not keep its web context
// alive, so a task may still run after the context has released the scheme.
using shared_state = std::shared_ptr<const scheme_state>;

// GLib keeps the pointer it is given here, so the name has to be a literal.
GQuark app_scheme_error_quark() noexcept {
  return g_quark_from_static_string("orlendis-app-scheme-error");
}

// The code is 0 for every failure, so only the message tells them apart. The error is freed on
// return.
void finish_with_error(WebKitURISchemeRequest* request, const char* message) noexcept {
  const gerror_ptr error(g_error_new_literal(app_scheme_error_quark(), 0, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Hands a finished answer to the engine: status without a reason phrase, the content type both
// as the response's type and as a header, and the body as a stream of its exact length.
void finish_with_response(WebKitURISchemeRequest* request, orl::assets::app_response response) {
  // The body moves to the heap because the stream reads its buffer in place, possibly long after
  // this function has returned. The bytes object deletes it when the last reference goes.
  auto* body = new orl::assets::bytes(std::move(response.body));
  const gbytes_ptr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](void* p) { delete static_cast<orl::assets::bytes*>(p); },
      body));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

  auto answer = gobject_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), length));
  // An empty phrase, not nullptr: the engine would otherwise fill in the standard one.
  webkit_uri_scheme_response_set_status(answer.get(), response.status, "");
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appended rather than replaced: a name listed twice is sent twice.
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void record_lookup(orl::assets::diagnostic_level level, const std::string& text) {
  record_diagnostic(level == orl::assets::diagnostic_level::error ? diagnostic_level::error
                                                                  : diagnostic_level::debug,
                    text);
}

// `data` is the registration's share, only borrowed here. A path that fails before the task is
// queued finishes the request itself; after that the completion does.
void on_request(WebKitURISchemeRequest* request, void* data) noexcept {
  const shared_state& state = *static_cast<const shared_state*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr) {
    finish_with_error(request, "Could not get uri.");
    return;
  }
  try {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method counts as GET.
    auto record = orl::assets::make_app_request(method != nullptr ? method : "GET", uri);
    if (!record) {
      finish_with_error(request, "Internal server error: could not create request.");
      return;
    }
    // The engine request travels with the task and is released on the main thread with it.
    auto held = gobject_ptr<WebKitURISchemeRequest>::share(request);
    // `state` is a reference here, but capturing it by value copies the shared pointer, so the
    // task keeps its own share even if the registration's is deleted meanwhile.
    state->pool->submit(
        [state,
         record = std::move(*record)]() noexcept -> std::optional<orl::assets::app_response> {
          try {
            return orl::assets::answer_app_request(*state->assets, record.uri, state->settings,
                                                   &record_lookup);
          } catch (const std::exception& e) {
            record_diagnostic(diagnostic_level::error,
                              std::string("app scheme request failed: ") + e.what());
            // The cause is logged here, where it is known; the empty result only tells the
            // completion to fail the request.
            return std::nullopt;
          }
        },
        [held = std::move(held)](std::optional<orl::assets::app_response> response) noexcept {
          if (!response) {
            finish_with_error(held.get(), "Internal server error: could not create request.");
            return;
          }
          try {
            finish_with_response(held.get(), std::move(*response));
          } catch (const std::exception& e) {
            finish_with_error(held.get(), e.what());
          }
        });
  } catch (const std::exception& e) {
    // Nothing may unwind into the engine's call.
    record_diagnostic(diagnostic_level::error,
                      std::string("app scheme request failed: ") + e.what());
    // `request` is still valid, since the engine holds it for the length of this call.
    finish_with_error(request, "Internal server error: could not create request.");
  }
}

// Keeps what registration needs until a web context exists. The bundle and the pool are held by
// reference and must outlive this object.
class app_scheme final : public scheme_handler {
 public:
  app_scheme(const orl::assets::bundle& assets,
             std::optional<std::map<std::string, std::string>> extra_headers, task_pool& pool)
      : m_assets(assets), m_extra_headers(std::move(extra_headers)), m_pool(pool) {}

  std::string_view scheme() const noexcept override { return orl::assets::app_scheme; }

  // The origin is taken from the first view's URL once, so later navigations do not alter the
  // settings. The extra headers are copied, which leaves them in place for another call.
  void register_on(WebKitWebContext* context, const window_url& first_view) override {
    register_app_scheme(context, m_assets,
                        app_scheme_settings_of(first_view.url.origin_serialized(), m_extra_headers),
                        m_pool);
  }

 private:
  const orl::assets::bundle& m_assets;
  std::optional<std::map<std::string, std::string>> m_extra_headers;
  task_pool& m_pool;
};

}  // namespace

std::unique_ptr<scheme_handler> app_scheme_handler(
    const orl::assets::bundle& assets,
    std::optional<std::map<std::string, std::string>> extra_headers, task_pool& pool) {
  return std::make_unique<app_scheme>(assets, std::move(extra_headers), pool);
}

// No map and an empty map both give an empty header list. Otherwise the headers follow the map's
// order, by name: X-B and X-A come out as X-A, X-B.
orl::assets::app_scheme_settings app_scheme_settings_of(
    std::string window_origin,
    const std::optional<std::map<std::string, std::string>>& extra_headers) {
  orl::assets::app_scheme_settings settings{std::move(window_origin), {}};
  if (extra_headers) {
    settings.extra_headers.assign(extra_headers->begin(), extra_headers->end());
  }
  return settings;
}

void register_app_scheme(WebKitWebContext* context, const orl::assets::bundle& assets,
                         orl::assets::app_scheme_settings settings, task_pool& pool) {
  const std::string scheme(orl::assets::app_scheme);
  // Two levels of ownership: the engine owns this heap-allocated pointer and deletes it on
  // releasing the scheme, while the state behind it lives until the last queued task drops its
  // share.
  auto* state = new shared_state(
      std::make_shared<const scheme_state>(scheme_state{&assets, std::move(settings), &pool}));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_request, state,
                                         [](void* p) { delete static_cast<shared_state*>(p); });
  // Marked secure so that the engine does not treat the scheme's content as mixed content within
  // an HTTPS page.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace orl::window_shell

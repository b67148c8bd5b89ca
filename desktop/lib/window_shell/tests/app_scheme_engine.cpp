// The app scheme through the real engine: pages fetch it and report what the engine delivered.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "fixture_support.hpp"
#include "orl/window_shell/app_scheme.hpp"
#include "orl/window_shell/gobject_ptr.hpp"
#include "orl/window_shell/task_pool.hpp"
#include "scratch_dir.hpp"

namespace orl::window_shell {
namespace {

using orl::assets::testing::edited_bundle;
using orl::assets::testing::read_fixture;

// Iterates the main context until `done` or a generous deadline.
bool spin_until(const std::function<bool()>& done) {
  // The steady clock is used so that a change of the wall clock can neither shorten nor stretch
  // the 90 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // TRUE lets the iteration sleep until a source is ready instead of spinning, so the deadline
    // is looked at between dispatches. Page loads, script results and signal handlers all arrive
    // through these iterations, on this thread.
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// One ephemeral web context with the app scheme, and a view in an off-screen window.
class engine {
 public:
  // Delegates with the second settings field empty, for the tests that care only about the window
  // origin.
  engine(const orl::assets::bundle& assets, std::string window_origin)
      : engine(assets, orl::assets::app_scheme_settings{std::move(window_origin), {}}) {}
  engine(const orl::assets::bundle& assets, orl::assets::app_scheme_settings settings) {
    m_context = gobject_ptr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    // The scheme is registered before the view is made, so the first load already finds it in the
    // context.
    register_app_scheme(m_context.get(), assets, std::move(settings), m_pool);
    // A new widget starts with a floating reference rather than one its caller owns, which is why
    // the view is shared where the context above is adopted. The container below holds a reference
    // to it as well.
    m_view = gobject_ptr<WebKitWebView>::share(
        WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context.get())));
    // An off-screen window lets the view be shown and run its page without anything appearing on
    // the display.
    m_window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view.get()));
    gtk_widget_show_all(m_window);
    g_signal_connect(m_view.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, void* self) {
                       // The engine sends this event when a load has ended, after an error too. So
                       // `m_loaded` means "ended", not "succeeded", and a test that needs the
                       // content has to check for it.
                       if (event == WEBKIT_LOAD_FINISHED)
                         static_cast<engine*>(self)->m_loaded = true;
                     }),
                     this);
  }
  // Destroying the window takes the view out of it; `m_view` still holds its own reference until
  // the members are released afterwards.
  ~engine() { gtk_widget_destroy(m_window); }
  // The signal handler holds a raw pointer to this object and the destructor destroys the window,
  // so a copy would share both.
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // Shows `html` as a page of `origin` (the engine takes the base URI as the page's URL).
  bool open_page_of(const std::string& origin, const std::string& html = "<!doctype html><p>x") {
    // Cleared before the load starts; otherwise the finish of an earlier load would end the wait
    // at once.
    m_loaded = false;
    webkit_web_view_load_html(m_view.get(), html.c_str(), (origin + "/").c_str());
    return spin_until([&] { return m_loaded; });
  }

  // Loads through the scheme handler itself, so the page's own origin is the app scheme and its
  // fetches there are same-origin. The pages of `open_page_of` reach the scheme from another
  // origin.
  bool open_uri(const std::string& uri) {
    m_loaded = false;
    webkit_web_view_load_uri(m_view.get(), uri.c_str());
    return spin_until([&] { return m_loaded; });
  }

  // Runs an async function body in the page and returns its string result (or the exception).
  std::string run(const std::string& body) {
    // The completion callback fills this in while `spin_until` runs the main context below. Both
    // happen on one thread, so no lock is needed.
    struct outcome {
      bool done = false;
      std::string text;
    } out;
    // The text is a function body, so `return` and `await` work in it, and a promise it returns is
    // settled before the callback runs. The length -1 means the text ends at its NUL.
    webkit_web_view_call_async_javascript_function(
        m_view.get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, void* data) {
          auto* o = static_cast<outcome*>(data);
          GError* raw_error = nullptr;
          const auto value =
              gobject_ptr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, &raw_error));
          const gerror_ptr error(raw_error);
          // A null value means the call failed and `error` is set; an exception the script did not
          // catch arrives this way.
          if (!value) {
            o->text = std::string("error: ") + error->message;
          } else {
            // The conversion returns a newly allocated string, so it needs an owner that frees it.
            const gchars_ptr text(jsc_value_to_string(value.get()));
            o->text = text.get();
          }
          // Set last and on both branches, because it is what ends the wait.
          o->done = true;
        },
        &out);
    // The word is ordinary text to the caller; `fetch` finds that it is not JSON and reports it
    // under "error".
    if (!spin_until([&] { return out.done; })) return "timeout";
    return out.text;
  }

  // Fetches `url` with `init` (a JavaScript object literal) and describes the answer as JSON.
  nlohmann::json fetch(const std::string& url, const std::string& init = "{}") {
    // Dumping the URL as JSON quotes and escapes it into a valid JavaScript string, while `init`
    // is pasted in as code. The script catches its own exceptions, so a refused fetch comes back
    // as an object with an "error" key. `length` counts the bytes of the body, not its characters.
    const std::string text =
        run("try {"
            "  const r = await fetch(" +
            nlohmann::json(url).dump() + ", " + init +
            ");"
            "  const body = await r.arrayBuffer();"
            "  return JSON.stringify({status: r.status, status_text: r.statusText,"
            "    headers: [...r.headers], length: body.byteLength,"
            "    text: new TextDecoder().decode(body)});"
            "} catch (e) { return JSON.stringify({error: String(e)}); }");
    // With exceptions turned off, text that is not JSON gives a discarded value. A "timeout" from
    // `run` thus becomes {"error": "timeout"}, and callers have one key to test for every failure.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return {{"error", text}};
    return parsed;
  }

  WebKitWebView* view() const { return m_view.get(); }

 private:
  // Released in reverse: the view, then its context, then the pool the context's scheme uses.
  task_pool m_pool;
  gobject_ptr<WebKitWebContext> m_context;
  gobject_ptr<WebKitWebView> m_view;
  GtkWidget* m_window = nullptr;
  bool m_loaded = false;
};

// The comparison is exact and the engine lists header names in lower case, so `name` must be lower
// case too. An answer without a header list gives "(absent)", which also stays distinct from a
// header whose value is empty.
std::string header_of(const nlohmann::json& answer, const std::string& name) {
  for (const auto& pair : answer.value("headers", nlohmann::json::array())) {
    if (pair.at(0).get<std::string>() == name) return pair.at(1).get<std::string>();
  }
  return "(absent)";
}

class app_scheme_engine : public ::testing::Test {
 protected:
  // The engine and the libraries under it (GStreamer's registry, Mesa's shader cache) write to the
  // user's cache and data directories even for an ephemeral context: scratch ones, removed at the
  // end, keep the user's home as it was.
  void SetUp() override {
    m_scratch.emplace("orl-app-scheme");
    // The variables must be in place before GTK and the engine start, since GLib remembers these
    // directories once it has looked them up. The final 1 replaces values inherited from the
    // user's session.
    for (const auto& [name, sub] :
         {std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_DATA_HOME", "/data"},
          std::pair{"XDG_CONFIG_HOME", "/config"}})
      setenv(name, (m_scratch->str() + sub).c_str(), 1);
    gtk_init(nullptr, nullptr);
  }
  // Runs after the test body, whose local engine is gone by then, so the directory is removed
  // after the view and context that wrote to it.
  void TearDown() override { m_scratch.reset(); }

 private:
  std::optional<testing_support::scratch_dir> m_scratch;
};

TEST_F(app_scheme_engine, a_page_of_the_public_origin_reads_documents_scripts_styles_and_routes) {
  engine e(orl::assets::fixture_bundle(), "https://localhost");
  ASSERT_TRUE(e.open_page_of("https://localhost"));
  struct row {
    const char* reason;
    std::string path;
    std::string init;
    std::string served;
    std::string type;
  };
  // `served` names the fixture file whose size the body must have. "/company" is no file of its
  // own and expects index.html, the fallback that client-side routing relies on.
  const row rows[] = {
      {"the root document", "/", "{}", "index.html", "text/html"},
      {"no path at all", "", "{}", "index.html", "text/html"},
      {"the script module", "/assets/index-Fx7Kq2Ab.js", "{}", "assets/index-Fx7Kq2Ab.js",
       "text/javascript"},
      {"the stylesheet", "/assets/index-Qm3Zt9Lp.css", "{}", "assets/index-Qm3Zt9Lp.css",
       "text/css"},
      {"a client route", "/company", "{}", "index.html", "text/html"},
      {"query and fragment are ignored", "/index.html?x=1#top", "{}", "index.html", "text/html"},
      {"POST gets the same answer", "/", "{method: 'POST', body: 'x'}", "index.html", "text/html"},
      {"PUT too", "/assets/index-Fx7Kq2Ab.js", "{method: 'PUT', body: 'x'}",
       "assets/index-Fx7Kq2Ab.js", "text/javascript"},
  };
  for (const row& r : rows) {
    const auto answer = e.fetch("orlendis://localhost" + r.path, r.init);
    // This has to stop the test: an error answer has no "status", and reading a missing key of a
    // const JSON object with [] is undefined.
    ASSERT_FALSE(answer.contains("error")) << r.reason << ": " << answer.dump();
    EXPECT_EQ(answer["status"], 200) << r.reason;
    EXPECT_EQ(answer["status_text"], "") << r.reason << ": no reason phrase";
    EXPECT_EQ(header_of(answer, "content-type"), r.type) << r.reason;
    EXPECT_EQ(answer["length"], read_fixture(r.served).size()) << r.reason;
  }
  // HEAD: same status and type, and the engine drops the body.
  const auto head = e.fetch("orlendis://localhost/assets/index-Qm3Zt9Lp.css", "{method: 'HEAD'}");
  ASSERT_FALSE(head.contains("error")) << head.dump();
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(header_of(head, "content-type"), "text/css");
}

TEST_F(app_scheme_engine, the_engine_accepts_the_answer_only_for_the_window_origin) {
  struct row {
    const char* reason;
    std::string page_origin;
    std::string window_origin;
    bool readable;
  };
  const row rows[] = {
      {"default port omitted", "https://localhost", "https://localhost", true},
      {"a non-default port included", "https://example.test:8443", "https://example.test:8443",
       true},
      {"the port left out does not match", "https://example.test:8443", "https://example.test",
       false},
      {"another origin's page cannot read it", "https://other.test", "https://localhost", false},
  };
  for (const row& r : rows) {
    // The origin is fixed when the scheme is registered on a context, so each row needs an engine
    // of its own.
    engine e(orl::assets::fixture_bundle(), r.window_origin);
    ASSERT_TRUE(e.open_page_of(r.page_origin)) << r.reason;
    const auto answer = e.fetch("orlendis://localhost/");
    // A refused cross-origin read rejects the fetch, which shows here as an "error" key.
    EXPECT_EQ(!answer.contains("error"), r.readable) << r.reason << ": " << answer.dump();
  }
}

TEST_F(app_scheme_engine, answers_carry_only_origin_and_type_and_ignore_range) {
  engine e(orl::assets::fixture_bundle(), "https://localhost");
  // A page of the app scheme itself reads every header of its own answers.
  ASSERT_TRUE(e.open_uri("orlendis://localhost/"));
  // Finding the element proves that the root document was really served, because `open_uri` is
  // also true after a failed load.
  EXPECT_EQ(e.run("return document.getElementById('root') ? 'root' : 'none';"), "root");
  for (const std::string path : {"/", "/assets/index-Fx7Kq2Ab.js", "/assets/index-Qm3Zt9Lp.css"}) {
    const auto answer = e.fetch("orlendis://localhost" + path);
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(header_of(answer, "access-control-allow-origin"), "https://localhost") << path;
    const std::string type = header_of(answer, "content-type");
    // A bare type is required: "text/html" passes, while "text/html; charset=utf-8" would not.
    EXPECT_EQ(type.find(';'), std::string::npos) << path << ": no charset or other parameter";
    for (const char* absent :
         {"content-security-policy", "cache-control", "expires", "etag", "last-modified", "pragma",
          "age", "cross-origin-opener-policy", "cross-origin-embedder-policy",
          "cross-origin-resource-policy", "accept-ranges", "content-range"}) {
      EXPECT_EQ(header_of(answer, absent), "(absent)") << path << ": " << absent;
    }
  }
  // The range asks for ten bytes, 0 to 9. The expected answer is still the whole file with 200,
  // not a part with 206.
  const auto ranged =
      e.fetch("orlendis://localhost/assets/index-Fx7Kq2Ab.js", "{headers: {Range: 'bytes=0-9'}}");
  ASSERT_FALSE(ranged.contains("error")) << ranged.dump();
  EXPECT_EQ(ranged["status"], 200);
  EXPECT_EQ(ranged["length"], read_fixture("assets/index-Fx7Kq2Ab.js").size());
}

TEST_F(app_scheme_engine, a_missing_root_document_gives_500_plain_text_with_the_origin) {
  // Declared before the engine, so the bundle is destroyed after it.
  const edited_bundle rootless({{"/index.html", true}});
  engine e(rootless.get(), "https://localhost");
  ASSERT_TRUE(e.open_page_of("https://localhost"));
  // A client route falls back to the root document, which this bundle lacks. The message then
  // names the requested path without its slash, not index.html.
  const auto answer = e.fetch("orlendis://localhost/company");
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["status"], 500);
  EXPECT_EQ(answer["status_text"], "");
  EXPECT_EQ(header_of(answer, "content-type"), "text/plain");
  EXPECT_EQ(answer["text"], "asset not found: company");
  // Other files still serve from the same bundle.
  EXPECT_EQ(e.fetch("orlendis://localhost/data.json")["status"], 200);
}

TEST_F(app_scheme_engine, the_manifests_extra_headers_go_on_found_files_only) {
  const std::map<std::string, std::string> extra{{"X-Frame-Options", "DENY"},
                                                 {"X-Orlendis-Test", "extra"}};
  // The second row passes no header map at all, which shows that the two extra headers come from
  // the settings and not from the scheme.
  const struct {
    const char* reason;
    std::optional<std::map<std::string, std::string>> headers;
    std::string frame_options;
    std::string test_header;
  } rows[] = {{"headers set", extra, "DENY", "extra"},
              {"headers absent", std::nullopt, "(absent)", "(absent)"}};
  for (const auto& r : rows) {
    engine e(orl::assets::fixture_bundle(), app_scheme_settings_of("https://localhost", r.headers));
    // A page of the app scheme reads every header of its own answers.
    ASSERT_TRUE(e.open_uri("orlendis://localhost/")) << r.reason;
    const auto answer = e.fetch("orlendis://localhost/data.json");
    ASSERT_FALSE(answer.contains("error")) << r.reason << ": " << answer.dump();
    EXPECT_EQ(header_of(answer, "x-frame-options"), r.frame_options) << r.reason;
    EXPECT_EQ(header_of(answer, "x-orlendis-test"), r.test_header) << r.reason;
    EXPECT_EQ(header_of(answer, "access-control-allow-origin"), "https://localhost") << r.reason;
    EXPECT_EQ(header_of(answer, "content-type"), "application/json") << r.reason;
  }

  // The 500 answer carries the origin and its type, never the extra headers.
  const edited_bundle rootless({{"/index.html", true}});
  engine e(rootless.get(), app_scheme_settings_of("https://localhost", extra));
  // The root would give 500 here, so a file that still exists is opened to get a page with the app
  // scheme's origin.
  ASSERT_TRUE(e.open_uri("orlendis://localhost/data.json"));
  const auto failed = e.fetch("orlendis://localhost/company");
  ASSERT_FALSE(failed.contains("error")) << failed.dump();
  EXPECT_EQ(failed["status"], 500);
  EXPECT_EQ(header_of(failed, "access-control-allow-origin"), "https://localhost");
  EXPECT_EQ(header_of(failed, "content-type"), "text/plain");
  EXPECT_EQ(header_of(failed, "x-frame-options"), "(absent)");
  EXPECT_EQ(header_of(failed, "x-orlendis-test"), "(absent)");
}

TEST_F(app_scheme_engine, parallel_requests_all_complete) {
  engine e(orl::assets::fixture_bundle(), "https://localhost");
  ASSERT_TRUE(e.open_page_of("https://localhost"));
  // The 48 URLs go through four files in turn, twelve times each; i = 5 gives
  // '/assets/index-Fx7Kq2Ab.js?n=5'. The scheme ignores the query, but it makes every URL
  // distinct, so one answer cannot stand in for another. `Promise.all` keeps the order of the
  // paths whatever order the answers come in, and a single failure makes the whole result an error
  // text.
  const std::string result = e.run(
      "const paths = [];"
      "for (let i = 0; i < 48; ++i) paths.push(['/', '/assets/index-Fx7Kq2Ab.js',"
      "  '/assets/index-Qm3Zt9Lp.css', '/images/noise'][i % 4] + '?n=' + i);"
      "const lengths = await Promise.all(paths.map(async p => {"
      "  const r = await fetch('orlendis://localhost' + p);"
      "  return (await r.arrayBuffer()).byteLength; }));"
      "return lengths.join(',');");
  std::string expected;
  for (int i = 0; i < 48; ++i) {
    // This list must keep the order of the one in the script, since both are indexed by i % 4.
    const char* files[] = {"index.html", "assets/index-Fx7Kq2Ab.js", "assets/index-Qm3Zt9Lp.css",
                           "images/noise"};
    if (i > 0) expected += ',';
    expected += std::to_string(read_fixture(files[i % 4]).size());
  }
  EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace orl::window_shell

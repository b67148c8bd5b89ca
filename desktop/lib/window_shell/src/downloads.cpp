#include "orl/window_shell/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/xdg/download_name.hpp"

namespace orl::window_shell {
namespace fs = std::filesystem;

namespace {

// The engine writes a download to its destination plus this suffix and renames it when done, so
// the destination's name must leave room for it.
constexpr std::string_view engine_partial_suffix = ".wkdownload";

// What the handlers of one download know of it, owned by its "failed" handler.
struct download_state {
  std::optional<std::string> reserved;  // the empty file made for it at its destination
  std::optional<std::string> refusal;   // why the destination handler cancelled it
};

// The longest file name the file system under `dir` takes, in bytes.
std::size_t name_limit(const fs::path& dir) {
  errno = 0;
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

// Creates `candidate` empty, failing if anything (a dangling link included) has the name, so that
// two downloads can never be handed the same file.
orl::result<orl::xdg::claim> claim_name(const fs::path& candidate) {
  const int fd =
      ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    ::close(fd);
    return orl::xdg::claim::taken_by_us;
  }
  if (errno == EEXIST) return orl::xdg::claim::in_use;
  return orl::fail(orl::error_kind::io,
                   "cannot create " + candidate.string() + ": " + std::strerror(errno));
}

void report_failure(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "download of \"%.*s\" failed: %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(reason.size()), reason.data());
}

// The empty file reserved for a download that then failed goes again; a file with content is
// someone's data and stays.
void release_reservation(const char* path) {
  struct stat st = {};
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path);
}

// Every failed download ends here, the ones refused by the destination handler included (it
// cancels them, naming its reason first).
void on_failed(WebKitDownload* download, GError* error, void* data) noexcept {
  const auto& state = *static_cast<const download_state*>(data);
  const char* reserved = state.reserved ? state.reserved->c_str() : nullptr;
  const char* refusal = state.refusal ? state.refusal->c_str() : nullptr;
  const char* destination = webkit_download_get_destination(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* suggested =
      response != nullptr ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  const char* name = reserved != nullptr      ? reserved
                     : destination != nullptr ? destination
                     : suggested != nullptr   ? suggested
                                              : "(unnamed)";
  const char* reason = refusal != nullptr                              ? refusal
                       : error != nullptr && error->message != nullptr ? error->message
                                                                       : "unknown error";
  report_failure(name, reason);
  if (reserved != nullptr) release_reservation(reserved);
}

void refuse(WebKitDownload* download, download_state& state, const char* reason) noexcept {
  try {
    state.refusal = reason;
  } catch (...) {
    state.refusal.reset();  // the failure is still reported, with the engine's own reason
  }
  webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested,
                               void* data) noexcept {
  auto& state = *static_cast<download_state*>(data);
  try {
    const auto base = download_base_dir(orl::xdg::process_environment());
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (!base) {
      refuse(download, state, "no directory to save it into");
      return TRUE;
    }
    const std::size_t limit = name_limit(*base);
    const std::size_t room =
        limit > engine_partial_suffix.size() + 16 ? limit - engine_partial_suffix.size() : limit;
    const auto dest = orl::xdg::download_destination(
        *base, uri != nullptr ? uri : "", suggested != nullptr ? suggested : "", room, &claim_name);
    if (!dest) {
      refuse(download, state, dest.error().message.c_str());
      return TRUE;
    }
    state.reserved = dest->string();
    // The empty file at the destination is the reservation made above: the engine replaces it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, dest->c_str());
  } catch (const std::exception& e) {
    refuse(download, state, e.what());
  } catch (...) {
    refuse(download, state, "the download handler failed");
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, void*) noexcept {
  // Both handlers live as long as the download; the "failed" one frees the state with it.
  auto* state = new download_state;
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), state);
  g_signal_connect_data(
      download, "failed", G_CALLBACK(&on_failed), state,
      [](void* data, GClosure*) { delete static_cast<download_state*>(data); }, GConnectFlags{});
}

}  // namespace

std::optional<fs::path> download_base_dir(const orl::xdg::environment& env) {
  if (auto dir = orl::xdg::user_download_dir(env)) return dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

void connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace orl::window_shell

#include "orl/assets/app_request.hpp"

namespace orl::assets {

std::string_view app_request_path(std::string_view uri) noexcept {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t prefix_size = app_scheme.size() + 3 + app_host.size();
  if (uri.size() < prefix_size || uri.substr(0, app_scheme.size()) != app_scheme ||
      uri.substr(app_scheme.size(), 3) != "://" ||
      uri.substr(app_scheme.size() + 3, app_host.size()) != app_host) {
    return {};
  }
  const std::string_view rest = uri.substr(prefix_size);
  // "orlendis://localhost.example/x" or "orlendis://localhost:1/x" name another authority: that
  // is not our host, so it gets the root document like any other host.
  if (!rest.empty() && rest.front() != '/') return {};
  return rest;
}

app_response answer_app_request(const bundle& assets, std::string_view uri,
                                const app_scheme_settings& settings,
                                const diagnostic_sink& diagnostics) {
  app_response response;
  auto answer = lookup_asset(assets, app_request_path(uri), diagnostics);
  if (!answer) {
    const std::string& text = answer.error().message;
    response.status = 500;
    response.content_type = "text/plain";
    response.headers = {{"Access-Control-Allow-Origin", settings.window_origin},
                        {"Content-Type", "text/plain"}};
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.headers = settings.extra_headers;
  response.headers.emplace_back("Access-Control-Allow-Origin", settings.window_origin);
  response.headers.emplace_back("Content-Type", answer->content_type);
  if (answer->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *answer->content_security_policy);
  }
  response.content_type = std::move(answer->content_type);
  response.body = std::move(answer->body);
  return response;
}

}  // namespace orl::assets

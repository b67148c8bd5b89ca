#pragma once
// Which code answers which request: the API's operations by exact path and method (405 with Allow
// otherwise, JSON 404 for unknown API paths), the web client's files for everything else. Every
// answer, refusals of the transport included, gets the security headers and one access log line.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include <orl/server/static_files.hpp>

#include "api.hpp"
#include "http_message.hpp"

namespace orl::server {

class site_router final : public http_handler {
 public:
  site_router(api_operations& api, const static_site& site, std::shared_ptr<spdlog::logger> log);

  bool blocks(const http_request& request) const override;
  http_response handle(const http_request& request) override;
  http_response refusal(const http_request& partial, int status, std::string_view message) override;

 private:
  using operation = http_response (api_operations::*)(const http_request&);
  struct method_entry {
    const char* method;
    operation run;
    bool blocks;
  };
  struct route {
    const char* path;
    std::vector<method_entry> methods;
    std::string allow{};  // the Allow header of a 405, made from methods
  };

  const route* find(std::string_view path) const;
  const method_entry* find_method(const route& r, std::string_view method) const;
  http_response route_request(const http_request& request);
  http_response static_file(const http_request& request) const;
  http_response finish(const http_request& request, http_response response) const;

  api_operations& m_api;
  const static_site& m_site;
  std::shared_ptr<spdlog::logger> m_log;
  std::vector<route> m_routes;
};

}  // namespace orl::server

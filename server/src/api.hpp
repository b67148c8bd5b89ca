#pragma once
// The client's operations under /api/v1/: each takes a complete request and gives its answer.
// Routing, security headers and the access log are the router's.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include <orl/server/app.hpp>
#include <orl/server/passwords.hpp>
#include <orl/server/store.hpp>
#include <orl/server/throttle.hpp>

#include "http_message.hpp"

namespace orl::server {

// A JSON error answer {"error": message}.
http_response json_error(int status, std::string_view message);

class api_operations {
 public:
  // on_fatal is called once the database turns out to be gone, with the reason.
  api_operations(const server_config& config, store& db, password_hasher& hasher,
                 login_throttle& throttle, std::shared_ptr<spdlog::logger> log,
                 std::function<void(const std::string&)> on_fatal);

  http_response setup_status(const http_request& req);
  http_response register_installation(const http_request& req);
  http_response create_administrator(const http_request& req);
  http_response read_session(const http_request& req);
  http_response log_in(const http_request& req);
  http_response log_out(const http_request& req);
  http_response read_company(const http_request& req);

 private:
  http_response storage_failure(const orl::error& e);
  // The live session named by the request's cookie, or nothing with the refusal to send.
  std::optional<session_row> current_session(const http_request& req, http_response& refusal);

  const server_config& m_config;
  store& m_store;
  password_hasher& m_hasher;
  login_throttle& m_throttle;
  std::shared_ptr<spdlog::logger> m_log;
  std::function<void(const std::string&)> m_on_fatal;
};

}  // namespace orl::server

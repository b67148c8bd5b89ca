#pragma once
// The local development CA: without certificate files the server makes a CA of its own and a
// server certificate for localhost, 127.0.0.1 and ::1 signed by it, keeps them in a directory and
// reuses them on later runs.

#include <filesystem>
#include <optional>
#include <string>

#include <orl/base/result.hpp>

namespace orl::server {

struct tls_files {
  std::filesystem::path certificate;     // PEM, the server certificate
  std::filesystem::path private_key;     // PEM, its key (mode 0600)
  std::filesystem::path ca_certificate;  // PEM, the CA a client must trust
  bool created = false;                  // whether this call made any of them
  // Why an existing CA could not be used and was replaced (empty when none was): clients that
  // trusted the old one refuse the new one until told to trust it.
  std::string ca_replaced;
};

// Makes sure dir holds a usable CA and server certificate: reuses them while they are valid for
// at least another 30 days and belong together; otherwise makes what is missing.
result<tls_files> ensure_dev_certificate(const std::filesystem::path& dir);

// What is wrong with the validity period of the first certificate in a PEM file ("expired on
// ...", "not valid before ..."), or nothing when it is valid now or cannot be read.
std::optional<std::string> certificate_validity_problem(const std::filesystem::path& pem);

}  // namespace orl::server

#pragma once
// Random tokens for session cookies and CSRF protection.

#include <string>
#include <string_view>

namespace orl::server {

// 32 random bytes as unpadded base64url (43 characters).
std::string random_token();
// The value stored for a session cookie: a keyless BLAKE2b-256 digest, so a copy of the
// database does not hand out live sessions.
std::string token_digest(std::string_view token);
// Compares two texts in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace orl::server

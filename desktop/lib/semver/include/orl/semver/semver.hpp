#pragma once
// Semantic versions as defined by SemVer 2.0.0.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orl/base/result.hpp"

namespace orl::semver {

// One dot-separated pre-release identifier: numeric ones compare as numbers (SemVer 11.4.1).
struct identifier {
  std::string text;
  bool numeric = false;

  friend bool operator==(const identifier&, const identifier&) = default;
};

struct version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<identifier> pre_release;  // empty: a normal version
  std::vector<std::string> build;       // build metadata, ignored by precedence (SemVer 10)

  // Structural equality: build metadata counts here, unlike in precedence().
  friend bool operator==(const version&, const version&) = default;
};

// Parses `text` by the SemVer 2.0.0 grammar (no leading "v", no surrounding spaces). Fails with
// error_kind::parse and a message naming the offending part and its position.
orl::result<version> parse(std::string_view text);

// Precedence by SemVer 11: build metadata is ignored, so two versions differing only in build
// metadata are equivalent, not equal.
std::weak_ordering precedence(const version& a, const version& b) noexcept;

// The canonical text form; parse(to_string(v)) == v.
std::string to_string(const version& v);

}  // namespace orl::semver

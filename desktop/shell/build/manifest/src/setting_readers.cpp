/*
 * Converts single manifest settings from JSON into the types of the manifest record. Each reader
 * fetches its key through the object_reader, which also marks the key as seen, so the caller's
 * finish() has to come after them. Bad input is added to the reader's problem list and reading
 * goes on, so a value may be left empty, partial or unchanged once a problem is recorded. A
 * missing key and an explicit null look the same here, because get() yields null for both.
 */
#include "setting_readers.hpp"

#include <utility>
#include <variant>

#include "orl/semver/semver.hpp"

namespace orl::manifest_gen {

// Missing, null and wrongly typed settings all give an empty string, but only the wrong type is
// recorded as a problem.
void read_text(object_reader& r, const std::string& key, std::string& value) {
  value = r.optional_string(key).value_or("");
}

void read_required(object_reader& r, const std::string& key, std::string& value) {
  value = r.required_string(key);
}

void read_non_empty(object_reader& r, const std::string& key, std::string& value) {
  value = r.required_string(key);
  // required_string has already reported a missing key and returned an empty string; the present()
  // test stops that key from being called empty as well.
  if (r.present(key) && value.empty()) r.out().add(r.field(key), "must not be empty");
}

// Reverse-domain form: at least two dot-separated labels of letters, digits and hyphens, none
// empty and none starting or ending with a hyphen.
bool is_reverse_domain(std::string_view id) {
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // After a trailing dot, start equals id.size(); substr accepts that and gives an empty label,
    // so "com." is refused on its second label.
    const std::string_view label =
        id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    // For "com.example.app" labels start at 0, 4 and 12 and the count ends at 3; "localhost" ends
    // at 1 and fails the final test.
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

void read_identifier(object_reader& r, const std::string& key, std::string& value) {
  value = r.required_string(key);
  // An empty value would fail the domain test too, so it is kept out of this branch to get the
  // plainer message below.
  if (r.present(key) && !value.empty() && !is_reverse_domain(value)) {
    r.out().add(r.field(key),
                "\"" + value + "\" is not a reverse-domain name such as com.example.app");
  } else if (r.present(key) && value.empty()) {
    r.out().add(r.field(key), "must not be empty");
  }
}

void read_version(object_reader& r, const std::string& key, std::optional<std::string>& value) {
  value = r.optional_string(key);
  if (!value) return;
  // The text stays in value even when it does not parse; the recorded problem is what makes the
  // tool stop before writing output.
  if (auto v = orl::semver::parse(*value); !v) r.out().add(r.field(key), v.error().message);
}

void read_dev_server_url(object_reader& r, const std::string& key,
                         std::optional<orl::url::url>& value) {
  const auto text = r.optional_string(key);
  if (!text) return;
  // Only a successful parse assigns value; a missing or bad URL leaves it as the caller set it.
  auto u = orl::url::parse(*text);
  if (!u) {
    r.out().add(r.field(key), "not an absolute URL: " + u.error().message);
  } else {
    value = std::move(*u);
  }
}

// A text that parses as an http(s) URL is a served front end; any other text is a directory
// relative to the manifest; a list names the files.
void read_frontend(object_reader& r, const std::string& key,
                   std::optional<orl::frontend_source>& value) {
  const json& fd = r.get(key);
  if (fd.is_string()) {
    const std::string text = fd.get<std::string>();
    auto u = orl::url::parse(text);
    // The scheme matters as well as the parse: text with another scheme, such as ftp, falls
    // through and is taken as a directory.
    if (u && (u->scheme() == "http" || u->scheme() == "https")) {
      value = orl::frontend_url{*u};
    } else if (text.empty()) {
      r.out().add(r.field(key), "must not be empty");
    } else {
      value = orl::frontend_directory{text};
    }
  } else if (fd.is_array()) {
    // strings_of drops entries that are not strings and reports each by index, so the stored list
    // can be shorter than the JSON one.
    value = orl::frontend_files{object_reader::strings_of(fd, r.field(key), r.out())};
  } else if (!fd.is_null()) {
    r.out().add(
        r.field(key),
        std::string("expected a URL, a directory or a list of files, found ") + type_name(fd));
  }
}

void read_csp(object_reader& r, const std::string& key, std::optional<orl::csp_policy>& value) {
  const json& v = r.get(key);
  if (v.is_null()) return;
  if (v.is_string()) {
    // A policy given as one string is kept whole, without splitting it into directives.
    value = orl::csp_policy{v.get<std::string>()};
    return;
  }
  if (!v.is_object()) {
    r.out().add(
        r.field(key),
        std::string("expected a policy string or a map of directives, found ") + type_name(v));
    return;
  }
  std::map<std::string, std::vector<std::string>> directives;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string path = r.field(key) + "." + it.key();
    if (it->is_string()) {
      // A lone string becomes a list of one and is not split at spaces: "'self' data:" stays a
      // single entry.
      directives[it.key()] = {it->get<std::string>()};
    } else {
      directives[it.key()] = object_reader::strings_of(*it, path, r.out());
    }
  }
  value = orl::csp_policy{std::move(directives)};
}

void read_keep_asset_csp(object_reader& r, const std::string& key,
                         orl::keep_asset_csp_setting& value) {
  const json& keep = r.get(key);
  // A boolean and a list are both stored in the same setting; null keeps the value the caller
  // passed in.
  if (keep.is_boolean()) {
    value = keep.get<bool>();
  } else if (keep.is_array()) {
    value = object_reader::strings_of(keep, r.field(key), r.out());
  } else if (!keep.is_null()) {
    r.out().add(r.field(key), std::string("expected a boolean or a list of directive names, "
                                          "found ") +
                                  type_name(keep));
  }
}

void read_scope(object_reader& r, const std::string& key, orl::file_scope& value) {
  const json& scope = r.get(key);
  if (scope.is_array()) {
    value = object_reader::strings_of(scope, r.field(key), r.out());
  } else if (scope.is_object()) {
    // The nested reader has its own set of seen keys and extends the field path, so a misspelt
    // "alow" is reported under this setting's path.
    object_reader lists(scope, r.field(key), r.out());
    orl::file_scope_lists read{lists.string_list("allow"), lists.string_list("deny")};
    // Must follow both string_list calls, since finish() reports each key that has not been asked
    // for yet.
    lists.finish();
    value = std::move(read);
  } else if (!scope.is_null()) {
    r.out().add(r.field(key),
                std::string("expected a list of paths or an object with allow and deny, found ") +
                    type_name(scope));
  }
}

void read_isolation(object_reader& r, const std::string& key, orl::isolation_setting& value) {
  const json& iso = r.get(key);
  // Only the exact string "plain" matches; other strings reach the last branch and are reported.
  if (iso.is_string() && iso.get<std::string>() == "plain") {
    value = orl::isolation_plain{};
  } else if (iso.is_object()) {
    object_reader isolated(iso, r.field(key), r.out());
    // A missing dir still stores the isolated form with an empty path, and required_string records
    // the problem.
    value = orl::isolation_isolated{isolated.required_string("dir")};
    isolated.finish();
  } else if (!iso.is_null()) {
    r.out().add(r.field(key), "expected \"plain\" or an object with dir");
  }
}

void read_headers(object_reader& r, const std::string& key,
                  std::optional<std::map<std::string, std::string>>& value) {
  const json& headers = r.get(key);
  if (headers.is_object()) {
    std::map<std::string, std::string> read;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (!it->is_string()) {
        // The bad header is left out and the loop goes on, so one run reports each wrong entry.
        r.out().add(r.field(key) + "." + it.key(), "expected a string");
      } else {
        read[it.key()] = it->get<std::string>();
      }
    }
    // An empty object gives a present but empty map, unlike a missing key, which leaves value
    // untouched.
    value = std::move(read);
  } else if (!headers.is_null()) {
    r.out().add(r.field(key), std::string("expected a map of header names to values, found ") +
                                  type_name(headers));
  }
}

void read_targets(object_reader& r, const std::string& key, std::vector<std::string>& value) {
  const json& targets = r.get(key);
  if (targets.is_array()) {
    value = object_reader::strings_of(targets, r.field(key), r.out());
  } else if (!(targets.is_null() || (targets.is_string() && targets.get<std::string>() == "all"))) {
    r.out().add(r.field(key), "expected \"all\" or a list of package formats");
  }
}

}  // namespace orl::manifest_gen

#pragma once
// The settings that are read in their own way: required and checked texts, URLs, the front end,
// policies, scopes, headers and package targets. Each reads `key` of `r` into `value`; a setting
// with a problem keeps its default and the problem goes to r.out().

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orl/app_context/manifest.hpp"
#include "orl/url/url.hpp"
#include "reader.hpp"

namespace orl::manifest_gen {

// A text that may be missing (then empty).
void read_text(object_reader& r, const std::string& key, std::string& value);

// A text that must be there.
void read_required(object_reader& r, const std::string& key, std::string& value);

// A text that must be there and not be empty.
void read_non_empty(object_reader& r, const std::string& key, std::string& value);

// Reverse-domain form: at least two dot-separated labels of letters, digits and hyphens, none
// empty and none starting or ending with a hyphen.
bool is_reverse_domain(std::string_view id);

// The application identifier: required, in reverse-domain form.
void read_identifier(object_reader& r, const std::string& key, std::string& value);

// A SemVer 2.0.0 version text, when given.
void read_version(object_reader& r, const std::string& key, std::optional<std::string>& value);

// An absolute URL, when given.
void read_dev_server_url(object_reader& r, const std::string& key,
                         std::optional<orl::url::url>& value);

// A text that parses as an http(s) URL is a served front end; any other text is a directory
// relative to the manifest; a list names the files.
void read_frontend(object_reader& r, const std::string& key,
                   std::optional<orl::frontend_source>& value);

// A policy string or a map of directive names to one source or a list of them.
void read_csp(object_reader& r, const std::string& key, std::optional<orl::csp_policy>& value);

// A boolean or a list of directive names.
void read_keep_asset_csp(object_reader& r, const std::string& key,
                         orl::keep_asset_csp_setting& value);

// A list of paths or an object with allow and deny lists.
void read_scope(object_reader& r, const std::string& key, orl::file_scope& value);

// "plain" or an object with dir.
void read_isolation(object_reader& r, const std::string& key, orl::isolation_setting& value);

// A map of header names to text values.
void read_headers(object_reader& r, const std::string& key,
                  std::optional<std::map<std::string, std::string>>& value);

// "all" (every package format, read as an empty list) or a list of formats.
void read_targets(object_reader& r, const std::string& key, std::vector<std::string>& value);

}  // namespace orl::manifest_gen

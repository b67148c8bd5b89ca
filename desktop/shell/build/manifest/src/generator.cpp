// orl_manifest_gen: reads the application manifest (JSON), checks every setting, decodes the 32x32
// bundle icon, and writes a C++ source that defines the constants of orl/manifest/constants.hpp.
//
// usage: orl_manifest_gen --manifest FILE --output FILE.cpp --package-version X.Y.Z
//
// Every problem is reported as "<manifest>: <field>: <problem>" on standard error; any problem
// makes the exit status 1 and no output is written.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "orl/app_context/catalogue.hpp"
#include "orl/app_context/manifest.hpp"
#include "orl/semver/semver.hpp"
#include "orl/url/url.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Collects problems by field path; readers return a default after recording one, so that one run
// names every bad field.
class problems {
 public:
  void add(const std::string& field, const std::string& problem) {
    m_items.push_back(field + ": " + problem);
  }
  bool empty() const { return m_items.empty(); }
  const std::vector<std::string>& items() const { return m_items; }

 private:
  std::vector<std::string> m_items;
};

std::string join_path(const std::string& base, const std::string& key) {
  return base.empty() ? key : base + "." + key;
}

std::string index_path(const std::string& base, std::size_t i) {
  return base + "[" + std::to_string(i) + "]";
}

const char* type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  return "an object";
}

// Reads the settings of one JSON object; finish() reports the keys nobody asked for, so a
// misspelt setting fails the build instead of silently taking its default.
class object_reader {
 public:
  object_reader(const json& object, std::string path, problems& out)
      : m_object(object), m_path(std::move(path)), m_out(out) {
    if (!m_object.is_object()) {
      m_out.add(m_path.empty() ? "manifest" : m_path,
                std::string("expected an object, found ") + type_name(m_object));
    }
  }

  const std::string& path() const { return m_path; }
  std::string field(const std::string& key) const { return join_path(m_path, key); }
  problems& out() { return m_out; }

  // The value under `key`, or null when it is missing.
  const json& get(const std::string& key) {
    static const json null_value;
    m_seen.insert(key);
    if (!m_object.is_object()) return null_value;
    auto it = m_object.find(key);
    return it == m_object.end() ? null_value : *it;
  }

  bool present(const std::string& key) { return !get(key).is_null(); }

  std::optional<std::string> optional_string(const std::string& key) {
    const json& v = get(key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return wrong(key, "a string", v), std::nullopt;
    return v.get<std::string>();
  }

  std::string required_string(const std::string& key) {
    const json& v = get(key);
    if (v.is_null()) return m_out.add(field(key), "required setting is missing"), std::string();
    if (!v.is_string()) return wrong(key, "a string", v), std::string();
    return v.get<std::string>();
  }

  bool boolean(const std::string& key, bool fallback) {
    const json& v = get(key);
    if (v.is_null()) return fallback;
    if (!v.is_boolean()) return wrong(key, "a boolean", v), fallback;
    return v.get<bool>();
  }

  std::uint32_t dimension(const std::string& key, std::uint32_t fallback) {
    const json& v = get(key);
    if (v.is_null()) return fallback;
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() == 0 || v.get<std::uint64_t>() > 100000) {
      m_out.add(field(key), "expected a whole number of pixels from 1 to 100000");
      return fallback;
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }

  std::vector<std::string> string_list(const std::string& key) {
    const json& v = get(key);
    if (v.is_null()) return {};
    return strings_of(v, field(key), m_out);
  }

  std::optional<std::vector<std::string>> optional_string_list(const std::string& key) {
    const json& v = get(key);
    if (v.is_null()) return std::nullopt;
    return strings_of(v, field(key), m_out);
  }

  static std::vector<std::string> strings_of(const json& v, const std::string& path,
                                             problems& out) {
    std::vector<std::string> items;
    if (!v.is_array()) {
      out.add(path, std::string("expected a list of strings, found ") + type_name(v));
      return items;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) {
        out.add(index_path(path, i), std::string("expected a string, found ") + type_name(v[i]));
      } else {
        items.push_back(v[i].get<std::string>());
      }
    }
    return items;
  }

  void finish() {
    if (!m_object.is_object()) return;
    for (auto it = m_object.begin(); it != m_object.end(); ++it) {
      if (!m_seen.contains(it.key())) m_out.add(field(it.key()), "unknown setting");
    }
  }

 private:
  void wrong(const std::string& key, const char* expected, const json& v) {
    m_out.add(field(key), std::string("expected ") + expected + ", found " + type_name(v));
  }

  const json& m_object;
  std::string m_path;
  problems& m_out;
  std::set<std::string> m_seen;
};

// Reverse-domain form: at least two dot-separated labels of letters, digits and hyphens, none
// empty and none starting or ending with a hyphen.
bool is_reverse_domain(std::string_view id) {
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label =
        id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

// What the generator knows beyond the record: the texts it keeps for the run-time parse steps.
struct parsed_manifest {
  orl::manifest_record record;
  std::optional<std::string> dev_server_url_text;
  std::string frontend_kind = "absent";
  std::vector<std::string> frontend_values;
};

void read_identity(object_reader r, parsed_manifest& pm) {
  orl::manifest_record& m = pm.record;
  m.product_name = r.optional_string("product_name");
  m.version = r.optional_string("version");
  if (m.version) {
    auto v = orl::semver::parse(*m.version);
    if (!v) r.out().add(r.field("version"), v.error().message);
  }
  m.identifier = r.required_string("identifier");
  if (r.present("identifier") && !m.identifier.empty() && !is_reverse_domain(m.identifier)) {
    r.out().add(r.field("identifier"),
                "\"" + m.identifier + "\" is not a reverse-domain name such as com.example.app");
  } else if (r.present("identifier") && m.identifier.empty()) {
    r.out().add(r.field("identifier"), "must not be empty");
  }
  m.executable_name = r.optional_string("executable_name");
  r.finish();
}

void read_build(object_reader r, parsed_manifest& pm) {
  orl::build_settings& b = pm.record.build;
  pm.dev_server_url_text = r.optional_string("dev_server_url");
  if (pm.dev_server_url_text) {
    auto u = orl::url::parse(*pm.dev_server_url_text);
    if (!u) {
      r.out().add(r.field("dev_server_url"), "not an absolute URL: " + u.error().message);
    } else {
      b.dev_server_url = *u;
    }
  }
  // A text that parses as an http(s) URL is a served front end; any other text is a directory
  // relative to the manifest; a list names the files.
  const json& fd = r.get("frontend_dir");
  if (fd.is_string()) {
    const std::string text = fd.get<std::string>();
    auto u = orl::url::parse(text);
    if (u && (u->scheme() == "http" || u->scheme() == "https")) {
      pm.frontend_kind = "url";
      b.frontend_dir = orl::frontend_url{*u};
    } else if (text.empty()) {
      r.out().add(r.field("frontend_dir"), "must not be empty");
    } else {
      pm.frontend_kind = "directory";
      b.frontend_dir = orl::frontend_directory{text};
    }
    pm.frontend_values = {text};
  } else if (fd.is_array()) {
    pm.frontend_kind = "files";
    pm.frontend_values = object_reader::strings_of(fd, r.field("frontend_dir"), r.out());
    b.frontend_dir = orl::frontend_files{pm.frontend_values};
  } else if (!fd.is_null()) {
    r.out().add(r.field("frontend_dir"), std::string("expected a URL, a directory or a list of "
                                                     "files, found ") +
                                             type_name(fd));
  }
  b.before_dev_command = r.optional_string("before_dev_command");
  b.before_build_command = r.optional_string("before_build_command");
  b.before_bundle_command = r.optional_string("before_bundle_command");
  b.runner = r.optional_string("runner");
  b.features = r.optional_string_list("features");
  b.watch_dirs = r.string_list("watch_dirs");
  b.strip_unused_commands = r.boolean("strip_unused_commands", false);
  b.compress_assets = r.boolean("compress_assets", true);
  r.finish();
}

void read_app(object_reader r, parsed_manifest& pm) {
  orl::app_settings& a = pm.record.app;
  const json& windows = r.get("windows");
  if (!windows.is_null() && !windows.is_array()) {
    r.out().add(r.field("windows"), std::string("expected a list, found ") + type_name(windows));
  } else if (windows.is_array()) {
    std::set<std::string> labels;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      object_reader w(windows[i], index_path(r.field("windows"), i), r.out());
      orl::window_settings s;
      s.label = w.required_string("label");
      if (w.present("label") && s.label.empty()) w.out().add(w.field("label"), "must not be empty");
      if (!s.label.empty() && !labels.insert(s.label).second) {
        w.out().add(w.field("label"), "\"" + s.label + "\" is used by an earlier window");
      }
      s.title = w.optional_string("title").value_or("");
      s.url = w.optional_string("url");
      s.width = w.dimension("width", s.width);
      s.height = w.dimension("height", s.height);
      s.resizable = w.boolean("resizable", true);
      s.decorations = w.boolean("decorations", true);
      s.visible = w.boolean("visible", true);
      w.finish();
      a.windows.push_back(std::move(s));
    }
  }
  if (r.present("tray_icon")) {
    object_reader t(r.get("tray_icon"), r.field("tray_icon"), r.out());
    orl::tray_icon_settings tray;
    tray.icon_path = t.required_string("icon_path");
    tray.tooltip = t.optional_string("tooltip");
    t.finish();
    a.tray_icon = std::move(tray);
  }
  a.global_api_object = r.boolean("global_api_object", false);
  a.gtk_app_id_from_identifier = r.boolean("gtk_app_id_from_identifier", false);
  if (r.present("directory_overrides")) {
    object_reader d(r.get("directory_overrides"), r.field("directory_overrides"), r.out());
    orl::directory_overrides o;
    o.data = d.optional_string("data");
    o.local_data = d.optional_string("local_data");
    o.cache = d.optional_string("cache");
    o.config = d.optional_string("config");
    d.finish();
    a.directory_overrides = std::move(o);
  }
  a.macos_private_interfaces = r.boolean("macos_private_interfaces", false);
  r.finish();
}

std::optional<orl::csp_policy> read_csp(object_reader& r, const std::string& key) {
  const json& v = r.get(key);
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return orl::csp_policy{v.get<std::string>()};
  if (!v.is_object()) {
    r.out().add(r.field(key), std::string("expected a policy string or a map of directives, "
                                          "found ") +
                                  type_name(v));
    return std::nullopt;
  }
  std::map<std::string, std::vector<std::string>> directives;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string path = r.field(key) + "." + it.key();
    if (it->is_string()) {
      directives[it.key()] = {it->get<std::string>()};
    } else {
      directives[it.key()] = object_reader::strings_of(*it, path, r.out());
    }
  }
  return orl::csp_policy{std::move(directives)};
}

void read_security(object_reader r, parsed_manifest& pm,
                   const orl::permission_catalogue& catalogue) {
  orl::security_settings& s = pm.record.security;
  s.csp = read_csp(r, "csp");
  s.dev_csp = read_csp(r, "dev_csp");
  s.freeze_prototype = r.boolean("freeze_prototype", false);
  const json& keep = r.get("keep_asset_csp");
  if (keep.is_boolean()) {
    s.keep_asset_csp = keep.get<bool>();
  } else if (keep.is_array()) {
    s.keep_asset_csp = object_reader::strings_of(keep, r.field("keep_asset_csp"), r.out());
  } else if (!keep.is_null()) {
    r.out().add(
        r.field("keep_asset_csp"),
        std::string("expected a boolean or a list of directive names, found ") + type_name(keep));
  }
  if (r.present("file_protocol")) {
    object_reader f(r.get("file_protocol"), r.field("file_protocol"), r.out());
    s.file_protocol.enabled = f.boolean("enabled", false);
    const json& scope = f.get("scope");
    if (scope.is_array()) {
      s.file_protocol.scope = object_reader::strings_of(scope, f.field("scope"), f.out());
    } else if (scope.is_object()) {
      object_reader sc(scope, f.field("scope"), f.out());
      orl::file_scope_lists lists{sc.string_list("allow"), sc.string_list("deny")};
      sc.finish();
      s.file_protocol.scope = std::move(lists);
    } else if (!scope.is_null()) {
      f.out().add(f.field("scope"), std::string("expected a list of paths or an object with "
                                                "allow and deny, found ") +
                                        type_name(scope));
    }
    f.finish();
  }
  const json& iso = r.get("isolation");
  if (iso.is_string() && iso.get<std::string>() == "plain") {
    s.isolation = orl::isolation_plain{};
  } else if (iso.is_object()) {
    object_reader i(iso, r.field("isolation"), r.out());
    s.isolation = orl::isolation_isolated{i.required_string("dir")};
    i.finish();
  } else if (!iso.is_null()) {
    r.out().add(r.field("isolation"), "expected \"plain\" or an object with dir");
  }
  const json& caps = r.get("capabilities");
  if (caps.is_array()) {
    std::set<std::string> ids;
    for (std::size_t i = 0; i < caps.size(); ++i) {
      object_reader c(caps[i], index_path(r.field("capabilities"), i), r.out());
      orl::capability cap;
      cap.identifier = c.required_string("identifier");
      if (!cap.identifier.empty() && !ids.insert(cap.identifier).second) {
        c.out().add(c.field("identifier"), "\"" + cap.identifier + "\" is used twice");
      }
      cap.description = c.optional_string("description").value_or("");
      cap.windows = c.string_list("windows");
      cap.webviews = c.string_list("webviews");
      cap.permissions = c.string_list("permissions");
      for (std::size_t k = 0; k < cap.permissions.size(); ++k) {
        const std::string& id = cap.permissions[k];
        if (catalogue.find_permission(id) == nullptr && catalogue.find_set(id) == nullptr) {
          c.out().add(index_path(c.field("permissions"), k),
                      "\"" + id + "\" is not a permission or permission set of the catalogue");
        }
      }
      cap.local = c.boolean("local", true);
      cap.remote_urls = c.string_list("remote_urls");
      c.finish();
      s.capabilities.push_back(std::move(cap));
    }
  } else if (!caps.is_null()) {
    r.out().add(r.field("capabilities"), std::string("expected a list, found ") + type_name(caps));
  }
  const json& headers = r.get("extra_headers");
  if (headers.is_object()) {
    std::map<std::string, std::string> h;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (!it->is_string()) {
        r.out().add(r.field("extra_headers") + "." + it.key(), "expected a string");
      } else {
        h[it.key()] = it->get<std::string>();
      }
    }
    s.extra_headers = std::move(h);
  } else if (!headers.is_null()) {
    r.out().add(
        r.field("extra_headers"),
        std::string("expected a map of header names to values, found ") + type_name(headers));
  }
  r.finish();
}

void read_bundle(object_reader r, parsed_manifest& pm) {
  orl::bundle_settings& b = pm.record.bundle;
  b.active = r.boolean("active", false);
  const json& targets = r.get("targets");
  if (targets.is_array()) {
    b.targets = object_reader::strings_of(targets, r.field("targets"), r.out());
  } else if (!(targets.is_null() || (targets.is_string() && targets.get<std::string>() == "all"))) {
    r.out().add(r.field("targets"), "expected \"all\" or a list of package formats");
  }
  b.icons = r.string_list("icons");
  b.resources = r.string_list("resources");
  b.external_binaries = r.string_list("external_binaries");
  b.copyright = r.optional_string("copyright");
  b.category = r.optional_string("category");
  b.publisher = r.optional_string("publisher");
  b.homepage = r.optional_string("homepage");
  b.short_description = r.optional_string("short_description");
  b.long_description = r.optional_string("long_description");
  b.license = r.optional_string("license");
  b.license_file = r.optional_string("license_file");
  r.finish();
}

// Decodes a PNG into straight-alpha RGBA, top row first.
bool decode_png(const fs::path& file, std::vector<std::uint8_t>& rgba, std::uint32_t& width,
                std::uint32_t& height, std::string& problem) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    problem = std::string("cannot read as PNG: ") + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    problem = std::string("cannot decode PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  width = image.width;
  height = image.height;
  return true;
}

// A C++ string literal for any bytes: octal escapes cannot run into the next character.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string str(std::string_view text) {
  return "std::string(" + literal(text) + ", " + std::to_string(text.size()) + ")";
}

std::string opt_str(const std::optional<std::string>& text) {
  return text ? str(*text) : std::string("std::nullopt");
}

std::string str_list(const std::vector<std::string>& items) {
  std::string out = "std::vector<std::string>{";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + str(items[i]);
  return out + "}";
}

std::string view(std::string_view text) {
  return "std::string_view(" + literal(text) + ", " + std::to_string(text.size()) + ")";
}

std::string opt_view(const std::optional<std::string>& text) {
  return text ? view(*text) : std::string("std::nullopt");
}

const char* boolean(bool b) {
  return b ? "true" : "false";
}

std::string csp_expr(const std::optional<orl::csp_policy>& csp) {
  if (!csp) return "std::nullopt";
  if (const auto* text = std::get_if<std::string>(&*csp))
    return "orl::csp_policy{" + str(*text) + "}";
  std::string out = "orl::csp_policy{std::map<std::string, std::vector<std::string>>{";
  for (const auto& [name, sources] : std::get<1>(*csp)) {
    out += "{" + str(name) + ", " + str_list(sources) + "}, ";
  }
  return out + "}}";
}

// The settings that fill_other_settings() assigns: everything but identity, the dev server
// address, the front end and the bundle icons, which the context builder makes itself.
void emit_fill(std::ostream& o, const orl::manifest_record& m) {
  const orl::build_settings& b = m.build;
  o << "void fill_other_settings(orl::manifest_record& m) {\n";
  o << "  m.build.before_dev_command = " << opt_str(b.before_dev_command) << ";\n";
  o << "  m.build.before_build_command = " << opt_str(b.before_build_command) << ";\n";
  o << "  m.build.before_bundle_command = " << opt_str(b.before_bundle_command) << ";\n";
  o << "  m.build.runner = " << opt_str(b.runner) << ";\n";
  o << "  m.build.features = " << (b.features ? str_list(*b.features) : std::string("std::nullopt"))
    << ";\n";
  o << "  m.build.watch_dirs = " << str_list(b.watch_dirs) << ";\n";
  o << "  m.build.strip_unused_commands = " << boolean(b.strip_unused_commands) << ";\n";
  o << "  m.build.compress_assets = " << boolean(b.compress_assets) << ";\n";

  const orl::app_settings& a = m.app;
  o << "  m.app.windows.clear();\n";
  for (const orl::window_settings& w : a.windows) {
    o << "  m.app.windows.push_back(orl::window_settings{" << str(w.label) << ", " << str(w.title)
      << ", " << opt_str(w.url) << ", " << w.width << ", " << w.height << ", "
      << boolean(w.resizable) << ", " << boolean(w.decorations) << ", " << boolean(w.visible)
      << "});\n";
  }
  if (a.tray_icon) {
    o << "  m.app.tray_icon = orl::tray_icon_settings{" << str(a.tray_icon->icon_path) << ", "
      << opt_str(a.tray_icon->tooltip) << "};\n";
  } else {
    o << "  m.app.tray_icon = std::nullopt;\n";
  }
  o << "  m.app.global_api_object = " << boolean(a.global_api_object) << ";\n";
  o << "  m.app.gtk_app_id_from_identifier = " << boolean(a.gtk_app_id_from_identifier) << ";\n";
  if (a.directory_overrides) {
    const auto& d = *a.directory_overrides;
    o << "  m.app.directory_overrides = orl::directory_overrides{" << opt_str(d.data) << ", "
      << opt_str(d.local_data) << ", " << opt_str(d.cache) << ", " << opt_str(d.config) << "};\n";
  } else {
    o << "  m.app.directory_overrides = std::nullopt;\n";
  }
  o << "  m.app.macos_private_interfaces = " << boolean(a.macos_private_interfaces) << ";\n";

  const orl::security_settings& s = m.security;
  o << "  m.security.csp = " << csp_expr(s.csp) << ";\n";
  o << "  m.security.dev_csp = " << csp_expr(s.dev_csp) << ";\n";
  o << "  m.security.freeze_prototype = " << boolean(s.freeze_prototype) << ";\n";
  if (const bool* keep = std::get_if<bool>(&s.keep_asset_csp)) {
    o << "  m.security.keep_asset_csp = " << boolean(*keep) << ";\n";
  } else {
    o << "  m.security.keep_asset_csp = " << str_list(std::get<1>(s.keep_asset_csp)) << ";\n";
  }
  o << "  m.security.file_protocol.enabled = " << boolean(s.file_protocol.enabled) << ";\n";
  if (const auto* paths = std::get_if<0>(&s.file_protocol.scope)) {
    o << "  m.security.file_protocol.scope = " << str_list(*paths) << ";\n";
  } else {
    const auto& lists = std::get<1>(s.file_protocol.scope);
    o << "  m.security.file_protocol.scope = orl::file_scope_lists{" << str_list(lists.allow)
      << ", " << str_list(lists.deny) << "};\n";
  }
  if (const auto* iso = std::get_if<orl::isolation_isolated>(&s.isolation)) {
    o << "  m.security.isolation = orl::isolation_isolated{" << str(iso->dir) << "};\n";
  } else {
    o << "  m.security.isolation = orl::isolation_plain{};\n";
  }
  o << "  m.security.capabilities.clear();\n";
  for (const orl::capability& c : s.capabilities) {
    o << "  m.security.capabilities.push_back(orl::capability{" << str(c.identifier) << ", "
      << str(c.description) << ", " << str_list(c.windows) << ", " << str_list(c.webviews) << ", "
      << str_list(c.permissions) << ", " << boolean(c.local) << ", " << str_list(c.remote_urls)
      << "});\n";
  }
  if (s.extra_headers) {
    o << "  m.security.extra_headers = std::map<std::string, std::string>{";
    for (const auto& [k, v] : *s.extra_headers)
      o << "{" << str(k) << ", " << str(v) << "}, ";
    o << "};\n";
  } else {
    o << "  m.security.extra_headers = std::nullopt;\n";
  }

  const orl::bundle_settings& bu = m.bundle;
  o << "  m.bundle.active = " << boolean(bu.active) << ";\n";
  o << "  m.bundle.targets = " << str_list(bu.targets) << ";\n";
  o << "  m.bundle.resources = " << str_list(bu.resources) << ";\n";
  o << "  m.bundle.external_binaries = " << str_list(bu.external_binaries) << ";\n";
  for (const auto& [name, value] :
       {std::pair{"copyright", &bu.copyright}, std::pair{"category", &bu.category},
        std::pair{"publisher", &bu.publisher}, std::pair{"homepage", &bu.homepage},
        std::pair{"short_description", &bu.short_description},
        std::pair{"long_description", &bu.long_description}, std::pair{"license", &bu.license},
        std::pair{"license_file", &bu.license_file}}) {
    o << "  m.bundle." << name << " = " << opt_str(*value) << ";\n";
  }
  o << "  m.plugins.clear();\n";
  for (const auto& [name, settings] : m.plugins) {
    o << "  m.plugins.emplace(" << str(name) << ", " << str(settings) << ");\n";
  }
  o << "}\n";
}

void emit_views(std::ostream& o, const char* name, const std::vector<std::string>& items) {
  // A zero-length array is not valid C++; an empty list gets one unused element.
  o << "constexpr std::string_view " << name << "[] = {";
  if (items.empty()) o << "std::string_view()";
  for (std::size_t i = 0; i < items.size(); ++i)
    o << (i ? ", " : "") << view(items[i]);
  o << "};\n";
  o << "constexpr std::size_t " << name << "_count = " << items.size() << ";\n";
}

std::string generate(const parsed_manifest& pm, const std::vector<std::uint8_t>& icon,
                     std::uint32_t icon_width, std::uint32_t icon_height,
                     std::string_view package_version, const fs::path& source) {
  const orl::manifest_record& m = pm.record;
  std::ostringstream o;
  o << "// Generated by orl_manifest_gen from " << source.filename().string() << "; do not edit.\n";
  o << "#include \"orl/manifest/constants.hpp\"\n\n#include <map>\n#include <string>\n"
       "#include <vector>\n\nnamespace orl::manifest {\nnamespace {\n";
  emit_views(o, "frontend_values", pm.frontend_values);
  emit_views(o, "icon_paths", m.bundle.icons);
  o << "alignas(4) constexpr std::uint8_t icon_pixels[" << icon.size() << "] = {";
  for (std::size_t i = 0; i < icon.size(); ++i) {
    if (i % 16 == 0) o << "\n   ";
    o << ' ' << static_cast<unsigned>(icon[i]) << ',';
  }
  o << "\n};\n}  // namespace\n\n";
  o << "const identity_constants identity{" << opt_view(m.product_name) << ", "
    << opt_view(m.version) << ", " << view(m.identifier) << ", " << opt_view(m.executable_name)
    << "};\n";
  o << "const std::optional<std::string_view> dev_server_url = " << opt_view(pm.dev_server_url_text)
    << ";\n";
  o << "const frontend_constants frontend{frontend_kind::" << pm.frontend_kind
    << ", std::span<const std::string_view>(frontend_values, frontend_values_count)};\n";
  o << "const std::span<const std::string_view> bundle_icons(icon_paths, icon_paths_count);\n";
  o << "const std::string_view build_package_version = " << view(package_version) << ";\n";
  o << "const std::span<const std::uint8_t> default_icon_rgba(icon_pixels);\n";
  o << "const std::uint32_t default_icon_width = " << icon_width << ";\n";
  o << "const std::uint32_t default_icon_height = " << icon_height << ";\n\n";
  emit_fill(o, m);
  o << "\n}  // namespace orl::manifest\n";
  return o.str();
}

bool read_file(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  text.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(text.data(), size));
}

struct options {
  fs::path manifest;
  fs::path output;
  std::string package_version;
};

int usage(const char* message) {
  std::cerr << "orl_manifest_gen: " << message
            << "\nusage: orl_manifest_gen --manifest FILE --output FILE.cpp --package-version "
               "X.Y.Z\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    const char* value = argv[++i];
    if (arg == "--manifest") {
      opts.manifest = value;
    } else if (arg == "--output") {
      opts.output = value;
    } else if (arg == "--package-version") {
      opts.package_version = value;
    } else {
      return usage("unknown option");
    }
  }
  if (opts.manifest.empty() || opts.output.empty() || opts.package_version.empty()) {
    return usage("--manifest, --output and --package-version are required");
  }

  const std::string where = opts.manifest.string();
  std::string text;
  if (!read_file(opts.manifest, text)) {
    std::cerr << "orl_manifest_gen: " << where << ": cannot read the manifest\n";
    return 1;
  }
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    // Re-parse with exceptions for the position; the tool has no C frames to cross.
    std::string detail = "not valid JSON";
    try {
      const json unused = json::parse(text);
    } catch (const json::parse_error& e) {
      detail += std::string(": ") + e.what();
    }
    std::cerr << "orl_manifest_gen: " << where << ": " << detail << "\n";
    return 1;
  }

  problems out;
  if (!orl::semver::parse(opts.package_version)) {
    out.add("--package-version", "\"" + opts.package_version + "\" is not a semantic version");
  }
  const orl::permission_catalogue catalogue = orl::build_permission_catalogue();
  parsed_manifest pm;
  object_reader root(doc, "", out);
  if (root.get("identity").is_null()) out.add("identity", "required section is missing");
  read_identity(
      object_reader(root.get("identity").is_null() ? json::object() : root.get("identity"),
                    "identity", out),
      pm);
  read_build(
      object_reader(root.get("build").is_null() ? json::object() : root.get("build"), "build", out),
      pm);
  read_app(object_reader(root.get("app").is_null() ? json::object() : root.get("app"), "app", out),
           pm);
  read_security(
      object_reader(root.get("security").is_null() ? json::object() : root.get("security"),
                    "security", out),
      pm, catalogue);
  read_bundle(object_reader(root.get("bundle").is_null() ? json::object() : root.get("bundle"),
                            "bundle", out),
              pm);
  const json& plugins = root.get("plugins");
  if (plugins.is_object()) {
    for (auto it = plugins.begin(); it != plugins.end(); ++it) {
      pm.record.plugins.emplace(it.key(), it->dump());
    }
  } else if (!plugins.is_null()) {
    out.add("plugins", std::string("expected an object, found ") + type_name(plugins));
  }
  root.finish();

  // The default window icon: the bundle's 32x32 PNG, decoded now so that nothing is read at run
  // time.
  std::vector<std::uint8_t> icon;
  std::uint32_t width = 0, height = 0;
  std::size_t icon_index = pm.record.bundle.icons.size();
  for (std::size_t i = 0; i < pm.record.bundle.icons.size(); ++i) {
    if (fs::path(pm.record.bundle.icons[i]).filename() == "32x32.png") icon_index = i;
  }
  if (icon_index == pm.record.bundle.icons.size()) {
    out.add("bundle.icons", "no 32x32.png in the list; the default window icon is made from it");
  } else {
    const std::string field = index_path("bundle.icons", icon_index);
    const fs::path file = opts.manifest.parent_path() / pm.record.bundle.icons[icon_index];
    std::string problem;
    if (!decode_png(file, icon, width, height, problem)) {
      out.add(field, file.string() + ": " + problem);
    } else if (width != 32 || height != 32) {
      out.add(field, file.string() + ": is " + std::to_string(width) + "x" +
                         std::to_string(height) + ", expected 32x32");
    }
  }
  for (std::size_t i = 0; i < pm.record.bundle.icons.size(); ++i) {
    const fs::path file = opts.manifest.parent_path() / pm.record.bundle.icons[i];
    if (!fs::is_regular_file(file)) {
      out.add(index_path("bundle.icons", i), file.string() + ": no such file");
    }
  }

  if (!out.empty()) {
    for (const std::string& p : out.items())
      std::cerr << "orl_manifest_gen: " << where << ": " << p << "\n";
    return 1;
  }

  const std::string code = generate(pm, icon, width, height, opts.package_version, opts.manifest);
  // Write through a temporary so that an interrupted run leaves no half file behind.
  const fs::path tmp = opts.output.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << code;
    if (!file) {
      std::cerr << "orl_manifest_gen: " << opts.output.string() << ": cannot write\n";
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(tmp, opts.output, ec);
  if (ec) {
    std::cerr << "orl_manifest_gen: " << opts.output.string() << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

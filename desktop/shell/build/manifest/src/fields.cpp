/*
 * Turns the application manifest from JSON into a record, and that record into C++ statements that
 * rebuild it. Both directions run off the same tables: an entry pairs a reader with a writer, so a
 * setting added to a table is both read and written. The tables are grouped into sections, which
 * the constructor of manifest_fields puts in one ordered list; read() and code() walk that list.
 * Reading passes nested object readers down, which share one problem collector, while writing
 * passes a depth down, which names the local variables of the written code. Tables of nested
 * records are static because closures refer to them, whereas section tables are shared between the
 * two closures that use them.
 */
#include "fields.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "cpp_literals.hpp"
#include "orl/semver/semver.hpp"
#include "orl/url/url.hpp"
#include "setting_readers.hpp"

namespace orl::manifest_gen {

namespace {

// One setting of a record of type S. Its key is also the member's name, so that the written
// statement is "<record>.<key> = <code>;".
template <class S>
struct field {
  // The reader looks the JSON up by this text and the writer uses it as a member name, while the
  // value itself goes through a member pointer. All three must agree: a key that differs from the
  // member gives written code that does not compile or that sets another member.
  std::string key;
  std::function<void(object_reader&, S&)> read;
  // `depth` is the number for the next local record variable, should the value contain a record;
  // plain values ignore it.
  std::function<std::string(const S&, int depth)> code;
};
// The order of a table is the order in which its settings are read, and so in which their problems
// are added, and also the order of the written statements.
template <class S>
using field_list = std::vector<field<S>>;

// --- C++ text of a value, by type ------------------------------------------------------------

std::string code_of(const std::string& v, int);
// These declarations have to stay above the templates below. The templates call code_of on std and
// orl types, and argument-dependent lookup does not search this namespace for those, so an
// overload declared later would not be found.
std::string code_of(const std::optional<std::string>& v, int);
std::string code_of(bool v, int);
std::string code_of(std::uint32_t v, int);
std::string code_of(const std::vector<std::string>& v, int);
std::string code_of(const std::optional<std::vector<std::string>>& v, int);
std::string code_of(const std::map<std::string, std::string>& v, int);
std::string code_of(const std::optional<orl::csp_policy>& v, int);
std::string code_of(const orl::keep_asset_csp_setting& v, int);
std::string code_of(const orl::file_scope& v, int);
std::string code_of(const orl::isolation_setting& v, int);
std::string code_of(const orl::window_settings& v, int depth);
std::string code_of(const orl::tray_icon_settings& v, int depth);
std::string code_of(const orl::directory_overrides& v, int depth);
std::string code_of(const orl::file_protocol_settings& v, int depth);
std::string code_of(const orl::capability& v, int depth);

// For optional strings, string lists and policies the plain overloads win over this template, as a
// non-template is preferred on an equal match. It serves the optional records, such as the tray
// icon.
template <class T>
std::string code_of(const std::optional<T>& v, int depth) {
  return v ? code_of(*v, depth) : std::string("std::nullopt");
}

// A braced list, assigned to a vector member.
template <class T>
std::string code_of(const std::vector<T>& items, int depth) {
  // The element type is left out of the text, since the member assigned to gives it. An empty list
  // becomes "{}", which assigns an empty vector.
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + code_of(items[i], depth);
  return out + "}";
}

// A record built by a lambda called in place: "[] { T s1; s1.a = ...; return s1; }()".
template <class S>
std::string struct_code(std::string_view type, const field_list<S>& fields, const S& value,
                        int depth) {
  // The name carries the depth so that a nested record does not shadow the one around it. The app
  // section is written at depth 1 and its windows at depth 2: "s1.windows = {[] {
  // orl::window_settings s2; ... return s2; }()}". Windows side by side can all use s2, since each
  // has its own lambda.
  const std::string name = "s" + std::to_string(depth);
  std::string out = "[] {\n  " + std::string(type) + " " + name + ";\n";
  for (const field<S>& f : fields) {
    // Members are assigned by name, so the written code does not depend on the order in which the
    // record declares them. The lambda captures nothing, so the text of a value must not refer to
    // a variable outside it.
    out += "  " + name + "." + f.key + " = " + f.code(value, depth + 1) + ";\n";
  }
  return out + "  return " + name + ";\n}()";
}

std::string code_of(const std::string& v, int) {
  return str(v);
}
std::string code_of(const std::optional<std::string>& v, int) {
  return opt_str(v);
}
std::string code_of(bool v, int) {
  return std::string(boolean(v));
}
// The suffix keeps the literal unsigned like the member: 800 is written as "800u".
std::string code_of(std::uint32_t v, int) {
  return std::to_string(v) + "u";
}
std::string code_of(const std::vector<std::string>& v, int) {
  return str_list(v);
}
// An absent list and an empty one stay distinct: the first is written as std::nullopt, the second
// as a list without items.
std::string code_of(const std::optional<std::vector<std::string>>& v, int) {
  return v ? str_list(*v) : std::string("std::nullopt");
}
std::string code_of(const std::map<std::string, std::string>& v, int) {
  return str_map(v);
}

std::string code_of(const std::optional<orl::csp_policy>& csp, int) {
  if (!csp) return "std::nullopt";
  if (const auto* text = std::get_if<std::string>(&*csp)) {
    return "orl::csp_policy{" + str(*text) + "}";
  }
  // The map type is spelled out so that the policy's alternative is chosen by type and not guessed
  // from nested braces. The comma left after the last directive is legal in a braced list, so the
  // loop needs no special case for it.
  std::string out = "orl::csp_policy{std::map<std::string, std::vector<std::string>>{";
  for (const auto& [name, sources] : std::get<1>(*csp)) {
    out += "{" + str(name) + ", " + str_list(sources) + "}, ";
  }
  return out + "}}";
}

std::string code_of(const orl::keep_asset_csp_setting& keep, int) {
  // The boolean is asked for by type and the list by position, so the list must remain the second
  // alternative of the setting.
  if (const bool* all = std::get_if<bool>(&keep)) return std::string(boolean(*all));
  return str_list(std::get<1>(keep));
}

std::string code_of(const orl::file_scope& scope, int) {
  if (const auto* paths = std::get_if<0>(&scope)) return str_list(*paths);
  const auto& lists = std::get<1>(scope);
  // The braces fill the record by position: allow has to come first, as it is declared, or the two
  // lists would change places without a compile error.
  return "orl::file_scope_lists{" + str_list(lists.allow) + ", " + str_list(lists.deny) + "}";
}

std::string code_of(const orl::isolation_setting& isolation, int) {
  if (const auto* isolated = std::get_if<orl::isolation_isolated>(&isolation)) {
    return "orl::isolation_isolated{" + str(isolated->dir) + "}";
  }
  // Whatever is not the isolated form is written as plain, so a third alternative would need its
  // own branch above.
  return "orl::isolation_plain{}";
}

// A URL is written as its text and parsed again at start, where a failure (it always parses)
// ends the context thread abnormally, naming the setting.
std::string url_code(std::string_view setting, const orl::url::url& url) {
  // The text written is the one the parsed URL gives back, not the characters of the manifest. The
  // setting's name goes along only for the failure message.
  return "orl::manifest::parse_setting(" + literal(setting) + ", " + str(url.href()) + ")";
}

// --- the settings of a record -----------------------------------------------------------------

template <class T>
void read_value(object_reader& r, const std::string& key, T& value);

// The general read_value has no body, so a setting whose type has neither a specialisation here
// nor a reader of its own fails the build.
template <>
void read_value(object_reader& r, const std::string& key, std::optional<std::string>& value) {
  value = r.optional_string(key);
}
template <>
void read_value(object_reader& r, const std::string& key, bool& value) {
  // The member's present value is passed as the fallback, so the defaults declared in the record
  // are the only place where they are stated.
  value = r.boolean(key, value);
}
template <>
void read_value(object_reader& r, const std::string& key, std::uint32_t& value) {
  value = r.dimension(key, value);
}
// No fallback is passed here: the reader's result replaces whatever the member held. A member of
// this type with a default that is not empty would need a reader of its own.
template <>
void read_value(object_reader& r, const std::string& key, std::vector<std::string>& value) {
  value = r.string_list(key);
}
template <>
void read_value(object_reader& r, const std::string& key,
                std::optional<std::vector<std::string>>& value) {
  value = r.optional_string_list(key);
}

// A pointer to a member (an alias, so every clang-format release spaces its uses alike).
template <class S, class T>
using member_of = T S::*;

// A setting read and written by its type; a missing one keeps the record's default.
template <class S, class T>
field<S> setting(std::string key, member_of<S, T> member) {
  // The closures copy the key and the member pointer because the table outlives this call.
  return {key, [key, member](object_reader& r, S& s) { read_value(r, key, s.*member); },
          [member](const S& s, int depth) { return code_of(s.*member, depth); }};
}

// A setting read in its own way and written by its type.
template <class S, class T, class Read>
field<S> setting(std::string key, member_of<S, T> member, Read read) {
  // `read` is given the member itself, not a copy, so it can leave the default in place by not
  // assigning.
  return {key, [key, member, read](object_reader& r, S& s) { read(r, key, s.*member); },
          [member](const S& s, int depth) { return code_of(s.*member, depth); }};
}

// A setting read and written in its own ways.
template <class S, class T, class Read, class Code>
field<S> setting(std::string key, member_of<S, T> member, Read read, Code code) {
  // The writer here gets no depth, so this form does not suit a value that contains records
  // written by struct_code.
  return {key, [key, member, read](object_reader& r, S& s) { read(r, key, s.*member); },
          [member, code](const S& s, int) { return code(s.*member); }};
}

template <class S>
void read_fields(object_reader& r, const field_list<S>& fields, S& value) {
  // The loop does not stop at a problem, so one pass names every bad setting of the record.
  for (const field<S>& f : fields)
    f.read(r, value);
  // This must come after the last field, once every known key has been asked for.
  r.finish();
}

// An optional sub-record: read when present.
template <class T>
auto optional_record(const field_list<T>& fields) {
  // The table is captured by reference and used long after this call, so it must be one of the
  // static ones; a table returned by value would be gone by then.
  return [&fields](object_reader& r, const std::string& key, std::optional<T>& value) {
    if (!r.present(key)) return;
    object_reader sub(r.get(key), r.field(key), r.out());
    T read{};
    read_fields(sub, fields, read);
    // The record is stored even if one of its settings had a problem, so presence alone does not
    // mean that it is valid; the collected problems tell.
    value = std::move(read);
  };
}

// A list of sub-records, each checked by `check(reader, item, earlier items)` once read.
template <class T, class Check>
auto record_list(const field_list<T>& fields, Check check) {
  return [&fields, check](object_reader& r, const std::string& key, std::vector<T>& value) {
    const json& items = r.get(key);
    // A missing list is no problem and leaves the member as it was.
    if (items.is_null()) return;
    if (!items.is_array()) {
      r.out().add(r.field(key), std::string("expected a list, found ") + type_name(items));
      return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      object_reader item(items[i], index_path(r.field(key), i), r.out());
      T read{};
      read_fields(item, fields, read);
      // The check runs before the item is appended, so `value` holds only the earlier items and an
      // item is not compared with itself. Appending first would make every label a duplicate.
      check(item, read, value);
      // Items with problems are appended too, so later items are still compared with them.
      value.push_back(std::move(read));
    }
  };
}

// Whether an earlier item already has `value` as its `member`.
template <class T>
bool taken(const std::vector<T>& earlier, member_of<T, std::string> member,
           const std::string& value) {
  // The comparison is exact, with case counting. Callers skip empty values, so that two items
  // lacking a name are not also reported as duplicates.
  for (const T& item : earlier) {
    if (item.*member == value) return true;
  }
  return false;
}

std::string frontend_code(const std::optional<orl::frontend_source>& source) {
  if (!source) return "std::nullopt";
  if (const auto* served = std::get_if<orl::frontend_url>(&*source)) {
    // The name given is that of the manifest key the URL was read from, although the value ends up
    // in another type than a directory.
    return "orl::frontend_url{" + url_code("frontend_dir", served->location) + "}";
  }
  if (const auto* dir = std::get_if<orl::frontend_directory>(&*source)) {
    return "orl::frontend_directory{" + str(dir->path) + "}";
  }
  // The last alternative is fetched without a test; a new kind of front end would throw here until
  // it gets a branch.
  return "orl::frontend_files{" + str_list(std::get<orl::frontend_files>(*source).files) + "}";
}

// --- the tables ---------------------------------------------------------------------------------

const field_list<orl::window_settings>& window_fields() {
  using w = orl::window_settings;
  // Static, and returned by reference, because record_list and optional_record keep a reference to
  // the table instead of a copy.
  static const field_list<w> fields{
      setting("label", &w::label, &read_non_empty),
      setting("title", &w::title, &read_text),
      setting("url", &w::url),
      setting("width", &w::width),
      setting("height", &w::height),
      setting("resizable", &w::resizable),
      setting("decorations", &w::decorations),
      setting("visible", &w::visible),
  };
  return fields;
}

const field_list<orl::tray_icon_settings>& tray_icon_fields() {
  using t = orl::tray_icon_settings;
  static const field_list<t> fields{
      setting("icon_path", &t::icon_path, &read_required),
      setting("tooltip", &t::tooltip),
  };
  return fields;
}

const field_list<orl::directory_overrides>& directory_fields() {
  using d = orl::directory_overrides;
  static const field_list<d> fields{
      setting("data", &d::data),
      setting("local_data", &d::local_data),
      setting("cache", &d::cache),
      setting("config", &d::config),
  };
  return fields;
}

const field_list<orl::file_protocol_settings>& file_protocol_fields() {
  using f = orl::file_protocol_settings;
  // Both settings have defaults in the record, which stay when the manifest gives only one of them
  // and the scope reader assigns nothing.
  static const field_list<f> fields{
      setting("enabled", &f::enabled),
      setting("scope", &f::scope, &read_scope),
  };
  return fields;
}

const field_list<orl::capability>& capability_fields() {
  using c = orl::capability;
  static const field_list<c> fields{
      setting("identifier", &c::identifier, &read_required),
      setting("description", &c::description, &read_text),
      setting("windows", &c::windows),
      setting("webviews", &c::webviews),
      setting("permissions", &c::permissions),
      setting("local", &c::local),
      setting("remote_urls", &c::remote_urls),
  };
  return fields;
}

// These definitions stand below the tables they use, while their declarations at the top let the
// list and optional templates reach them.
std::string code_of(const orl::window_settings& v, int depth) {
  return struct_code("orl::window_settings", window_fields(), v, depth);
}
std::string code_of(const orl::tray_icon_settings& v, int depth) {
  return struct_code("orl::tray_icon_settings", tray_icon_fields(), v, depth);
}
std::string code_of(const orl::directory_overrides& v, int depth) {
  return struct_code("orl::directory_overrides", directory_fields(), v, depth);
}
std::string code_of(const orl::file_protocol_settings& v, int depth) {
  return struct_code("orl::file_protocol_settings", file_protocol_fields(), v, depth);
}
std::string code_of(const orl::capability& v, int depth) {
  return struct_code("orl::capability", capability_fields(), v, depth);
}

// The record type is the whole manifest, since the identity settings are direct members of it and
// have no record of their own.
field_list<orl::manifest_record> identity_fields() {
  using m = orl::manifest_record;
  return {
      setting("product_name", &m::product_name),
      setting("version", &m::version, &read_version),
      setting("identifier", &m::identifier, &read_identifier),
      setting("executable_name", &m::executable_name),
  };
}

field_list<orl::build_settings> build_fields() {
  using b = orl::build_settings;
  // The URL settings bring their own writers because the written parse call has to name the
  // setting, and code_of is not told the key.
  return {
      setting("dev_server_url", &b::dev_server_url, &read_dev_server_url,
              [](const std::optional<orl::url::url>& u) {
                return u ? url_code("dev_server_url", *u) : std::string("std::nullopt");
              }),
      setting("frontend_dir", &b::frontend_dir, &read_frontend, &frontend_code),
      setting("before_dev_command", &b::before_dev_command),
      setting("before_build_command", &b::before_build_command),
      setting("before_bundle_command", &b::before_bundle_command),
      setting("runner", &b::runner),
      setting("features", &b::features),
      setting("watch_dirs", &b::watch_dirs),
      setting("strip_unused_commands", &b::strip_unused_commands),
      setting("compress_assets", &b::compress_assets),
  };
}

field_list<orl::app_settings> app_fields() {
  using a = orl::app_settings;
  // The nested records need only a reader here. Their text comes from code_of, which goes through
  // the list or optional template to struct_code.
  return {
      setting("windows", &a::windows,
              record_list(window_fields(),
                          [](object_reader& w, const orl::window_settings& read,
                             const std::vector<orl::window_settings>& earlier) {
                            if (!read.label.empty() &&
                                taken(earlier, &orl::window_settings::label, read.label)) {
                              w.out().add(w.field("label"),
                                          "\"" + read.label + "\" is used by an earlier window");
                            }
                          })),
      setting("tray_icon", &a::tray_icon, optional_record(tray_icon_fields())),
      setting("global_api_object", &a::global_api_object),
      setting("gtk_app_id_from_identifier", &a::gtk_app_id_from_identifier),
      setting("directory_overrides", &a::directory_overrides, optional_record(directory_fields())),
      setting("macos_private_interfaces", &a::macos_private_interfaces),
  };
}

field_list<orl::security_settings> security_fields(const orl::permission_catalogue& catalogue) {
  using s = orl::security_settings;
  // The catalogue is captured by reference and the closure ends up in the sections of
  // manifest_fields, which is why the catalogue has to outlive that object.
  const auto check_capability = [&catalogue](object_reader& c, const orl::capability& read,
                                             const std::vector<orl::capability>& earlier) {
    if (!read.identifier.empty() && taken(earlier, &orl::capability::identifier, read.identifier)) {
      c.out().add(c.field("identifier"), "\"" + read.identifier + "\" is used twice");
    }
    for (std::size_t k = 0; k < read.permissions.size(); ++k) {
      const std::string& id = read.permissions[k];
      // A capability may name a single permission or a set, so an id is unknown only if both
      // lookups fail. Each unknown id is reported at its own index.
      if (catalogue.find_permission(id) == nullptr && catalogue.find_set(id) == nullptr) {
        c.out().add(index_path(c.field("permissions"), k),
                    "\"" + id + "\" is not a permission or permission set of the catalogue");
      }
    }
  };
  return {
      setting("csp", &s::csp, &read_csp),
      setting("dev_csp", &s::dev_csp, &read_csp),
      setting("freeze_prototype", &s::freeze_prototype),
      setting("keep_asset_csp", &s::keep_asset_csp, &read_keep_asset_csp),
      setting("file_protocol", &s::file_protocol,
              [](object_reader& r, const std::string& key, orl::file_protocol_settings& value) {
                // This record is not optional: it always exists, so a missing key simply leaves
                // its defaults.
                if (!r.present(key)) return;
                object_reader sub(r.get(key), r.field(key), r.out());
                // Reading straight into the member, and not into a fresh record as optional_record
                // does, keeps the values of settings that are not given.
                read_fields(sub, file_protocol_fields(), value);
              }),
      setting("isolation", &s::isolation, &read_isolation),
      setting("capabilities", &s::capabilities, record_list(capability_fields(), check_capability)),
      setting("extra_headers", &s::extra_headers, &read_headers),
  };
}

field_list<orl::bundle_settings> bundle_fields() {
  using b = orl::bundle_settings;
  return {
      setting("active", &b::active),
      setting("targets", &b::targets, &read_targets),
      setting("icons", &b::icons),
      setting("resources", &b::resources),
      setting("external_binaries", &b::external_binaries),
      setting("copyright", &b::copyright),
      setting("category", &b::category),
      setting("publisher", &b::publisher),
      setting("homepage", &b::homepage),
      setting("short_description", &b::short_description),
      setting("long_description", &b::long_description),
      setting("license", &b::license),
      setting("license_file", &b::license_file),
  };
}

// The section's object, or an empty one when it is missing, so that defaults apply.
object_reader section_reader(object_reader& root, const std::string& key) {
  const json& value = root.get(key);
  // Static so that the reader returned can go on referring to it after this function ends. Both
  // sides of the conditional below are constant objects of the same type, so no temporary copy is
  // made.
  static const json empty = json::object();
  return object_reader(value.is_null() ? empty : value, key, root.out());
}

// A section whose settings are one member record of the manifest ("build" is m.build).
template <class S>
auto member_section(std::string key, member_of<orl::manifest_record, S> member,
                    field_list<S> fields, std::string type) {
  // The reading and the writing closure share one table. The shared pointer keeps it alive as long
  // as either exists and keeps the closures copyable, which std::function requires.
  auto shared = std::make_shared<const field_list<S>>(std::move(fields));
  return std::tuple{key,
                    [key, member, shared](object_reader& root, orl::manifest_record& m) {
                      object_reader r = section_reader(root, key);
                      read_fields(r, *shared, m.*member);
                    },
                    [key, member, shared, type](const orl::manifest_record& m) {
                      // The key doubles as the name of the manifest's member, so "build" gives
                      // "m.build = [] { orl::build_settings s1; ... }();". Depth 1 starts the
                      // numbering of the nested records.
                      return "  m." + key + " = " + struct_code(type, *shared, m.*member, 1) +
                             ";\n";
                    }};
}

}  // namespace

manifest_fields::manifest_fields(const orl::permission_catalogue& catalogue) {
  auto identity = std::make_shared<const field_list<orl::manifest_record>>(identity_fields());
  m_sections.push_back(section{"identity",
                               [identity](object_reader& root, orl::manifest_record& m) {
                                 // A missing section is reported, yet reading goes on with an
                                 // empty object, so that its settings are still gone through.
                                 if (root.get("identity").is_null())
                                   root.out().add("identity", "required section is missing");
                                 object_reader r = section_reader(root, "identity");
                                 read_fields(r, *identity, m);
                               },
                               [identity](const orl::manifest_record& m) {
                                 std::string out;
                                 // There is no record to wrap these in, so each setting is
                                 // assigned directly to a member of `m`.
                                 for (const auto& f : *identity)
                                   out += "  m." + f.key + " = " + f.code(m, 1) + ";\n";
                                 return out;
                               }});
  // Generic because the tuple holds closures, whose types cannot be named; here they become the
  // std::function members of a section.
  const auto add = [this](auto parts) {
    auto& [key, read, code] = parts;
    m_sections.push_back(section{key, read, code});
  };
  // Sections are read and written in the order in which they are added.
  add(member_section("build", &orl::manifest_record::build, build_fields(), "orl::build_settings"));
  add(member_section("app", &orl::manifest_record::app, app_fields(), "orl::app_settings"));
  add(member_section("security", &orl::manifest_record::security, security_fields(catalogue),
                     "orl::security_settings"));
  add(member_section("bundle", &orl::manifest_record::bundle, bundle_fields(),
                     "orl::bundle_settings"));
  // Plugin settings stay JSON text: the shell reads none of them.
  m_sections.push_back(section{
      "plugins",
      [](object_reader& root, orl::manifest_record& m) {
        const json& plugins = root.get("plugins");
        if (plugins.is_object()) {
          for (auto it = plugins.begin(); it != plugins.end(); ++it) {
            // Each value is stored as compact JSON text: a plugin "a" with the settings { "x": 1 }
            // gives the entry "a" with the text {"x":1}.
            m.plugins.emplace(it.key(), it->dump());
          }
        } else if (!plugins.is_null()) {
          // A missing section passes in silence and leaves the map empty; only a value of another
          // type is a problem.
          root.out().add("plugins", std::string("expected an object, found ") + type_name(plugins));
        }
      },
      [](const orl::manifest_record& m) { return "  m.plugins = " + str_map(m.plugins) + ";\n"; }});
}

orl::manifest_record manifest_fields::read(const json& doc, problems& out) const {
  orl::manifest_record record;
  // The root path is empty, so field paths start with the section's name.
  object_reader root(doc, "", out);
  for (const section& s : m_sections)
    s.read(root, record);
  // Last, after each section has asked the root for its key. The record is returned whether or not
  // there were problems, so the caller has to look at `out` before using it.
  root.finish();
  return record;
}

std::string manifest_fields::code(const orl::manifest_record& record) const {
  // The variable must be called `m`, as the statements of the sections assign to that name. The
  // text holds statements only; the function around them and the return are left to the caller.
  std::string out = "  orl::manifest_record m;\n";
  for (const section& s : m_sections)
    out += s.code(record);
  return out;
}

}  // namespace orl::manifest_gen

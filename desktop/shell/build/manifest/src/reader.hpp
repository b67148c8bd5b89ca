#pragma once
// Reading the manifest's JSON: problems collected by field path, and a reader per JSON object
// that knows which keys were asked for.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orl::manifest_gen {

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

// "base.key", or "key" at the top.
std::string join_path(const std::string& base, const std::string& key);
// "base[i]".
std::string index_path(const std::string& base, std::size_t i);
// How a problem names a JSON value's type: "a string", "a list"...
const char* type_name(const json& v);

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

}  // namespace orl::manifest_gen

#pragma once
// The manifest's settings in one table, section by section: how each is read from the JSON and
// how its value is written back as C++ that rebuilds the record.

#include <functional>
#include <string>
#include <vector>

#include "orl/app_context/catalogue.hpp"
#include "orl/app_context/manifest.hpp"
#include "reader.hpp"

namespace orl::manifest_gen {

class manifest_fields {
 public:
  // `catalogue` names the permissions a capability may grant; it must outlive the table.
  explicit manifest_fields(const orl::permission_catalogue& catalogue);

  // Reads the whole document. Every problem goes to `out`, named by its field path; a setting
  // with a problem keeps its default, so that one run names every bad field.
  orl::manifest_record read(const json& doc, problems& out) const;

  // Statements that declare `orl::manifest_record m` and set every setting to `record`'s value.
  std::string code(const orl::manifest_record& record) const;

 private:
  struct section {
    std::string key;
    std::function<void(object_reader&, orl::manifest_record&)> read;
    std::function<std::string(const orl::manifest_record&)> code;
  };
  std::vector<section> m_sections;
};

}  // namespace orl::manifest_gen

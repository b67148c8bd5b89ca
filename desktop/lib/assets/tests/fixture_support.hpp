#pragma once
// Helpers shared by the asset tests: the generated fixture bundle, the fixture's files on disk and
// bundles rebuilt at run time with damaged or missing entries.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orl/assets/bundle.hpp"
#include "orl/assets/perfect_hash.hpp"

namespace orl::assets {
const bundle& fixture_bundle();
}  // namespace orl::assets

namespace orl::assets::testing {

// The whole file; empty when it cannot be read.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(out.data(), size);
  return in ? out : std::string();
}

inline std::string read_fixture(const std::string& relative) {
  return read_whole_file(std::filesystem::path(ORL_FIXTURE_DIR) / relative);
}

inline std::string as_text(const bytes& body) {
  return {body.begin(), body.end()};
}

// A copy of the fixture bundle in which some entries are dropped or have their stream damaged.
class edited_bundle {
 public:
  struct edit {
    std::string key;
    bool remove = false;  // otherwise the stream is cut to half its length
  };

  explicit edited_bundle(const std::vector<edit>& edits) {
    for (const entry& e : fixture_bundle().entries()) {
      const edit* found = nullptr;
      for (const edit& ed : edits) {
        if (ed.key == e.key) found = &ed;
      }
      if (found != nullptr && found->remove) continue;
      auto data = std::make_unique<bytes>(e.data.begin(), e.data.end());
      if (found != nullptr) data->resize(data->size() / 2);
      m_keys.push_back(std::make_unique<std::string>(e.key));
      m_entries.push_back({*m_keys.back(), *data});
      m_data.push_back(std::move(data));
    }
    std::vector<std::string_view> keys;
    for (const entry& e : m_entries)
      keys.push_back(e.key);
    m_table = build_perfect_hash(keys).value();
    m_bundle = std::make_unique<bundle>(m_entries, lookup_table{m_table.seed, m_table.slots},
                                        std::span<const page_hashes>{},
                                        std::span<const std::string_view>{});
  }

  const bundle& get() const { return *m_bundle; }

 private:
  std::vector<std::unique_ptr<std::string>> m_keys;
  std::vector<std::unique_ptr<bytes>> m_data;
  std::vector<entry> m_entries;
  perfect_hash m_table;
  std::unique_ptr<bundle> m_bundle;
};

}  // namespace orl::assets::testing

// Build-time generator of the asset bundle: compresses every file of the web client's build output
// as one Brotli stream and writes a C++ source holding the compressed bytes as read-only data, the
// perfect-hash lookup table, the (empty) page-hash table and the global script hash.
//
// orl_bundle_gen (--manifest FILE | --frontend-dir DIR) --script FILE --function NAME --output FILE

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "orl/assets/perfect_hash.hpp"
#include "orl/base/result.hpp"

namespace fs = std::filesystem;

namespace {

struct options {
  fs::path manifest;
  fs::path frontend_dir;
  fs::path script;
  std::string function;
  fs::path output;
};

struct asset_file {
  std::string key;
  std::vector<std::uint8_t> compressed;
};

orl::result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 0) return orl::fail(orl::error_kind::io, "cannot read " + path.string());
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), size);
  if (!in) return orl::fail(orl::error_kind::io, "cannot read " + path.string());
  return data;
}

orl::result<options> parse_args(int argc, char** argv) {
  options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      return orl::fail(orl::error_kind::invalid_input, "missing value for " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--manifest") {
      opts.manifest = value;
    } else if (arg == "--frontend-dir") {
      opts.frontend_dir = value;
    } else if (arg == "--script") {
      opts.script = value;
    } else if (arg == "--function") {
      opts.function = value;
    } else if (arg == "--output") {
      opts.output = value;
    } else {
      return orl::fail(orl::error_kind::invalid_input, "unknown argument " + std::string(arg));
    }
  }
  if ((opts.manifest.empty() == opts.frontend_dir.empty()) || opts.script.empty() ||
      opts.function.empty() || opts.output.empty()) {
    return orl::fail(orl::error_kind::invalid_input,
                     "usage: orl_bundle_gen (--manifest FILE | --frontend-dir DIR) --script FILE "
                     "--function NAME --output FILE");
  }
  return opts;
}

// The front-end directory named by the manifest's build.frontend_dir, relative to the manifest.
orl::result<fs::path> frontend_from_manifest(const fs::path& manifest) {
  auto text = read_file(manifest);
  if (!text) return orl::unexpected(text.error());
  const auto json = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
  if (json.is_discarded()) {
    return orl::fail(orl::error_kind::parse, manifest.string() + " is not valid JSON");
  }
  const auto build = json.find("build");
  if (build == json.end() || !build->is_object()) {
    return orl::fail(orl::error_kind::invalid_input, manifest.string() + " has no build section");
  }
  const auto dir = build->find("frontend_dir");
  if (dir == build->end() || !dir->is_string()) {
    return orl::fail(orl::error_kind::invalid_input,
                     manifest.string() + ": build.frontend_dir must name a directory");
  }
  const auto relative = dir->get<std::string>();
  if (relative.starts_with("http://") || relative.starts_with("https://")) {
    return orl::fail(
        orl::error_kind::invalid_input,
        manifest.string() + ": build.frontend_dir is a URL: there is nothing to embed");
  }
  return manifest.parent_path() / relative;
}

orl::result<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& input) {
  // The smallest window that holds the whole file: the same compression as a larger one, and
  // the decoder's ring buffer (sized by the window) stays close to the file's size.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < input.size())
    ++window;
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, BROTLI_MODE_GENERIC, input.size(),
                             input.data(), &size, out.data())) {
    return orl::fail(orl::error_kind::engine, "Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Every regular file under `dir`, keyed by its relative path with one leading "/", sorted.
orl::result<std::vector<asset_file>> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return orl::fail(orl::error_kind::io, "front-end directory " + dir.string() +
                                              " does not exist: build the web client first "
                                              "(make web)");
  }
  std::vector<asset_file> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    auto data = read_file(it->path());
    if (!data) return orl::unexpected(data.error());
    auto packed = compress(*data);
    if (!packed) return orl::unexpected(packed.error());
    files.push_back({"/" + relative, std::move(*packed)});
  }
  if (ec)
    return orl::fail(orl::error_kind::io, "cannot walk " + dir.string() + ": " + ec.message());
  if (files.empty()) {
    return orl::fail(orl::error_kind::invalid_input,
                     "front-end directory " + dir.string() +
                         " holds no files: build the web client first (make web)");
  }
  std::sort(files.begin(), files.end(),
            [](const asset_file& a, const asset_file& b) { return a.key < b.key; });
  return files;
}

// "'sha256-<Base64 of the SHA-256 digest>'": the hash source a policy would list for the script.
orl::result<std::string> script_hash(const fs::path& script) {
  auto data = read_file(script);
  if (!data) return orl::unexpected(data.error());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (!EVP_Digest(data->data(), data->size(), digest.data(), &digest_size, EVP_sha256(), nullptr)) {
    return orl::fail(orl::error_kind::engine, "SHA-256 failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64.data()),
                     static_cast<std::size_t>(length)) +
         "'";
}

// A C++ string literal for arbitrary bytes (octal escapes cannot swallow following digits).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<asset_file>& files, const orl::assets::perfect_hash& table,
                     const std::string& global_hash, const std::string& function,
                     const fs::path& source) {
  std::ostringstream out;
  out << "// Generated by orl_bundle_gen from " << source.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"orl/assets/bundle.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key.size() << "-byte key " << literal(files[i].key) << "\n"
        << "const std::uint8_t data_" << i << "[" << files[i].compressed.size() << "] = {";
    for (std::size_t j = 0; j < files[i].compressed.size(); ++j) {
      out << (j % 24 == 0 ? "\n" : "") << static_cast<unsigned>(files[i].compressed[j]) << ',';
    }
    out << "};\n\n";
  }
  out << "constexpr orl::assets::entry entries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {std::string_view(" << literal(files[i].key) << ", " << files[i].key.size()
        << "), std::span<const std::uint8_t>(data_" << i << ")},\n";
  }
  out << "};\n\nconstexpr std::uint32_t slots[] = {";
  for (std::size_t i = 0; i < table.slots.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << table.slots[i] << "u,";
  }
  out << "\n};\n\n"
      << "constexpr std::string_view global_hashes[] = {" << literal(global_hash) << "};\n\n"
      << "constexpr orl::assets::bundle the_bundle(entries, orl::assets::lookup_table{"
      << table.seed << "ull, slots}, {}, global_hashes);\n\n}  // namespace\n\n";
  const auto split = function.rfind("::");
  const std::string ns = split == std::string::npos ? "" : function.substr(0, split);
  const std::string name = split == std::string::npos ? function : function.substr(split + 2);
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "const orl::assets::bundle& " << name << "() { return the_bundle; }\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

// Written through a temporary file so that a failed run leaves no half source behind.
orl::result<void> write_file(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return orl::fail(orl::error_kind::io, "cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec)
    return orl::fail(orl::error_kind::io, "cannot write " + path.string() + ": " + ec.message());
  return {};
}

orl::result<void> run(const options& opts) {
  fs::path dir = opts.frontend_dir;
  if (dir.empty()) {
    auto from_manifest = frontend_from_manifest(opts.manifest);
    if (!from_manifest) return orl::unexpected(from_manifest.error());
    dir = *from_manifest;
  }
  dir = dir.lexically_normal();
  auto files = collect(dir);
  if (!files) return orl::unexpected(files.error());
  auto hash = script_hash(opts.script);
  if (!hash) return orl::unexpected(hash.error());
  std::vector<std::string_view> keys;
  for (const asset_file& file : *files)
    keys.emplace_back(file.key);
  auto table = orl::assets::build_perfect_hash(keys);
  if (!table) return orl::unexpected(table.error());
  return write_file(opts.output, generate(*files, *table, *hash, opts.function, dir));
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = parse_args(argc, argv);
  if (!opts) {
    std::cerr << "orl_bundle_gen: " << opts.error().message << '\n';
    return 2;
  }
  if (auto done = run(*opts); !done) {
    std::cerr << "orl_bundle_gen: error: " << done.error().message << '\n';
    return 1;
  }
  return 0;
}

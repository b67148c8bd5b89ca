// orl_manifest_gen: reads the application manifest (JSON), checks every setting, decodes the 32x32
// bundle icon, and writes a C++ source that defines orl/manifest/record.hpp: the whole manifest
// record, the build's package version and the default window icon.
//
// usage: orl_manifest_gen --manifest FILE --output FILE.cpp --package-version X.Y.Z
//
// Every problem is reported as "<manifest>: <field>: <problem>" on standard error; any problem
// makes the exit status 1 and no output is written.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "emitter.hpp"
#include "fields.hpp"
#include "orl/app_context/catalogue.hpp"
#include "orl/semver/semver.hpp"
#include "png_icon.hpp"
#include "reader.hpp"

namespace {

namespace fs = std::filesystem;
using orl::manifest_gen::json;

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

  orl::manifest_gen::problems out;
  if (!orl::semver::parse(opts.package_version)) {
    out.add("--package-version", "\"" + opts.package_version + "\" is not a semantic version");
  }
  const orl::permission_catalogue catalogue = orl::build_permission_catalogue();
  const orl::manifest_gen::manifest_fields fields(catalogue);
  const orl::manifest_record record = fields.read(doc, out);
  // The default window icon, decoded now so that nothing is read at run time.
  const orl::manifest_gen::rgba_image icon =
      orl::manifest_gen::read_default_icon(opts.manifest.parent_path(), record.bundle.icons, out);
  // And every size the bundle icons give, for the windows' icon lists (once the files are known to
  // be there, so that a missing or broken one is reported once).
  const std::vector<orl::manifest_gen::rgba_image> window_icons =
      out.empty() ? orl::manifest_gen::read_window_icons(opts.manifest.parent_path(),
                                                         record.bundle.icons, out)
                  : std::vector<orl::manifest_gen::rgba_image>{};

  if (!out.empty()) {
    for (const std::string& p : out.items())
      std::cerr << "orl_manifest_gen: " << where << ": " << p << "\n";
    return 1;
  }

  const std::string code = orl::manifest_gen::generate(fields, record, icon, window_icons,
                                                       opts.package_version, opts.manifest);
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

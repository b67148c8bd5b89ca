// The web-platform-tests URL suites (tests/data/wpt), run through the library as the
// web-platform-tests harness runs them against a browser's URL constructor.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "orl/url/url.hpp"

namespace {

using json = nlohmann::json;

// JSON text with every lone surrogate escape replaced by \uFFFD, as a browser turns a string
// holding one into the USVString the URL constructor takes.
std::string without_lone_surrogates(const std::string& text) {
  const auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, kept whole so "\\" is not read again
      ++i;
    }
  }
  return out;
}

json load(const char* name) {
  const std::string path = std::string(ORL_URL_TEST_DATA "/wpt/") + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "missing " << path;
    return json::array();
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The replacement runs on the raw text because the JSON parser rejects a lone surrogate escape,
  // which would lose the whole file rather than one case.
  return json::parse(without_lone_surrogates(text.str()));
}

// The URL constructor: parses the base first when there is one; nullopt for either failing.
std::optional<orl::url::url> construct(const std::string& input, const json& base) {
  // Declared outside the if so that the base outlives the pointer to it passed to the second
  // parse. A base that is not a string, such as null, means parsing without one.
  std::optional<orl::url::url> base_url;
  if (base.is_string()) {
    auto parsed = orl::url::parse(base.get<std::string>());
    if (!parsed) return std::nullopt;
    base_url = std::move(*parsed);
  }
  auto parsed = orl::url::parse(input, base_url ? &*base_url : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Counts the cases of one data file. Each test holds one as a local, and its destructor gives the
// verdict when the test body ends.
struct tally {
  const char* file;
  std::size_t passed = 0;
  std::size_t failed = 0;
  void fail(const std::string& what) {
    ++failed;
    // Only the first 20 failures print their own message; later ones still count, so 25 failures
    // give 20 messages and a total of 25.
    if (failed <= 20) ADD_FAILURE() << file << ": " << what;
  }
  ~tally() {
    std::cout << file << ": " << passed << " of " << passed + failed << " cases pass\n";
    EXPECT_EQ(failed, 0u) << file;
    // Without this check a missing or empty data file, which runs no cases, would leave the
    // failure count at zero.
    EXPECT_GT(passed, 0u) << file;
  }
};

TEST(wpt, urltestdata) {
  tally t{"urltestdata.json"};
  for (const auto& entry : load("urltestdata.json")) {
    // Entries that are not objects hold no case, and the lookups by key below need an object.
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const auto url = construct(input, entry["base"]);
    const std::string label = json(input).dump() + " against " + entry["base"].dump();
    // The key may be absent, which counts as false: the input is then expected to parse.
    if (entry.value("failure", false)) {
      if (url) {
        t.fail(label + " parsed as " + url->href() + "; expected failure");
      } else {
        ++t.passed;
      }
      continue;
    }
    if (!url) {
      t.fail(label + " failed; expected " + entry["href"].get<std::string>());
      continue;
    }
    const std::pair<const char*, std::string> actual[] = {
        {"href", url->href()},
        {"protocol", std::string(url->protocol())},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", std::string(url->host())},
        {"hostname", std::string(url->hostname())},
        {"port", std::string(url->port_string())},
        {"pathname", std::string(url->pathname())},
        {"search", std::string(url->search())},
        {"hash", std::string(url->hash())},
        {"origin", url->origin_serialized()},
    };
    std::string wrong;
    for (const auto& [key, value] : actual) {
      // A key the entry lacks is not compared. Mismatches are gathered in one string, so a case
      // with several wrong parts still counts as one failure.
      if (entry.contains(key) && entry[key].get<std::string>() != value) {
        wrong += std::string(" ") + key + "=" + json(value).dump() + " (expected " +
                 entry[key].dump() + ")";
      }
    }
    if (wrong.empty()) {
      ++t.passed;
    } else {
      t.fail(label + ":" + wrong);
    }
  }
}

// toascii.json and IdnaTestV2.json: the host of "https://" + input + "/x", or failure.
void run_host_cases(tally& t, const json& entries, bool idna_filter) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    if (idna_filter && (input.empty() || input.find_first_of(std::string(
                                             "\t\n\r #%/:<>?@[\\]^|")) != std::string::npos)) {
      continue;
    }
    const auto url = construct("https://" + input + "/x", nullptr);
    const std::string label = json(input).dump();
    // A null output marks an input whose host must be refused.
    if (entry["output"].is_null()) {
      if (url) {
        t.fail(label + " gave host " + std::string(url->hostname()) + "; expected failure");
      } else {
        ++t.passed;
      }
      continue;
    }
    const std::string expected = entry["output"].get<std::string>();
    // Checking three parts shows that the whole input became the host: a port would make host
    // differ from hostname, and text spilling past the host would change the path from "/x".
    if (!url) {
      t.fail(label + " failed; expected " + expected);
    } else if (url->hostname() != expected || url->host() != expected || url->pathname() != "/x") {
      t.fail(label + " gave host " + std::string(url->host()) + "; expected " + expected);
    } else {
      ++t.passed;
    }
  }
}

TEST(wpt, toascii) {
  tally t{"toascii.json"};
  run_host_cases(t, load("toascii.json"), false);
}

TEST(wpt, idna_test_v2) {
  tally t{"IdnaTestV2.json"};
  run_host_cases(t, load("IdnaTestV2.json"), true);
}

}  // namespace

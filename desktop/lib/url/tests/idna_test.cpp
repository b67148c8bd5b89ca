// UTS #46 on the library's Unicode tables: NFC against the Unicode test data, Punycode against
// RFC 3492's samples, and the URL Standard's domain to ASCII and to Unicode.

#include "orl/url/idna.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "code_points.hpp"

namespace {

using orl::url::detail::code_points;

std::u32string parse_hex_sequence(const std::string& text) {
  std::u32string out;
  std::istringstream in(text);
  std::string part;
  while (in >> part)
    out.push_back(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
  return out;
}

std::string hex(std::u32string_view text) {
  std::ostringstream out;
  for (const char32_t c : text)
    out << std::hex << std::uppercase << static_cast<unsigned long>(c) << ' ';
  return out.str();
}

TEST(nfc, matches_every_case_of_the_unicode_normalization_test) {
  std::ifstream in(ORL_URL_TEST_DATA "/nfc_cases.txt");
  ASSERT_TRUE(in) << "missing " ORL_URL_TEST_DATA "/nfc_cases.txt";
  std::string line;
  std::size_t cases = 0;
  std::size_t wrong = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto semicolon = line.find(';');
    const std::u32string source = parse_hex_sequence(line.substr(0, semicolon));
    const std::u32string expected = parse_hex_sequence(line.substr(semicolon + 1));
    code_points text;
    text.assign(source);
    orl::url::detail::normalize_nfc(text);
    ++cases;
    if (text.view() != expected && ++wrong <= 10) {
      ADD_FAILURE() << "NFC of " << hex(source) << "gave " << hex(text.view()) << "expected "
                    << hex(expected);
    }
    EXPECT_EQ(orl::url::detail::is_nfc(source), source == expected) << hex(source);
  }
  EXPECT_EQ(wrong, 0u) << "of " << cases;
  EXPECT_GT(cases, 0u);
}

TEST(punycode, encodes_and_decodes_the_rfc_3492_samples) {
  const std::pair<std::u32string, const char*> samples[] = {
      // (A) Arabic (Egyptian), (B) Chinese (simplified), (L) 3<nen>B<gumi><kinpachi><sensei>
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"abc", "abc-"},
  };
  for (const auto& [unicode, ascii] : samples) {
    std::string encoded;
    ASSERT_TRUE(orl::url::detail::punycode_encode(unicode, encoded));
    // The encoder keeps basic code points as they are; the RFC's sample keeps "B" upper-case.
    EXPECT_EQ(encoded, ascii);
    code_points decoded;
    const std::string_view a = ascii;
    const std::u32string wide(a.begin(), a.end());
    ASSERT_TRUE(orl::url::detail::punycode_decode(wide, decoded)) << ascii;
    EXPECT_EQ(decoded.view(), unicode) << ascii;
  }
  code_points out;
  for (const std::u32string_view bad : {U"-a", U"99999999999", U"a-\u00FC", U"a-9", U"\u00FC"})
    EXPECT_FALSE(orl::url::detail::punycode_decode(bad, out)) << hex(bad);
}

TEST(domain_to_ascii, follows_current_unicode_data_and_the_ascii_rule) {
  const std::pair<const char*, const char*> cases[] = {
      // Characters added or reclassified after Unicode 15.
      {"\xF0\x9F\xAA\x89.example", "xn--k09h.example"},
      {"\xE1\x83\x81.ge", "xn--plj.ge"},
      {"\xE1\xBA\x9E.de", "xn--zca.de"},
      {"a.\xE3\x85\xA4", "a."},
      {"\xE2\x89\xAE", "xn--gdh"},
      // An ASCII domain is only lower-cased, whatever UTS #46 would say of its labels.
      {"A.B.C.XN--POKXNCVKS", "a.b.c.xn--pokxncvks"},
      {"xn--", "xn--"},
      {"xn--a.xn--zca", "xn--a.xn--zca"},
      // Non-ASCII domains keep CheckBidi, CheckJoiners and the Punycode checks.
      {"\xC3\xA0.xn--", nullptr},
      {"a\xE2\x80\x8C"
       "b",
       nullptr},
      {"0a.\xD7\x90", nullptr},
      {"\xC3\xBC.xn--a", nullptr},
      {"\xCC\x81"
       "a.de",
       nullptr},
      {"", nullptr},
      {"a%b", nullptr},
  };
  for (const auto& [input, expected] : cases) {
    const auto result = orl::url::domain_to_ascii(input);
    if (expected == nullptr) {
      EXPECT_FALSE(result) << input << " gave " << result.value_or("");
    } else {
      ASSERT_TRUE(result) << input;
      EXPECT_EQ(*result, expected) << input;
    }
  }
}

TEST(domain_to_unicode, decodes_valid_labels_and_returns_the_input_on_error) {
  EXPECT_EQ(orl::url::domain_to_unicode("xn--bcher-kva.example"),
            "b\xC3\xBC"
            "cher.example");
  EXPECT_EQ(orl::url::domain_to_unicode("xn--8i7caa"), "xn--8i7caa");
  EXPECT_EQ(orl::url::domain_to_unicode("xn--a.example"), "xn--a.example");
}

TEST(idna, strict_options_apply_hyphen_std3_and_length_rules) {
  const orl::url::idna_options strict{true, true, true};
  EXPECT_FALSE(orl::url::idna_to_ascii("-x.de", strict));
  EXPECT_FALSE(orl::url::idna_to_ascii("ab--c.de", strict));
  EXPECT_FALSE(orl::url::idna_to_ascii("a_b.de", strict));
  EXPECT_FALSE(orl::url::idna_to_ascii("a..de", strict));
  EXPECT_FALSE(orl::url::idna_to_ascii(std::string(64, 'a') + ".de", strict));
  EXPECT_EQ(orl::url::idna_to_ascii(std::string(63, 'a') + ".de.", strict).value(),
            std::string(63, 'a') + ".de.");
  EXPECT_EQ(orl::url::idna_to_ascii("a_b..de").value(), "a_b..de");
  EXPECT_EQ(orl::url::unicode_version(), "17.0.0");
}

}  // namespace

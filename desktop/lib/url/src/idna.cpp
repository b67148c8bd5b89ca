// UTS #46 processing (mapping, NFC, label validity with CheckBidi and CheckJoiners) and the URL
// Standard's domain to ASCII and domain to Unicode.

#include "idna.hpp"

#include "code_points.hpp"
#include "orl/url/text.hpp"

namespace orl::url {

namespace detail {

namespace {

// Converts domain names to their ASCII (xn--) or Unicode form. Both directions share process,
// which maps, normalizes, splits at dots, decodes Punycode labels and validates them, yielding
// Unicode text plus an error flag. The ASCII direction gives up on that flag and re-encodes the
// non-ASCII labels; the Unicode direction hands back text and flag together. The public
// conversions repair ill-formed UTF-8 before calling process, which relies on well-formed input.
constexpr char32_t zwnj = 0x200C;
constexpr char32_t zwj = 0x200D;
constexpr unsigned virama_class = 9;

// Compares lower case only, which suffices because process lower-cases ASCII before it splits the
// labels.
bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::u32string_view text) {
  for (const char32_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// The ContextJ rules of RFC 5892 appendix A for the joiner at `at`.
bool joiner_allowed(std::u32string_view label, std::size_t at) {
  // A virama directly before the joiner permits both ZWNJ and ZWJ, as in U+0915 U+094D U+200D.
  // Without one, ZWJ has no other way to pass.
  if (at > 0 && combining_class_of(properties_of(label[at - 1])) == virama_class) return true;
  if (label[at] == zwj) return false;
  // ZWNJ: (Joining_Type L or D) (Joining_Type T)* ZWNJ (Joining_Type T)* (Joining_Type R or D).
  bool before = false;
  // Walks left from at - 1 down to 0 and does not run at all when the joiner comes first, so a
  // leading ZWNJ is refused. The nearest non-transparent character decides.
  for (std::size_t i = at; i-- > 0;) {
    const ucd::joining type = joining_of(properties_of(label[i]));
    if (type == ucd::joining::T) continue;
    before = type == ucd::joining::L || type == ucd::joining::D;
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < label.size(); ++i) {
    const ucd::joining type = joining_of(properties_of(label[i]));
    if (type == ucd::joining::T) continue;
    return type == ucd::joining::R || type == ucd::joining::D;
  }
  return false;
}

// The validity criteria of UTS #46 section 4.1 except CheckBidi, which needs the whole domain.
bool label_is_valid(std::u32string_view label, const idna_options& options, bool from_punycode) {
  if (label.empty()) return true;
  // Labels taken straight from the text were normalized by process; only freshly decoded ones can
  // still be out of NFC.
  if (from_punycode && !is_nfc(label)) return false;
  if (options.check_hyphens) {
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
    if (label.front() == '-' || label.back() == '-') return false;
  } else if (starts_with_ace_prefix(label)) {
    // Reached only by decoded labels, since process sends every other label with this prefix to
    // the decoder. It refuses Punycode that decodes to another xn-- label; with check_hyphens on,
    // the test for hyphens in positions three and four covers the same case.
    return false;
  }
  if (is_mark(properties_of(label.front()))) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') return false;  // mapped
      if (c == '.') return false;
      if (options.use_std3_ascii_rules && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') &&
          c != '-') {
        return false;
      }
      continue;
    }
    // Disallowed characters, which process copies through, are caught here. So are mapped or
    // ignored ones that arrive inside Punycode and thus never went through the mapping.
    const ucd::status status = status_of(properties_of(c));
    if (status != ucd::status::valid && status != ucd::status::deviation) return false;
    if ((c == zwnj || c == zwj) && !joiner_allowed(label, i)) return false;
  }
  return true;
}

ucd::bidi bidi_class(char32_t c) {
  return bidi_of(properties_of(c));
}

bool is_rtl_class(ucd::bidi b) {
  return b == ucd::bidi::R || b == ucd::bidi::AL || b == ucd::bidi::AN;
}

// The six conditions of RFC 5893 section 2.
bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  using ucd::bidi;
  const bidi first = bidi_class(label.front());
  const bool rtl = first == bidi::R || first == bidi::AL;
  // A label must open with L, R or AL, so one starting with a digit (EN), such as "1a", fails.
  // process counts such a failure only in a domain that has right-to-left characters.
  if (!rtl && first != bidi::L) return false;
  bool has_en = false;
  bool has_an = false;
  bidi last = first;
  for (const char32_t c : label) {
    const bidi b = bidi_class(c);
    switch (b) {
      case bidi::EN:
        has_en = true;
        break;
      case bidi::AN:
        if (!rtl) return false;
        has_an = true;
        break;
      case bidi::R:
      case bidi::AL:
        if (!rtl) return false;
        break;
      case bidi::L:
        if (rtl) return false;
        break;
      case bidi::ES:
      case bidi::CS:
      case bidi::ET:
      case bidi::ON:
      case bidi::BN:
      case bidi::NSM:
        break;
      default:
        return false;
    }
    // Trailing nonspacing marks are skipped, so the end test below sees the character they follow:
    // R NSM NSM counts as ending in R.
    if (b != bidi::NSM) last = b;
  }
  if (rtl) {
    if (has_en && has_an) return false;
    return last == bidi::R || last == bidi::AL || last == bidi::EN || last == bidi::AN;
  }
  return last == bidi::L || last == bidi::EN;
}

// UTS #46 processing (section 4) of well-formed UTF-8 `domain` into `result`; true when an error
// was recorded.
bool process(std::string_view domain, const idna_options& options, code_points& result) {
  code_points mapped;
  {
    code_points input;
    append_decoded_utf8(domain, input);
    for (const char32_t c : input.view()) {
      if (c < 0x80) {
        mapped.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        continue;
      }
      switch (status_of(properties_of(c))) {
        case ucd::status::mapped:
          mapped.append(sequence_of(c, ucd::data.mappings, ucd::data.mapping_pool));
          break;
        case ucd::status::ignored:
          break;
        default:  // valid, deviation (nontransitional) and disallowed (refused when validated)
          mapped.push_back(c);
      }
    }
  }
  // Must come after mapping, which can produce unnormalized sequences, and before the labels are
  // cut out. Splitting also waits for the mapping because U+3002 becomes '.' there.
  normalize_nfc(mapped);

  bool error = false;
  bool bidi_domain = false;
  bool bidi_rule_holds = true;
  code_points decoded;
  result.clear();
  const std::u32string_view text = mapped.view();
  // Using <= gives a trailing dot its empty last label: "a." has size 2, yields "a" at 0 and "" at
  // 2, then stops at 3. The result keeps the dot.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t dot = std::min(text.find(U'.', start), text.size());
    std::u32string_view label = text.substr(start, dot - start);
    if (starts_with_ace_prefix(label)) {
      if (!is_ascii(label) || !punycode_decode(label.substr(4), decoded)) {
        error = true;
      } else {
        // Punycode that decodes to nothing or to plain ASCII was never needed: "xn--abc-" is just
        // "abc". Accepting it would give one name two spellings.
        if (decoded.empty() || is_ascii(decoded.view())) error = true;
        if (!label_is_valid(decoded.view(), options, true)) error = true;
        // The view points into decoded, which the next Punycode label reuses, so the label must be
        // appended to result within this iteration.
        label = decoded.view();
      }
    } else if (!label_is_valid(label, options, false)) {
      error = true;
    }
    for (const char32_t c : label)
      bidi_domain = bidi_domain || (c >= 0x80 && is_rtl_class(bidi_class(c)));
    bidi_rule_holds = bidi_rule_holds && satisfies_bidi_rule(label);
    if (start != 0) result.push_back('.');
    result.append(label);
    start = dot + 1;
  }
  // The Bidi rule binds every label once any label holds an R, AL or AN character. "1a.com" passes
  // although "1a" breaks the rule, but fails beside a Hebrew label.
  return error || (bidi_domain && !bidi_rule_holds);
}

bool dns_length_ok(std::string_view ascii) {
  // One trailing root dot is not counted. In "a.." the second dot remains and leaves an empty
  // label, which is refused below.
  if (!ascii.empty() && ascii.back() == '.') ascii.remove_suffix(1);
  if (ascii.empty() || ascii.size() > 253) return false;
  for (std::size_t start = 0; start <= ascii.size();) {
    const std::size_t dot = std::min(ascii.find('.', start), ascii.size());
    if (dot == start || dot - start > 63) return false;
    start = dot + 1;
  }
  return true;
}

// The result views either text or repaired, so the caller must keep both alive while using it.
std::string_view valid_utf8(std::string_view text, std::string& repaired) {
  if (is_valid_utf8(text)) return text;
  repaired = repair_utf8(text);
  return repaired;
}

void append_text(std::u32string_view text, std::string& out) {
  for (const char32_t c : text)
    append_utf8(c, out);
}

}  // namespace

bool append_idna_to_ascii(std::string_view domain, const idna_options& options, std::string& out) {
  code_points processed;
  if (process(domain, options, processed)) return false;
  // The buffer may already hold the caller's text; this offset limits the length check to the new
  // part and lets failures cut back to it.
  const std::size_t start = out.size();
  const std::u32string_view text = processed.view();
  for (std::size_t label_start = 0; label_start <= text.size();) {
    const std::size_t dot = std::min(text.find(U'.', label_start), text.size());
    const std::u32string_view label = text.substr(label_start, dot - label_start);
    if (label_start != 0) out.push_back('.');
    // Labels arrive decoded, so a valid xn-- label from the input is encoded anew here: "bücher"
    // becomes "xn--bcher-kva".
    if (is_ascii(label)) {
      for (const char32_t c : label)
        out.push_back(static_cast<char>(c));
    } else {
      out.append("xn--");
      if (!punycode_encode(label, out)) {
        out.resize(start);
        return false;
      }
    }
    label_start = dot + 1;
  }
  if (options.verify_dns_length && !dns_length_ok(std::string_view(out).substr(start))) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace detail

std::string_view unicode_version() noexcept {
  return detail::ucd::data.unicode_version;
}

orl::result<std::string> idna_to_ascii(std::string_view domain, const idna_options& options) {
  std::string repaired;
  std::string out;
  if (!detail::append_idna_to_ascii(detail::valid_utf8(domain, repaired), options, out)) {
    return orl::fail(orl::error_kind::parse, "invalid international domain name");
  }
  return out;
}

// Errors do not stop the conversion: the domain is filled in even when the flag is set, with
// undecodable labels left in their xn-- form.
idna_unicode idna_to_unicode(std::string_view domain, const idna_options& options) {
  std::string repaired;
  detail::code_points processed;
  idna_unicode result;
  result.error = detail::process(detail::valid_utf8(domain, repaired), options, processed);
  detail::append_text(processed.view(), result.domain);
  return result;
}

// Strict mode returns the IDNA result directly. Otherwise ASCII input is only lower-cased,
// bypassing process, and both non-strict routes end in the check for empty results and forbidden
// code points.
orl::result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (be_strict) return idna_to_ascii(domain, {true, true, true});
  std::string result;
  bool ascii = true;
  for (const char c : domain)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    result.reserve(domain.size());
    for (const char c : domain)
      result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  } else {
    auto converted = idna_to_ascii(domain);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  // Non-empty input can still end up empty, as when it consists only of ignored characters such as
  // U+00AD.
  bool forbidden = result.empty();
  for (const char c : result)
    forbidden = forbidden || detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c));
  if (forbidden) return orl::fail(orl::error_kind::parse, "invalid international domain name");
  return result;
}

std::string domain_to_unicode(std::string_view domain) {
  auto result = idna_to_unicode(domain);
  // On error the caller gets its own bytes back unchanged, not the partly processed or repaired
  // text.
  if (result.error) return std::string(domain);
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return.
  return std::move(result.domain);
}

}  // namespace orl::url

/*
 * Names a content type from the opening bytes of a body. Markup is tried first, with leading
 * whitespace skipped and letter case ignored; after that a fixed table is walked from top to
 * bottom, and the first row whose two parts both match gives the answer. Row order is therefore
 * part of the behaviour. The views handed back refer to string literals, so they stay valid for
 * the life of the program.
 */
#include "orl/sniff/sniff.hpp"

#include <array>
#include <string_view>

namespace orl::sniff {

namespace {

using namespace std::string_view_literals;

// Bytes that must appear at an offset.
struct part {
  // Counted from the start of the head, not from the end of the other part.
  std::size_t offset = 0;
  // The literals use the sv suffix so that the length is carried along: "\x00\x00\x01\x00"sv keeps
  // its four bytes, where a plain character pointer would end at the first zero. An empty view
  // means that the part sets no condition.
  std::string_view bytes;
};

// A signature: one or two parts (the second for containers such as RIFF and ISO media, whose
// kind is named a few bytes after the container's own magic), and the type it names.
struct signature {
  // Both parts are tested and neither has to come earlier in the body: the font object row looks
  // at offset 34 first and at offset 8 second.
  part first;
  part second;
  std::string_view type;
};

// More specific rows come before the general row of the same container.
constexpr std::array signatures{
    // documents
    signature{{0, "%PDF-"sv}, {}, "application/pdf"},
    signature{{0, "%!PS-Adobe-"sv}, {}, "application/postscript"},
    signature{{0, "{\\rtf"sv}, {}, "application/rtf"},
    signature{{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv}, {}, "application/x-ole-storage"},
    signature{{0, "AT&TFORM"sv}, {}, "image/vnd.djvu"},
    // text byte-order marks: plain text of an unknown kind
    signature{{0, "\xef\xbb\xbf"sv}, {}, "text/plain"},
    signature{{0, "\xfe\xff"sv}, {}, "text/plain"},
    signature{{0, "\xff\xfe"sv}, {}, "text/plain"},
    // shell scripts
    signature{{0, "#!/bin/sh"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/bin/bash"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/bin/dash"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/bin/zsh"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/bin/ksh"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/usr/bin/bash"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/usr/bin/env sh"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/usr/bin/env bash"sv}, {}, "text/x-shellscript"},
    signature{{0, "#!/usr/bin/env zsh"sv}, {}, "text/x-shellscript"},
    // images
    signature{{0, "\x89PNG\r\n\x1a\n"sv}, {}, "image/png"},
    signature{{0, "\xff\xd8\xff"sv}, {}, "image/jpeg"},
    signature{{0, "GIF87a"sv}, {}, "image/gif"},
    signature{{0, "GIF89a"sv}, {}, "image/gif"},
    signature{{0, "RIFF"sv}, {8, "WEBP"sv}, "image/webp"},
    signature{{0, "BM"sv}, {}, "image/bmp"},
    signature{{0, "\x00\x00\x01\x00"sv}, {}, "image/vnd.microsoft.icon"},
    signature{{0, "\x00\x00\x02\x00"sv}, {}, "image/vnd.microsoft.icon"},
    signature{{0, "II*\x00"sv}, {}, "image/tiff"},
    signature{{0, "MM\x00*"sv}, {}, "image/tiff"},
    signature{{0, "8BPS"sv}, {}, "image/vnd.adobe.photoshop"},
    signature{{0, "\xff\x0a"sv}, {}, "image/jxl"},
    signature{{0, "\x00\x00\x00\x0cJXL \r\n\x87\n"sv}, {}, "image/jxl"},
    signature{{4, "ftypavif"sv}, {}, "image/avif"},
    signature{{4, "ftypheic"sv}, {}, "image/heic"},
    signature{{4, "ftypheix"sv}, {}, "image/heic"},
    signature{{4, "ftypmif1"sv}, {}, "image/heif"},
    // audio
    signature{{0, "ID3"sv}, {}, "audio/mpeg"},
    signature{{0, "\xff\xfb"sv}, {}, "audio/mpeg"},
    signature{{0, "\xff\xf3"sv}, {}, "audio/mpeg"},
    signature{{0, "\xff\xf2"sv}, {}, "audio/mpeg"},
    signature{{0, "\xff\xf1"sv}, {}, "audio/aac"},
    signature{{0, "\xff\xf9"sv}, {}, "audio/aac"},
    signature{{0, "fLaC"sv}, {}, "audio/flac"},
    signature{{0, "OggS"sv}, {28, "OpusHead"sv}, "audio/opus"},
    signature{{0, "OggS"sv}, {29, "theora"sv}, "video/ogg"},
    signature{{0, "OggS"sv}, {}, "audio/ogg"},
    signature{{0, "RIFF"sv}, {8, "WAVE"sv}, "audio/wav"},
    signature{{0, "FORM"sv}, {8, "AIFF"sv}, "audio/aiff"},
    signature{{0, "MThd"sv}, {}, "audio/midi"},
    signature{{0, "#!AMR"sv}, {}, "audio/amr"},
    signature{{4, "ftypM4A "sv}, {}, "audio/mp4"},
    // video
    signature{{0, "RIFF"sv}, {8, "AVI "sv}, "video/x-msvideo"},
    signature{{0, "\x1a\x45\xdf\xa3"sv}, {}, "video/webm"},
    signature{{0, "FLV\x01"sv}, {}, "video/x-flv"},
    signature{{0, "\x00\x00\x01\xba"sv}, {}, "video/mpeg"},
    signature{{0, "\x00\x00\x01\xb3"sv}, {}, "video/mpeg"},
    signature{{4, "ftypqt  "sv}, {}, "video/quicktime"},
    signature{{4, "ftyp3gp"sv}, {}, "video/3gpp"},
    signature{{4, "ftyp"sv}, {}, "video/mp4"},
    // fonts
    signature{{0, "wOFF"sv}, {}, "font/woff"},
    signature{{0, "wOF2"sv}, {}, "font/woff2"},
    signature{{0, "\x00\x01\x00\x00\x00"sv}, {}, "font/ttf"},
    signature{{0, "true"sv}, {}, "font/ttf"},
    signature{{0, "OTTO"sv}, {}, "font/otf"},
    signature{{0, "ttcf"sv}, {}, "font/collection"},
    signature{{34, "LP"sv}, {8, "\x00\x00\x01\x00"sv}, "application/vnd.ms-fontobject"},
    // books and archives (books are zip containers naming their kind first)
    signature{{0, "PK\x03\x04"sv}, {30, "mimetypeapplication/epub+zip"sv}, "application/epub+zip"},
    signature{{60, "BOOKMOBI"sv}, {}, "application/x-mobipocket-ebook"},
    signature{{0, "PK\x03\x04"sv}, {}, "application/zip"},
    signature{{0, "PK\x05\x06"sv}, {}, "application/zip"},
    signature{{0, "\x1f\x8b"sv}, {}, "application/gzip"},
    signature{{0, "BZh"sv}, {}, "application/x-bzip2"},
    signature{{0,
               "\xfd"
               "7zXZ\x00"sv},
              {},
              "application/x-xz"},
    signature{{0, "7z\xbc\xaf\x27\x1c"sv}, {}, "application/x-7z-compressed"},
    signature{{0, "Rar!\x1a\x07"sv}, {}, "application/vnd.rar"},
    signature{{257, "ustar"sv}, {}, "application/x-tar"},
    signature{{0, "\x28\xb5\x2f\xfd"sv}, {}, "application/zstd"},
    signature{{0, "\x04\x22\x4d\x18"sv}, {}, "application/x-lz4"},
    signature{{0, "\x1f\x9d"sv}, {}, "application/x-compress"},
    signature{{0, "MSCF"sv}, {}, "application/vnd.ms-cab-compressed"},
    signature{{0, "!<arch>\ndebian"sv}, {}, "application/vnd.debian.binary-package"},
    signature{{0, "!<arch>\n"sv}, {}, "application/x-archive"},
    signature{{0, "\xed\xab\xee\xdb"sv}, {}, "application/x-rpm"},
    // applications
    signature{{0,
               "\x00"
               "asm"sv},
              {},
              "application/wasm"},
    signature{{0,
               "\x7f"
               "ELF"sv},
              {},
              "application/x-executable"},
    signature{{0, "MZ"sv}, {}, "application/vnd.microsoft.portable-executable"},
    signature{{0, "\xcf\xfa\xed\xfe"sv}, {}, "application/x-mach-binary"},
    signature{{0, "\xce\xfa\xed\xfe"sv}, {}, "application/x-mach-binary"},
    signature{{0, "\xca\xfe\xba\xbe"sv}, {}, "application/java-vm"},
    signature{{0, "dex\n"sv}, {}, "application/vnd.android.dex"},
    signature{{0, "SQLite format 3\x00"sv}, {}, "application/vnd.sqlite3"},
    signature{{0, "FWS"sv}, {}, "application/x-shockwave-flash"},
    signature{{0, "CWS"sv}, {}, "application/x-shockwave-flash"},
};

// Compares one part with the head byte by byte. A head too short to hold the part is a mismatch
// and not an error, so callers may pass a body of any length, even an empty one.
bool matches(std::span<const std::uint8_t> head, const part& p) noexcept {
  // This lets rows with a single part through, as their second part is left empty.
  if (p.bytes.empty()) return true;
  // The offset is checked before the subtraction because the sizes are unsigned. With a 2-byte
  // head and the tar offset 257, 2 - 257 would wrap to a huge number and the loop would read past
  // the end.
  if (head.size() < p.offset || head.size() - p.offset < p.bytes.size()) return false;
  for (std::size_t i = 0; i < p.bytes.size(); ++i) {
    // The cast is needed where char is signed: the first byte of the PNG signature, 0x89, would
    // otherwise be -119 and never equal 137.
    if (head[p.offset + i] != static_cast<std::uint8_t>(p.bytes[i])) return false;
  }
  return true;
}

// Tab, line feed, form feed, carriage return and space. Vertical tab (0x0b) is not in the set, so
// it stops the skipping.
constexpr bool is_space(std::uint8_t b) noexcept {
  return b == 0x09 || b == 0x0a || b == 0x0c || b == 0x0d || b == 0x20;
}

// Folds ASCII letters only and ignores the locale: 'a' (0x61) becomes 'A' (0x41), while digits,
// punctuation and bytes from 0x80 up pass unchanged.
constexpr std::uint8_t upper(std::uint8_t b) noexcept {
  return b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 0x20) : b;
}

// Only the text is folded, so the prefix must already be in upper case; a lower-case letter in it
// could never match.
bool starts_with_nocase(std::span<const std::uint8_t> text,
                        std::string_view upper_prefix) noexcept {
  // Keeps the loop inside the text when it is shorter than the prefix.
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (upper(text[i]) != static_cast<std::uint8_t>(upper_prefix[i])) return false;
  }
  return true;
}

// Markup, after leading whitespace: the HTML tags of WHATWG MIME Sniffing 7.1 (each followed by
// a space or ">"), the XML declaration and an SVG root.
std::optional<std::string_view> markup_type(std::span<const std::uint8_t> head) noexcept {
  // A head made of whitespace alone leaves start equal to the size; the subspan is then empty and
  // no tag matches.
  std::size_t start = 0;
  while (start < head.size() && is_space(head[start]))
    ++start;
  const auto text = head.subspan(start);
  constexpr std::array html_tags{"<!DOCTYPE HTML"sv,
                                 "<HTML"sv,
                                 "<HEAD"sv,
                                 "<SCRIPT"sv,
                                 "<IFRAME"sv,
                                 "<H1"sv,
                                 "<DIV"sv,
                                 "<FONT"sv,
                                 "<TABLE"sv,
                                 "<A"sv,
                                 "<STYLE"sv,
                                 "<TITLE"sv,
                                 "<B"sv,
                                 "<BODY"sv,
                                 "<BR"sv,
                                 "<P"sv,
                                 "<!--"sv};
  for (const std::string_view tag : html_tags) {
    // A text that ends right after the tag name has no terminator to look at, so it is passed over
    // before the next line would read beyond the end.
    if (!starts_with_nocase(text, tag) || text.size() == tag.size()) continue;
    const std::uint8_t next = text[tag.size()];
    // On another byte the loop goes on instead of giving up, because one tag can begin another:
    // "<BODY>" matches "<B" with 'O' next, and is found later by its own entry. This also makes
    // the order of the tags irrelevant.
    if (next == ' ' || next == '>') return "text/html";
  }
  // These two prefixes need no terminator, so a head that stops right after "<?xml" is already
  // recognized.
  if (starts_with_nocase(text, "<?XML")) return "text/xml";
  if (starts_with_nocase(text, "<SVG")) return "image/svg+xml";
  return std::nullopt;
}

}  // namespace

// The head should hold at least 262 bytes if the body has them, because the tar signature takes 5
// bytes at offset 257, the furthest the table reaches. With a shorter head the rows that do not
// fit cannot match. An empty head gives nothing, since every row has a non-empty first part.
std::optional<std::string_view> content_type(std::span<const std::uint8_t> head) noexcept {
  if (auto markup = markup_type(head)) return markup;
  for (const signature& sig : signatures) {
    // The first match wins, so a general row must stay below the specific ones. An Ogg body is
    // tested for "OpusHead" at 28, then for "theora" at 29, and only then falls to audio/ogg; were
    // the general row on top, the other two would never be reached. The bare "ftyp" and zip rows
    // depend on the same order.
    if (matches(head, sig.first) && matches(head, sig.second)) return sig.type;
  }
  return std::nullopt;
}

}  // namespace orl::sniff

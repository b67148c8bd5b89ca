#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orl/sniff/sniff.hpp"

namespace {

// The reason doubles as the failure message. An empty type is an expectation of its own, namely
// that the lookup returns nothing, and not a check left out.
struct sniff_case {
  const char* reason;
  std::vector<std::uint8_t> head;
  std::optional<std::string> type;
};

// Reads two digits per byte, so "504b0304" becomes 50 4b 03 04. The 32 digits of the SQLite head
// give 16 bytes, including the final zero that belongs to its signature.
std::vector<std::uint8_t> hex(std::string_view digits) {
  std::vector<std::uint8_t> out;
  // Testing i + 1 against the size avoids size() - 1, which would wrap for an empty string. It
  // also means that a last digit without a partner is left out.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The iterator pair selects the range constructor, which converts each char to an unsigned byte;
// "\xe2" becomes 0xe2 even where char is signed.
std::vector<std::uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

// `prefix` placed at `offset` in an otherwise zero-filled head of `size` bytes.
std::vector<std::uint8_t> at(std::size_t offset, std::vector<std::uint8_t> prefix,
                             std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  // The copy does not grow the buffer, so offset plus prefix length must not exceed size. The tar
  // case writes 8 bytes at 257 and ends at 265, well within 512.
  std::copy(prefix.begin(), prefix.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

// A zip local file header has 30 fixed bytes, followed by the entry name and then, without an
// extra field, the data. A book whose first entry is an uncompressed "mimetype" thus shows name
// and content as one run from offset 30.
std::vector<std::uint8_t> epub_head() {
  auto head = at(0, hex("504b0304"), 64);
  const std::string mime = "mimetypeapplication/epub+zip";
  // The text is 28 bytes long and ends at 58, inside the 64 bytes made above; a longer text would
  // need a larger head.
  std::copy(mime.begin(), mime.end(), head.begin() + 30);
  return head;
}

// Both instantiations below use this fixture, so a new table needs only rows and no new test body.
class sniff_table : public ::testing::TestWithParam<sniff_case> {};

TEST_P(sniff_table, names_the_format_of_the_first_bytes) {
  const sniff_case& c = GetParam();
  const auto found = orl::sniff::content_type(c.head);
  if (c.type) {
    // Stops the case when nothing was found, since the next line dereferences the result.
    ASSERT_TRUE(found.has_value()) << c.reason;
    EXPECT_EQ(*found, *c.type) << c.reason;
  } else {
    // The type found by mistake is printed, which points to the table row that matched too
    // eagerly.
    EXPECT_FALSE(found.has_value()) << c.reason << ": got " << found.value_or("");
  }
}

// First bytes taken from files made by the usual tools (ImageMagick, gzip, bzip2, xz, zip, zstd,
// lz4, tar, sqlite3, Python's wave module, the system's fonts and executables).
INSTANTIATE_TEST_SUITE_P(
    real_files, sniff_table,
    ::testing::Values(
        sniff_case{"PNG from ImageMagick", hex("89504e470d0a1a0a0000000d49484452"), "image/png"},
        sniff_case{"JPEG/JFIF", hex("ffd8ffe000104a464946000101000001"), "image/jpeg"},
        sniff_case{"GIF89a", hex("47494638396102000200f00000ff0000"), "image/gif"},
        sniff_case{"WebP in RIFF", hex("524946463c0000005745425056503820"), "image/webp"},
        sniff_case{"BMP", hex("424d9a000000000000008a0000007c00"), "image/bmp"},
        sniff_case{"Windows icon", hex("00000100010002020000010020004000"),
                   "image/vnd.microsoft.icon"},
        sniff_case{"little-endian TIFF", hex("49492a0020000000ffff00000000ffff"), "image/tiff"},
        sniff_case{"WAVE in RIFF is audio, not WebP", hex("524946463800000057415645666d7420"),
                   "audio/wav"},
        sniff_case{"MP3 with an ID3v2 tag", hex("494433040000000000235453"), "audio/mpeg"},
        sniff_case{"Ogg Vorbis", hex("4f676753000200000000000000003a7b"), "audio/ogg"},
        sniff_case{"FLAC", hex("664c614300000022"), "audio/flac"},
        sniff_case{"MP4 (isom brand)", hex("0000001c667479706973"), "video/mp4"},
        sniff_case{"M4A audio is not video", hex("00000020667479704d344120"), "audio/mp4"},
        sniff_case{"AVIF image is not video", hex("0000001c6674797061766966"), "image/avif"},
        sniff_case{"WebM/Matroska", hex("1a45dfa3a34286810142f781"), "video/webm"},
        sniff_case{"gzip", hex("1f8b0808820e256b0003742e"), "application/gzip"},
        sniff_case{"bzip2", hex("425a68393141592653591d5e"), "application/x-bzip2"},
        sniff_case{"xz", hex("fd377a585a000004e6d6b446"), "application/x-xz"},
        sniff_case{"zip", hex("504b03040a00000000008955"), "application/zip"},
        sniff_case{"EPUB book is a zip naming its kind", epub_head(), "application/epub+zip"},
        sniff_case{"zstd", hex("28b52ffd24031900"), "application/zstd"},
        sniff_case{"lz4 frame", hex("04224d186440a703"), "application/x-lz4"},
        sniff_case{"tar: ustar magic at offset 257", at(257, hex("7573746172202000"), 512),
                   "application/x-tar"},
        sniff_case{"ELF executable", hex("7f454c46020101000000000000000000"),
                   "application/x-executable"},
        sniff_case{"SQLite database", hex("53514c69746520666f726d6174203300"),
                   "application/vnd.sqlite3"},
        sniff_case{"WebAssembly module", hex("0061736d01000000"), "application/wasm"},
        sniff_case{"PDF document", text("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"), "application/pdf"},
        sniff_case{"RTF document", text("{\\rtf1\\ansi\\deff0"), "application/rtf"},
        sniff_case{"TrueType font (DejaVu Sans)", hex("000100000014010000040040"), "font/ttf"},
        sniff_case{"WOFF2 font", hex("774f46320001000000"), "font/woff2"},
        sniff_case{"OpenType/CFF font", text("OTTO\x00\x0b"), "font/otf"}));

// The pairs show where markup matching draws its line. "<b>" is a tag, while "<abbr>" begins with
// the tag "<A" but goes on with 'b' instead of a space or ">". "<html" ends before any terminator.
// The two-byte head checks that rows with larger offsets are passed over without reading beyond
// the data.
INSTANTIATE_TEST_SUITE_P(
    text_formats, sniff_table,
    ::testing::Values(
        sniff_case{"lower-case doctype", text("<!doctype html>\n<html lang=\"ru\">"), "text/html"},
        sniff_case{"leading whitespace is skipped", text(" \r\n\t<HTML><body>"), "text/html"},
        sniff_case{"a comment opens HTML", text("<!-- x -->"), "text/html"},
        sniff_case{"<b> is an HTML tag", text("<b>bold</b>"), "text/html"},
        sniff_case{"<abbr> is not one of the tags", text("<abbr>x</abbr>"), std::nullopt},
        sniff_case{"a tag needs its terminator", text("<html"), std::nullopt},
        sniff_case{"XML declaration", text("<?xml version=\"1.0\"?><a/>"), "text/xml"},
        sniff_case{"SVG root", text("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
                   "image/svg+xml"},
        sniff_case{"sh script", text("#!/bin/sh\necho hi\n"), "text/x-shellscript"},
        sniff_case{"bash through env", text("#!/usr/bin/env bash\n"), "text/x-shellscript"},
        sniff_case{"UTF-8 byte-order mark is plain text", text("\xef\xbb\xbfhello"), "text/plain"},
        sniff_case{"UTF-16LE byte-order mark is plain text", hex("fffe680069"), "text/plain"},
        sniff_case{"plain ASCII has no signature", text("hello world"), std::nullopt},
        sniff_case{"CSS has no signature", text("body{margin:0}"), std::nullopt},
        sniff_case{"empty body", {}, std::nullopt},
        sniff_case{"shorter than a signature's offset", hex("0000"), std::nullopt}));

}  // namespace

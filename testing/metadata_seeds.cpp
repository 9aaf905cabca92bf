#include "testing/metadata_seeds.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/byte_strings.h"

namespace {

struct entry {
  unsigned tag;
  unsigned type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
  // Counts elements of `type`, not bytes: the three rationals of GPS tag 0x0002 have a count of 3
  // and a value of 24 bytes.
  uint32_t count;
  std::string value;  // the value's bytes, little-endian
};

entry ascii(unsigned tag, const std::string& text) {
  // The closing zero is part of the count, so "N" has a count of 2.
  return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
}
entry short_value(unsigned tag, unsigned value) { return {tag, 3, 1, le16(value)}; }
entry long_value(unsigned tag, uint32_t value) { return {tag, 4, 1, le32(value)}; }
entry rational(unsigned tag, uint32_t numerator, uint32_t denominator) {
  return {tag, 5, 1, le32(numerator) + le32(denominator)};
}
entry undefined(unsigned tag, const std::string& bytes) {
  return {tag, 7, static_cast<uint32_t>(bytes.size()), bytes};
}

// A directory placed at `at` (an offset from `base`), its values of more than
// four bytes right after it. Entries whose tag points at a sub-directory get
// their value from `pointers` in order.
std::string directory(const std::vector<entry>& entries, uint32_t at) {
  // The table takes 2 bytes for the entry count, 12 per entry and 4 for the next directory's
  // offset: 10 entries at 8 put the values at 8 + 2 + 120 + 4 = 134.
  const uint32_t values_at = at + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  std::string table = le16(static_cast<unsigned>(entries.size()));
  std::string values;
  for (const entry& e : entries) {
    table += le16(e.tag) + le16(e.type) + le32(e.count);
    // A value of up to four bytes sits in the offset field itself, padded with zeros at the end:
    // the short 3 becomes 03 00 00 00.
    if (e.value.size() <= 4) {
      table += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      table += le32(values_at + static_cast<uint32_t>(values.size()));
      values += e.value;
      // Keeps the next value at an even distance from values_at; the filler is not in the entry's
      // count.
      if (values.size() % 2 != 0) values += '\0';
    }
  }
  return table + le32(0) + values;
}

// The length does not depend on the offset passed, as each offset written takes four bytes, so 0
// serves for measuring.
size_t directory_size(const std::vector<entry>& entries) { return directory(entries, 0).size(); }

// A maker note of a few short entries behind `header`, its offsets counted
// from the start of the TIFF header (as most makers do); its tag 2 is
// `tag_2`.
std::string maker_note(const std::string& header, const entry& tag_2) {
  const std::vector<entry> notes = {short_value(0x0001, 3), tag_2, long_value(0x0003, 100),
                                    short_value(0x0004, 7)};
  return header + directory(notes, 0);
}

// "Exif\0\0", then a little-endian TIFF header and IFD0 pointing at an Exif
// directory (holding the maker note) and a GPS directory.
std::string exif_block(const std::string& make, const std::string& model, const std::string& note) {
  std::vector<entry> gps = {
      {0x0000, 1, 4, std::string("\x02\x02\0\0", 4)},
      ascii(0x0001, "N"),
      {0x0002, 5, 3, le32(48) + le32(1) + le32(8) + le32(1) + le32(30) + le32(1)},
      ascii(0x0003, "E"),
      rational(0x0006, 120, 1)};
  std::vector<entry> exif = {
      rational(0x829A, 1, 250),  rational(0x829D, 28, 10),
      short_value(0x8827, 400),  ascii(0x9003, "2020:01:02 03:04:05"),
      undefined(0x9000, "0230"), short_value(0xA001, 1),
      undefined(0x927C, note),   {0x9286, 7, 16, std::string("ASCII\0\0\0seed1234", 16)}};
  std::vector<entry> ifd0 = {ascii(0x010F, make),     ascii(0x0110, model),
                             short_value(0x0112, 1),  rational(0x011A, 72, 1),
                             rational(0x011B, 72, 1), short_value(0x0128, 2),
                             ascii(0x0131, "seeds"),  ascii(0x0132, "2020:01:02 03:04:05"),
                             long_value(0x8769, 0),   long_value(0x8825, 0)};
  const uint32_t ifd0_at = 8;
  const uint32_t exif_at = ifd0_at + static_cast<uint32_t>(directory_size(ifd0));
  const uint32_t gps_at = exif_at + static_cast<uint32_t>(directory_size(exif));
  // Indices 8 and 9 are the two pointers at the end of ifd0 and must follow any change to that
  // list. Each replaces four bytes with four, so the sizes measured above still hold.
  ifd0[8].value = le32(exif_at);
  ifd0[9].value = le32(gps_at);
  return std::string("Exif\0\0", 6) + "II*" + '\0' + le32(ifd0_at) + directory(ifd0, ifd0_at) +
         directory(exif, exif_at) + directory(gps, gps_at);
}

// Each maker's Exif; tag 2 of its note is `tag_2`, or a short where that
// is nullptr.
std::vector<exif_seed> seeds_with(const entry* tag_2) {
  const auto second = [tag_2](unsigned usual) {
    return tag_2 != nullptr ? *tag_2 : short_value(0x0002, usual);
  };
  const auto maker_note = [&second](const std::string& header) {
    return ::maker_note(header, second(1));
  };
  return {
      {"canon", exif_block("Canon", "Canon EOS 5D", maker_note(""))},
      {"nikon", exif_block("NIKON CORPORATION", "NIKON D70",
                           std::string("Nikon\0\x02\x10\0\0II*\0\x08\0\0\0", 18) +
                               directory({second(200), ascii(0x0004, "FINE"),
                                          short_value(0x0012, 1)},
                                         8))},
      {"nikon1",
       exif_block("NIKON", "E990", std::string("Nikon\0\x01\0", 8) + maker_note("").substr(0))},
      {"olympus",
       exif_block("OLYMPUS IMAGING CORP.", "E-1", maker_note(std::string("OLYMP\0\x01\0", 8)))},
      {"fujifilm",
       exif_block("FUJIFILM", "FinePix", std::string("FUJIFILM\x0C\0\0\0", 12) + maker_note(""))},
      {"sony", exif_block("SONY", "DSC-R1", maker_note(std::string("SONY DSC \0\0\0", 12)))},
      {"panasonic",
       exif_block("Panasonic", "DMC-FZ5", maker_note(std::string("Panasonic\0\0\0", 12)))},
      {"pentax", exif_block("PENTAX Corporation", "*ist D", maker_note(std::string("AOC\0II", 6)))},
      {"asahi", exif_block("Asahi Optical Co.,Ltd", "PENTAX Optio 330", maker_note(""))},
      {"casio",
       exif_block("CASIO COMPUTER CO.,LTD.", "EX-Z3", maker_note(std::string("QVC\0\0\0", 6)))},
      {"minolta", exif_block("Minolta Co., Ltd.", "DiMAGE 7", maker_note(""))},
      {"sigma",
       exif_block("SIGMA", "SIGMA SD10", maker_note(std::string("SIGMA\0\0\0\x01\0", 10)))},
      {"leica", exif_block("LEICA", "M8", maker_note(std::string("LEICA\0\0\0", 8)))},
  };
}

}  // namespace

std::vector<exif_seed> exif_seeds() { return seeds_with(nullptr); }

std::vector<exif_seed> exif_seeds_with_a_byte_in_tag_2() {
  const entry one_byte{0x0002, 6, 1, "\x01"};
  return seeds_with(&one_byte);
}

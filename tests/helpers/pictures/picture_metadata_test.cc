// Metadata cut out of picture files byte by byte: small files laid out by
// hand, segment by segment and chunk by chunk, so each case says exactly
// what must stay and what must go.
#include "helpers/pictures/picture_metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace helpers {
namespace {

using namespace std::string_literals;

// High byte first. The value must fit 16 bits, as nothing above them is written: be16(0x1234)
// gives 12 34. The braces make a two-character string, so a zero byte is kept and does not end it.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low half first, and low byte first within each half: le32(1000), which is 0x3E8, gives E8 03 00
// 00.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A TIFF header with one directory: the orientation (as a SHORT, or as
// another type) and a GPS pointer, little- or big-endian.
std::string Exif(unsigned orientation, bool little = true, unsigned type = 3) {
  // The same field values go out in either byte order, so a little- and a big-endian block differ
  // only in how the numbers are laid out.
  const auto u16 = [&](unsigned v) { return little ? le16(v) : be16(v); };
  const auto u32 = [&](std::uint32_t v) { return little ? le32(v) : be32(v); };
  std::string out = little ? "II" : "MM";
  // The directory starts at offset 8, right behind this header, and announces two entries of
  // twelve bytes each.
  out += u16(42) + u32(8) + u16(2);
  // This entry stands before the orientation, so a reader has to step over it to find the tag it
  // wants. Its offset, 100, lies past the end of the block, which is 48 bytes long: following it
  // blindly would read outside.
  out += u16(0x8825) + u16(4) + u32(1) + u32(100);  // GPS directory pointer
  // A SHORT fills only the first two bytes of the four-byte value field, hence the zero behind it.
  // With type 4 and little-endian order the same four bytes would still read as the orientation,
  // so that case turns on the type alone.
  out += u16(0x0112) + u16(type) + u32(1) + u16(orientation) + u16(0);
  return out + u32(0) + "GPS 48N 2E";
}

std::string Segment(unsigned marker, const std::string& payload) {
  // The length counts its own two bytes but not the marker: a nine-byte payload is announced as
  // 11. A payload may have at most 65,533 bytes, or the sum no longer fits the field.
  return "\xFF"s + static_cast<char>(marker) + be16(static_cast<unsigned>(payload.size() + 2)) + payload;
}

const std::string kSoi = "\xFF\xD8";
const std::string kEoi = "\xFF\xD9";
// The `s` suffix matters here and below: without it the string would end at the first zero byte.
// These 14 bytes give the usual length of 16, and the two last zeros say there is no thumbnail.
const std::string kJfif = Segment(0xE0, "JFIF\0\1\1\0\0\1\0\1\0\0"s);
const std::string kIcc = Segment(0xE2, "ICC_PROFILE\0\1\1profile"s);
// The last byte names the colour transform. A decoder without it may guess the wrong one and show
// wrong colours, which is why this segment counts as part of the picture.
const std::string kAdobe = Segment(0xEE, "Adobe\0\x64\0\0\0\0\1"s);
// Quantisation table, frame header (16 × 16, one component) and Huffman table. The tables are
// filler: these files are only cut up, never decoded.
const std::string kTables = Segment(0xDB, std::string(65, '\x01')) +
                            Segment(0xC0, "\x08\0\x10\0\x10\1\1\x11\0"s) +
                            Segment(0xC4, std::string(20, '\x02'));
// A scan whose data holds a stuffed 0xFF and a restart marker.
const std::string kScan = Segment(0xDA, "\1\1\0\0\x3F\0"s) + "\x12\xFF\x00\x34\xFF\xD0\x56"s;

// `middle` lands right after the start marker, ahead of the tables, so a case only spells out the
// segments it is about.
std::string Jpeg(const std::string& middle) { return kSoi + middle + kTables + kScan + kEoi; }

struct StripCase {
  const char* name;
  std::string in;
  std::string out;
  // The value read from the file before its metadata went; 1, upright, is expected where there is
  // none or an unusable one.
  int orientation;
};

// Each case's file is cleaned into exactly `out`, its orientation read.
void expectStrips(PictureFormat format, const std::vector<StripCase>& cases) {
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<StrippedPicture> got = StripPictureMetadata(c.in);
    // A failed ASSERT returns from this helper, so the cases after it are not run; the value below
    // must not be read without a success.
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.value.format, format);
    EXPECT_EQ(got.value.bytes, c.out);
    EXPECT_EQ(got.value.orientation, c.orientation);
  }
}

TEST(StripJpeg, KeepsThePictureAndItsColourAndDropsEveryOtherSegment) {
  // Whole files are compared, so a kept segment that moved or a changed scan byte fails too.
  // Cleaning only reports the orientation: the bytes of the turned picture stay as they were. In
  // the fill byte case the JFIF segment's own 0xFF is replaced by two, and the output has a single
  // one again. An orientation of 9 falls outside 1 to 8 and counts as 1.
  expectStrips(
      PictureFormat::kJpeg,
      {
          {"exif and xmp",
           Jpeg(kJfif + Segment(0xE1, "Exif\0\0"s + Exif(6)) +
                Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"s)),
           Jpeg(kJfif), 6},
          {"big-endian exif", Jpeg(Segment(0xE1, "Exif\0\0"s + Exif(3, false))), Jpeg(""), 3},
          {"the colour profile and Adobe's colour coding stay",
           Jpeg(kIcc + Segment(0xE1, "Exif\0\0"s + Exif(1)) + kAdobe), Jpeg(kIcc + kAdobe), 1},
          {"iptc, comments, other APPn, a JFIF thumbnail",
           Jpeg(kJfif + Segment(0xED, "Photoshop 3.0\0IPTC"s) + Segment(0xFE, "a comment") +
                Segment(0xE2, "MPF\0more pictures"s) + Segment(0xE0, "JFXX\0\x10thumb"s) +
                Segment(0xEF, "x")),
           Jpeg(kJfif), 1},
          {"pictures appended after the end",
           Jpeg(kJfif) + kSoi + Segment(0xE1, "Exif\0\0"s + Exif(1)) + kEoi, Jpeg(kJfif), 1},
          {"fill bytes before a marker", kSoi + "\xFF\xFF"s + kJfif.substr(1) + kTables + kScan + kEoi,
           Jpeg(kJfif), 1},
          {"only the first exif counts",
           Jpeg(Segment(0xE1, "Exif\0\0"s + Exif(8)) + Segment(0xE1, "Exif\0\0"s + Exif(3))), Jpeg(""), 8},
          {"an orientation of the wrong type", Jpeg(Segment(0xE1, "Exif\0\0"s + Exif(6, true, 4))), Jpeg(""),
           1},
          {"an orientation out of range", Jpeg(Segment(0xE1, "Exif\0\0"s + Exif(9))), Jpeg(""), 1},
          {"a picture that breaks off in its scan keeps what it has", kSoi + kJfif + kTables + kScan,
           kSoi + kJfif + kTables + kScan, 1},
          {"nothing to remove", Jpeg(kJfif), Jpeg(kJfif), 1},
      });
}

std::string Chunk(const std::string& name, const std::string& data) {
  // The length covers the data alone, not the name or the checksum. "CRC!" is no real checksum, so
  // these cases pass only as long as the cleaner copies the four bytes without verifying them.
  return be32(static_cast<std::uint32_t>(data.size())) + name + data + "CRC!";
}

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
const std::string kIhdr = Chunk("IHDR", "\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0"s);
const std::string kIdat = Chunk("IDAT", "pixels");
const std::string kIend = Chunk("IEND", "");

TEST(StripPng, KeepsWhatChangesThePixelsAndDropsTextExifAndTime) {
  // All four names start with a small letter, which in PNG marks a chunk a decoder may ignore.
  // Dropping everything optional would therefore be wrong: these change how the picture looks or
  // how large it prints.
  const std::string kept = Chunk("iCCP", "sRGB\0\0zz"s) + Chunk("gAMA", "\0\0\xB1\x8F"s) +
                           Chunk("pHYs", "123456789") + Chunk("tRNS", "\0\0");
  // An eXIf chunk holds the TIFF block directly, without the "Exif" prefix a JPEG segment has. The
  // tIME chunk stands behind the pixels, so cleaning has to go on after IDAT.
  expectStrips(
      PictureFormat::kPng,
      {
          {"exif, text and time",
           kPngSignature + kIhdr + Chunk("eXIf", Exif(8)) + Chunk("tEXt", "Author\0Me"s) +
               Chunk("zTXt", "Comment\0\0zz"s) + Chunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0<x/>"s) + kIdat +
               Chunk("tIME", "\x07\xE8\1\1\0\0\0"s) + kIend,
           kPngSignature + kIhdr + kIdat + kIend, 8},
          {"colour, gamma, density and transparency stay", kPngSignature + kIhdr + kept + kIdat + kIend,
           kPngSignature + kIhdr + kept + kIdat + kIend, 1},
          {"unknown private chunks go, critical ones stay",
           kPngSignature + kIhdr + Chunk("prVt", "who") + Chunk("PLTE", "\0\0\0") + kIdat + kIend,
           kPngSignature + kIhdr + Chunk("PLTE", "\0\0\0") + kIdat + kIend, 1},
          {"bytes after IEND", kPngSignature + kIhdr + kIdat + kIend + "trailing secrets",
           kPngSignature + kIhdr + kIdat + kIend, 1},
      });
}

std::string riffChunk(const std::string& name, const std::string& data) {
  std::string out = name + le32(static_cast<std::uint32_t>(data.size())) + data;
  // Chunks start at even offsets. The padding byte is not in the length: the 15-byte "odd-sized
  // frame" is announced as 15 but takes 16 bytes.
  if (data.size() % 2 == 1) out += '\0';
  return out;
}

std::string Webp(const std::string& chunks) {
  // The size counts "WEBP" and the chunks, but not the eight bytes before them; without chunks it
  // is 4. Expected files are built here too, so a cleaner that left the old size in place would
  // fail.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

std::string vp8x(unsigned flags) {
  // The flags, three reserved bytes, then width and height in three bytes each, stored less one:
  // 0x0F means 16.
  return riffChunk("VP8X", std::string(1, static_cast<char>(flags)) + "\0\0\0\x0F\0\0\x0F\0\0"s);
}

TEST(StripWebp, DropsExifAndXmpAndFixesTheFlagsAndSize) {
  const std::string vp8 = riffChunk("VP8 ", "odd-sized frame");  // padded to even
  const std::string iccp = riffChunk("ICCP", "profile");
  // The flags must match the chunks that are left: 0x2C (profile, Exif, XMP) becomes 0x20 once the
  // last two are gone, while the animation's 0x12 is untouched.
  expectStrips(
      PictureFormat::kWebp,
      {
          {"exif and xmp",
           Webp(vp8x(0x20 | 0x08 | 0x04) + iccp + vp8 + riffChunk("EXIF", Exif(6)) +
                riffChunk("XMP ", "<x/>")),
           Webp(vp8x(0x20) + iccp + vp8), 6},
          {"exif behind an Exif prefix", Webp(vp8x(0x08) + vp8 + riffChunk("EXIF", "Exif\0\0"s + Exif(5))),
           Webp(vp8x(0) + vp8), 5},
          {"animation stays",
           Webp(vp8x(0x02 | 0x10) + riffChunk("ANIM", "loop") + riffChunk("ANMF", "frame")),
           Webp(vp8x(0x02 | 0x10) + riffChunk("ANIM", "loop") + riffChunk("ANMF", "frame")), 1},
          {"unknown chunks and bytes after the RIFF chunk go",
           Webp(vp8x(0) + vp8 + riffChunk("ZZZZ", "who")) + "after", Webp(vp8x(0) + vp8), 1},
          {"a plain lossy file", Webp(vp8), Webp(vp8), 1},
      });
}

std::string subBlocks(const std::string& data) {
  std::string out;
  // One length byte allows at most 255 bytes a block, so 300 bytes become blocks of 255 and 45.
  // Empty data gives the closing zero alone.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string part = data.substr(at, 255);
    out += static_cast<char>(part.size()) + part;
  }
  return out + '\0';
}

TEST(StripGif, DropsCommentsAndForeignApplicationBlocks) {
  // 0x80 announces a table of two colours, three bytes each; the cleaner has to step over those
  // six bytes to find the first block.
  const std::string head = "GIF89a\x02\0\x02\0\x80\0\0"s + std::string(6, '\x7F');  // two colours
  // This block and the XMP one below both begin with 21 FF, so only the eleven-byte name tells
  // them apart. This one holds the loop count: without it the animation would play differently.
  const std::string loop = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0"s;
  const std::string control = "\x21\xF9\x04\0\0\0\0\0"s;
  const std::string image = "\x2C\0\0\0\0\x02\0\x02\0\0\x02"s + subBlocks("\x44\x01");
  const std::string comment = "\x21\xFE"s + subBlocks("taken at home");
  // Long enough for two sub-blocks, so the whole chain has to be skipped and not just its first
  // link.
  const std::string xmp = "\x21\xFF\x0BXMP DataXMP"s + subBlocks(std::string(300, 'x'));
  Result<StrippedPicture> got =
      StripPictureMetadata(head + loop + comment + control + image + xmp + "\x3B" + "after");
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.value.format, PictureFormat::kGif);
  EXPECT_EQ(got.value.bytes, head + loop + control + image + "\x3B");
}

TEST(StripPictureMetadata, RefusesDamagedFilesAndFormatsItCannotClean) {
  const std::string jpeg = Jpeg(kJfif);
  const std::string png = kPngSignature + kIhdr + kIdat + kIend;
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x00Exif"
  // would swallow the E. The HEIF and TIFF cases are there for their format: it must be refused,
  // not passed through uncleaned.
  const struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"jpeg: a segment longer than the file", kSoi + "\xFF\xE1\x40\x00"
                                                      "Exif"s},
      {"jpeg: a segment length below two", kSoi + "\xFF\xE1\x00\x01"s + kEoi},
      {"jpeg: ends inside its header", kSoi + kJfif},
      {"jpeg: a byte where a marker belongs", kSoi + "\x00\x00"s + kEoi},
      {"jpeg: a second start marker", kSoi + kSoi + kEoi},
      {"png: a chunk longer than the file", kPngSignature + kIhdr + be32(1000) + "IDATshort"},
      {"png: no IEND", png.substr(0, png.size() - kIend.size())},
      {"png: a chunk name that is no name", kPngSignature + Chunk("I D!", "x")},
      {"png: a length past 2^31", kPngSignature + be32(0x80000000u) + "IDAT" + std::string(8, '\0')},
      {"webp: RIFF size past the file", "RIFF" + le32(1000) + "WEBP" + vp8x(0)},
      {"webp: a chunk past the RIFF chunk", Webp(vp8x(0) + "VP8 " + le32(50) + "abc")},
      {"webp: a VP8X that is too short", Webp(riffChunk("VP8X", "\x08\0"s))},
      {"gif: no trailer", "GIF89a\x01\0\x01\0\0\0\0"s},
      {"gif: a block past the end", "GIF89a\x01\0\x01\0\0\0\0\x21\xFE\x40"s + "abc"},
      {"gif: an unknown block", "GIF89a\x01\0\x01\0\0\0\0\x99\x3B"s},
      {"heif",
       "\0\0\0\x18"
       "ftypheic\0\0\0\0mif1heic"s},
      {"tiff", "II*\0\x08\0\0\0"s},
      {"not a picture", "plain words"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<StrippedPicture> got = StripPictureMetadata(c.in);
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(got.err.message().empty());
  }
  // Every prefix of a good file is refused, or (a JPEG broken off in its
  // scan) cleaned into no more bytes than it has; never read past.
  for (const std::string& whole : {jpeg, png, Webp(vp8x(0x08) + riffChunk("EXIF", Exif(6)))}) {
    // `n` stops short of the full size, so each file here lacks at least its last byte; 0 gives
    // the empty file.
    for (std::size_t n = 0; n < whole.size(); ++n) {
      Result<StrippedPicture> got = StripPictureMetadata(whole.substr(0, n));
      if (!got.ok()) continue;
      EXPECT_LE(got.value.bytes.size(), n) << n;
      // A PNG needs its IEND and a WebP the size its header claims, so a cut one must be refused;
      // only a JPEG may pass.
      EXPECT_EQ(got.value.format, PictureFormat::kJpeg) << n;
    }
  }
}

TEST(SniffPictureFormat, NamesTheFormatFromTheFirstBytes) {
  // "RIFF" alone is not enough, as WAVE shows, and neither are the two bytes of a JPEG start
  // marker. `kOther` stands for pictures recognised but given no format of their own here, `kNone`
  // for everything else.
  const struct {
    std::string bytes;
    PictureFormat format;
  } cases[] = {
      {Jpeg(""), PictureFormat::kJpeg},
      {kPngSignature + kIhdr, PictureFormat::kPng},
      {"GIF87a....", PictureFormat::kGif},
      {Webp(""), PictureFormat::kWebp},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0mif1heic"s,
       PictureFormat::kHeif},
      {"\0\0\0\x1C"
       "ftypiso8\0\0\0\0miafavif"s,
       PictureFormat::kHeif},  // by a compatible brand
      {"\0\0\0\x14"
       "ftypisom\0\0\0\0mp41"s,
       PictureFormat::kNone},  // a video
      {"MM\0*\0\0\0\x08"s, PictureFormat::kOther},
      {"\xFF\x0A\xFA"s, PictureFormat::kOther},
      {"RIFF\0\0\0\0WAVE"s, PictureFormat::kNone},
      {"\xFF\xD8", PictureFormat::kNone},
      {"", PictureFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffPictureFormat(c.bytes), c.format) << c.bytes;
}

}  // namespace
}  // namespace helpers

/*
 * Cuts metadata out of JPEG, PNG, WebP and GIF bytes by walking each container and copying the
 * parts it keeps. SniffPictureFormat picks the format from the leading bytes, and
 * StripPictureMetadata hands the input to that format's walker. A walker moves an offset from one
 * segment, chunk or block to the next, checks lengths against the input before slicing, and
 * returns an error when the structure breaks. Orientation is picked up on the way from JPEG, PNG
 * and WebP. Those three walkers rely on the signature check: they use the header bytes without
 * testing the size for them again.
 */
#include "helpers/pictures/picture_metadata.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace helpers {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kNoEnd = std::string_view::npos;

// The cast keeps bytes from 0x80 up from turning negative where char is signed. The caller must
// have checked `at`, since operator[] does not.
unsigned Byte(std::string_view in, std::size_t at) { return static_cast<unsigned char>(in[at]); }

std::uint32_t BigEndian32(std::string_view in, std::size_t at) {
  return (std::uint32_t{Byte(in, at)} << 24) | (std::uint32_t{Byte(in, at + 1)} << 16) |
         (std::uint32_t{Byte(in, at + 2)} << 8) | std::uint32_t{Byte(in, at + 3)};
}

std::uint32_t LittleEndian32(std::string_view in, std::size_t at) {
  return std::uint32_t{Byte(in, at)} | (std::uint32_t{Byte(in, at + 1)} << 8) |
         (std::uint32_t{Byte(in, at + 2)} << 16) | (std::uint32_t{Byte(in, at + 3)} << 24);
}

std::string LittleEndianText(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

Error Damaged(std::string_view format, std::string_view what) {
  return Error::Msg("the " + std::string(format) + " file is damaged: " + std::string(what));
}

// --- JPEG ---------------------------------------------------------------

bool KeepJpegSegment(unsigned marker, std::string_view payload) {
  if (marker == 0xFE) return false;                 // COM
  if (marker < 0xE0 || marker > 0xEF) return true;  // not APPn
  // The sv suffix keeps the NUL as part of the name compared. Another kind of APP0, such as a JFXX
  // thumbnail, goes.
  if (marker == 0xE0) return payload.starts_with("JFIF\0"sv);
  if (marker == 0xE2) return payload.starts_with("ICC_PROFILE\0"sv);
  if (marker == 0xEE) return payload.starts_with("Adobe"sv);
  return false;
}

// The end of the entropy-coded data that starts at `pos`: the offset of the
// next marker, or the end of the input when the picture breaks off.
std::size_t EndOfScan(std::string_view in, std::size_t pos) {
  // A last byte without a follower can't be a marker, so it counts as data. In FF 00 12 FF FF D9
  // the first pair is skipped as data, 12 is passed, the next FF is fill, and the result is offset
  // 4, where FF D9 stands.
  while (pos + 1 < in.size()) {
    if (Byte(in, pos) != 0xFF) {
      ++pos;
      continue;
    }
    const unsigned next = Byte(in, pos + 1);
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos += 2;  // a stuffed 0xFF, or a restart marker inside the scan
    } else if (next == 0xFF) {
      ++pos;  // fill before a marker
    } else {
      return pos;
    }
  }
  return in.size();
}

Result<StrippedPicture> StripJpeg(std::string_view in) {
  StrippedPicture out{
      .format = PictureFormat::kJpeg, .bytes = std::string(in.substr(0, 2)), .orientation = 1};
  bool seen_exif = false;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= in.size()) return Damaged("JPEG", "it ends before its end marker");
    if (Byte(in, pos) != 0xFF) return Damaged("JPEG", "a segment does not start with a marker");
    while (pos < in.size() && Byte(in, pos) == 0xFF) ++pos;
    if (pos >= in.size()) return Damaged("JPEG", "it ends inside a marker");
    const unsigned marker = Byte(in, pos++);
    // Rebuilt with a single 0xFF, so fill bytes before a marker don't reach the output.
    const std::string marker_text = {'\xFF', static_cast<char>(marker)};
    if (marker == 0xD9) {  // the end of the picture; what follows is not shown
      out.bytes += marker_text;
      return out;
    }
    // These markers stand alone: no length field follows them.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      out.bytes += marker_text;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8) return Damaged("JPEG", "it holds a misplaced marker");
    if (pos + 2 > in.size()) return Damaged("JPEG", "a segment breaks off");
    // The length counts its own two bytes but not the marker: 00 10 is 16 and leaves a payload of
    // 14 bytes.
    const std::size_t length = (std::size_t{Byte(in, pos)} << 8) | Byte(in, pos + 1);
    if (length < 2 || pos + length > in.size()) return Damaged("JPEG", "a segment is longer than the file");
    const std::string_view payload = in.substr(pos + 2, length - 2);
    // XMP uses the same marker, hence the look at the payload's start. Only the first Exif segment
    // sets the orientation; later ones are dropped unread.
    if (marker == 0xE1 && !seen_exif && payload.starts_with("Exif\0\0"sv)) {
      seen_exif = true;
      out.orientation = ExifOrientation(payload);
    }
    const std::size_t next = pos + length;
    if (KeepJpegSegment(marker, payload)) out.bytes.append(marker_text).append(in.substr(pos, length));
    pos = next;
    // A progressive JPEG has several scans with tables between them, so the loop goes on after
    // each scan's data.
    if (marker == 0xDA) {  // the scan's data follows its header
      const std::size_t end = EndOfScan(in, pos);
      out.bytes.append(in.substr(pos, end - pos));
      if (end == in.size()) return out;  // broken off inside the picture: kept as it came
      pos = end;
    }
  }
}

// --- PNG ----------------------------------------------------------------

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n"sv;

// Ancillary chunks that change how the pixels are shown.
constexpr std::string_view kPngKept[] = {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "cICP",
                                         "sBIT", "bKGD", "pHYs", "acTL", "fcTL", "fdAT"};

bool IsChunkName(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool KeepPngChunk(std::string_view name) {
  if (!(Byte(name, 0) & 0x20)) return true;  // critical: the decoder needs it
  for (std::string_view kept : kPngKept) {
    if (name == kept) return true;
  }
  return false;
}

Result<StrippedPicture> StripPng(std::string_view in) {
  StrippedPicture out{.format = PictureFormat::kPng, .bytes = std::string(kPngSignature), .orientation = 1};
  std::size_t pos = kPngSignature.size();
  for (;;) {
    // The smallest chunk has 12 bytes: length, name and checksum of four each.
    if (pos + 12 > in.size()) return Damaged("PNG", "it ends before its IEND chunk");
    const std::size_t length = BigEndian32(in, pos);
    const std::string_view name = in.substr(pos + 4, 4);
    if (length > 0x7FFFFFFFu || !IsChunkName(name)) return Damaged("PNG", "a chunk has a bad header");
    // The check for 12 bytes above keeps this subtraction from wrapping round.
    if (length > in.size() - pos - 12) return Damaged("PNG", "a chunk is longer than the file");
    const std::string_view chunk = in.substr(pos, length + 12);
    if (name == "eXIf") out.orientation = ExifOrientation(chunk.substr(8, length));
    // A kept chunk is copied with its own checksum, so none has to be computed.
    if (KeepPngChunk(name)) out.bytes.append(chunk);
    pos += chunk.size();
    if (name == "IEND") return out;
  }
}

// --- WebP ---------------------------------------------------------------

constexpr std::string_view kWebpKept[] = {"VP8X", "ICCP", "ANIM", "ANMF", "ALPH", "VP8 ", "VP8L"};
constexpr unsigned kVp8xExif = 0x08;
constexpr unsigned kVp8xXmp = 0x04;

bool KeepWebpChunk(std::string_view name) {
  for (std::string_view kept : kWebpKept) {
    if (name == kept) return true;
  }
  return false;
}

Result<StrippedPicture> StripWebp(std::string_view in) {
  // The RIFF size counts from offset 8 and so includes the WEBP name, hence the minimum of 4. A
  // file of 108 bytes may state at most 100.
  const std::size_t riff_size = LittleEndian32(in, 4);
  if (riff_size < 4 || riff_size > in.size() - 8) return Damaged("WebP", "its RIFF size is wrong");
  const std::size_t end = 8 + riff_size;
  StrippedPicture out{.format = PictureFormat::kWebp, .bytes = {}, .orientation = 1};
  std::string chunks;
  for (std::size_t pos = 12; pos < end;) {
    if (pos + 8 > end) return Damaged("WebP", "a chunk header breaks off");
    const std::string_view name = in.substr(pos, 4);
    const std::size_t size = LittleEndian32(in, pos + 4);
    if (size > end - pos - 8) return Damaged("WebP", "a chunk is longer than the file");
    // Chunks are padded to an even size; the padding of the last may be missing.
    const std::size_t padded = std::min(size + (size & 1), end - pos - 8);
    // The payload leaves out the padding byte. A chunk of 7 bytes moves the offset on by 8 + 8, or
    // by 8 + 7 when the RIFF chunk ends right behind it.
    const std::string_view payload = in.substr(pos + 8, size);
    if (name == "EXIF") out.orientation = ExifOrientation(payload);
    if (KeepWebpChunk(name)) {
      std::string chunk(in.substr(pos, 8 + padded));
      if (name == "VP8X") {
        if (size < 10) return Damaged("WebP", "its VP8X chunk is too short");
        // Offset 8 is the first payload byte, which holds the flags. Clearing the two bits turns
        // 0x1C into 0x10, so the header no longer announces chunks that are left out.
        chunk[8] = static_cast<char>(Byte(chunk, 8) & ~(kVp8xExif | kVp8xXmp));
      }
      chunks += chunk;
    }
    pos += 8 + padded;
  }
  // The size is computed from what was kept: chunks of 96 bytes in all give 100.
  out.bytes = "RIFF" + LittleEndianText(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
  return out;
}

// --- GIF ----------------------------------------------------------------

// The offset after the sub-blocks that start at `pos` and their
// terminator; kNoEnd when they run past the input.
std::size_t SkipSubBlocks(std::string_view in, std::size_t pos) {
  // A sub-block is a length byte and that many bytes of data. For 02 AA BB 00 at offset 10 the
  // loop moves to 13, finds the zero and returns 14. A length that overshoots the input ends the
  // loop.
  while (pos < in.size()) {
    const std::size_t size = Byte(in, pos);
    if (size == 0) return pos + 1;
    pos += 1 + size;
  }
  return kNoEnd;
}

// Bit 7 says that a table is present, and the low three bits n stand for 2^(n+1) colours of three
// bytes. 0x80 gives 3 << 1 = 6 bytes, 0x87 gives 3 << 8 = 768, and 0x07 gives 0.
std::size_t ColourTableSize(unsigned packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

// Labels not named here stay as well; just comments and application extensions can go.
bool KeepGifExtension(unsigned label, std::string_view first_block) {
  if (label == 0xFE) return false;  // comment
  if (label != 0xFF) return true;   // graphic control, plain text
  return first_block == "NETSCAPE2.0" || first_block == "ANIMEXTS1.0";
}

Result<StrippedPicture> StripGif(std::string_view in) {
  if (in.size() < 13) return Damaged("GIF", "its header breaks off");
  // The 13 bytes are the signature of 6 and the screen descriptor of 7, whose flags at offset 10
  // tell whether a global colour table follows.
  std::size_t pos = 13 + ColourTableSize(Byte(in, 10));
  StrippedPicture out{.format = PictureFormat::kGif, .bytes = {}, .orientation = 1};
  if (pos > in.size()) return Damaged("GIF", "its colour table breaks off");
  out.bytes = std::string(in.substr(0, pos));
  for (;;) {
    if (pos >= in.size()) return Damaged("GIF", "it ends before its trailer");
    const unsigned introducer = Byte(in, pos);
    if (introducer == 0x3B) {
      out.bytes += static_cast<char>(introducer);
      return out;
    }
    std::size_t end = kNoEnd;
    bool keep = true;
    if (introducer == 0x2C) {
      if (pos + 11 > in.size()) return Damaged("GIF", "an image header breaks off");
      // The image descriptor takes 10 bytes with its introducer, its flags last. A local colour
      // table and the code size byte come before the sub-blocks.
      const std::size_t data = pos + 10 + ColourTableSize(Byte(in, pos + 9)) + 1;  // after the LZW code size
      if (data <= in.size()) end = SkipSubBlocks(in, data);
    } else if (introducer == 0x21) {
      if (pos + 2 >= in.size()) return Damaged("GIF", "an extension breaks off");
      const unsigned label = Byte(in, pos + 1);
      const std::size_t first = Byte(in, pos + 2);
      end = SkipSubBlocks(in, pos + 2);
      // The first sub-block is sliced only once the walk has shown that it lies inside the input.
      // An application extension carries its name there.
      if (end != kNoEnd) keep = KeepGifExtension(label, in.substr(pos + 3, first));
    } else {
      return Damaged("GIF", "it holds an unknown block");
    }
    if (end == kNoEnd) return Damaged("GIF", "a block runs past the end of the file");
    if (keep) out.bytes.append(in.substr(pos, end - pos));
    pos = end;
  }
}

// --- HEIF ---------------------------------------------------------------

bool IsHeifBrand(std::string_view brand) {
  constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                          "mif1", "msf1", "mif2", "avif", "avis"};
  for (std::string_view b : kBrands) {
    if (brand == b) return true;
  }
  return false;
}

bool IsHeif(std::string_view in) {
  if (in.size() < 16 || in.substr(4, 4) != "ftyp") return false;
  // The ftyp box holds its size, its name, the major brand, a version and then, from offset 16,
  // compatible brands of four bytes. A box of 24 bytes lists two, at 16 and 20. A size past the
  // input is cut down to it, and a file with an unlisted major brand still counts if a compatible
  // one matches.
  const std::size_t box = std::min<std::size_t>(BigEndian32(in, 0), in.size());
  if (box < 16) return false;
  if (IsHeifBrand(in.substr(8, 4))) return true;
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (IsHeifBrand(in.substr(at, 4))) return true;
  }
  return false;
}

}  // namespace

PictureFormat SniffPictureFormat(std::string_view in) {
  if (in.starts_with("\xFF\xD8\xFF"sv)) return PictureFormat::kJpeg;
  if (in.starts_with(kPngSignature)) return PictureFormat::kPng;
  if (in.starts_with("GIF87a"sv) || in.starts_with("GIF89a"sv)) return PictureFormat::kGif;
  // WAV and AVI files start with RIFF too, so the name at offset 8 decides. StripWebp relies on
  // these 12 bytes being there.
  if (in.size() >= 12 && in.starts_with("RIFF"sv) && in.substr(8, 4) == "WEBP") return PictureFormat::kWebp;
  if (IsHeif(in)) return PictureFormat::kHeif;
  // Without the sv suffix a literal would end at its first NUL; the last one would then be empty
  // and match every input.
  if (in.starts_with("II*\0"sv) || in.starts_with("MM\0*"sv) || in.starts_with("\xFF\x0A"sv) ||
      in.starts_with("\0\0\0\x0CJXL \r\n\x87\n"sv)) {
    return PictureFormat::kOther;
  }
  return PictureFormat::kNone;
}

Result<StrippedPicture> StripPictureMetadata(std::string_view bytes) {
  switch (SniffPictureFormat(bytes)) {
    case PictureFormat::kJpeg: return StripJpeg(bytes);
    case PictureFormat::kPng: return StripPng(bytes);
    case PictureFormat::kWebp: return StripWebp(bytes);
    case PictureFormat::kGif: return StripGif(bytes);
    case PictureFormat::kHeif:
    case PictureFormat::kOther:
      return Error::Msg("its metadata can't be removed from a picture of this format");
    case PictureFormat::kNone: break;
  }
  return Error::Msg("it is no picture");
}

int ExifOrientation(std::string_view exif) {
  if (exif.starts_with("Exif\0\0"sv)) exif.remove_prefix(6);
  // Eight bytes make up the TIFF header: byte order, the number 42 and the offset of the first
  // directory. Offsets count from the header, which is why the Exif prefix is taken off first.
  if (exif.size() < 8) return 1;
  const bool little = exif.starts_with("II"sv);
  if (!little && !exif.starts_with("MM"sv)) return 1;
  const auto u16 = [&](std::size_t at) -> unsigned {
    return little ? Byte(exif, at) | (Byte(exif, at + 1) << 8) : (Byte(exif, at) << 8) | Byte(exif, at + 1);
  };
  const auto u32 = [&](std::size_t at) -> std::size_t {
    return little ? LittleEndian32(exif, at) : BigEndian32(exif, at);
  };
  if (u16(2) != 42) return 1;
  const std::size_t directory = u32(4);
  // At least 8 bytes are there, so the subtraction can't wrap, and the two bytes of the count can
  // be read.
  if (directory > exif.size() - 2) return 1;
  const std::size_t count = u16(directory);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count: for a directory at 8 they start at 10, 22,
    // 34. The count is taken from the file, so each entry is checked against the end before it is
    // read.
    const std::size_t entry = directory + 2 + 12 * i;
    if (entry + 12 > exif.size()) return 1;
    if (u16(entry) != 0x0112) continue;
    const unsigned type = u16(entry + 2);
    const unsigned value = u16(entry + 8);
    // Type 3 is a 16-bit number, held in the first two bytes of the value field in either byte
    // order. In an MM block an orientation of 6 is stored as 00 06 00 00.
    return type == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace helpers

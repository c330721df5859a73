// Metadata in picture files, removed without decoding a pixel: the EXIF
// data (with its GPS position, camera serial number and times), XMP, IPTC
// and comments of JPEG, PNG, WebP and GIF files go; what a decoder needs to
// show the picture as it was (the pixels' data, the colour profile, the
// palette, transparency, animation) stays byte for byte.
//
// What goes, by format:
//   JPEG  every APPn segment and COM, except APP0 "JFIF" and APP2
//         "ICC_PROFILE" (the colour profile) and APP14 "Adobe" (it says how
//         the colours are coded); everything after the end of the picture
//         (phones append more pictures there, each with its own EXIF)
//   PNG   every ancillary chunk except those that change how the pixels are
//         shown (tRNS, gAMA, cHRM, sRGB, iCCP, cICP, sBIT, bKGD, pHYs and
//         the animation's acTL, fcTL, fdAT): eXIf, tEXt, zTXt, iTXt and tIME
//         among them; anything after IEND
//   WebP  EXIF, XMP and unknown chunks, with the VP8X flags and the RIFF
//         size made to match; anything after the RIFF chunk
//   GIF   comment extensions and application extensions other than the
//         looping ones (NETSCAPE2.0, ANIMEXTS1.0), XMP among them
//
// The EXIF orientation is read on the way, so that a caller can turn the
// picture upright before the tag is gone.
//
// Plain functions over bytes: every read is bounds-checked, nothing is
// decoded, and a file whose structure breaks off or contradicts itself is
// an error (whose message says what is wrong), never a guess. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace helpers {

enum class PictureFormat {
  kNone,  // no picture format we know
  kJpeg,
  kPng,
  kWebp,
  kGif,
  kHeif,   // HEIC, HEIF and AVIF
  kOther,  // a picture format whose metadata we can't remove: TIFF, JPEG XL
};

// The format the file's first bytes announce.
PictureFormat SniffPictureFormat(std::string_view bytes);

struct StrippedPicture {
  PictureFormat format = PictureFormat::kNone;
  std::string bytes;    // the file without its metadata
  int orientation = 1;  // the EXIF orientation it had, 1 to 8; 1 when none or not valid
};

// `bytes` without the metadata listed above. Errors: a format other than
// JPEG, PNG, WebP and GIF, and a damaged structure.
Result<StrippedPicture> StripPictureMetadata(std::string_view bytes);

// The orientation tag (0x0112) of an EXIF block: a TIFF header and its
// first directory, with or without the "Exif\0\0" in front. 1 when there is
// none or it is not 1 to 8.
int ExifOrientation(std::string_view exif);

}  // namespace helpers

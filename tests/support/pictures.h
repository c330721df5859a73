// Small real pictures for tests, made with libvips, and a look at the
// size and format of the bytes a server answered with.
#pragma once

#include <string>

namespace testing_support {

struct Picture {
  std::string format;  // libvips' loader, e.g. "VipsForeignLoadWebpBuffer"; "" when none reads it
  int width = 0;
  int height = 0;
  int orientation = 1;  // the EXIF orientation libvips reads
  bool exif = false;    // libvips finds EXIF data in it
  bool xmp = false;     // ... or XMP
  bool icc = false;     // ... or a colour profile
};

// A width × height picture of stripes, as PNG or as JPEG; `orientation`
// (1 to 8) goes into the JPEG's EXIF data.
std::string PngPicture(int width, int height);
std::string JpegPicture(int width, int height, int orientation = 1);

// libvips' own sRGB colour profile, a real ICC profile.
std::string SrgbProfile();

// The decoded pixels of `bytes`, as 8-bit bands, row by row; "" when they
// don't decode.
std::string Pixels(const std::string& bytes);

// A PNG whose header claims width × height but that holds almost no data.
std::string PngHeaderOnly(unsigned width, unsigned height);

Picture Inspect(const std::string& bytes);

}  // namespace testing_support

// tests/integration/picture_check.py run by Debian's own interpreter (which
// python3-pil installs into): it makes pictures as a phone does and says
// what outside software (PIL, exiftool) finds in the bytes a server
// answered with. See the script for its modes.
#pragma once

#include <string>

namespace testing_support {

// The script's output for `args` (its mode and files, separated by blanks),
// standard error included. A run that doesn't end with status 0 fails the
// calling test.
std::string CheckPictures(const std::string& args);

}  // namespace testing_support

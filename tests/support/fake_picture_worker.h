// A stand-in for the decoder program brisel-pictures, for tests of what the
// server does when its decoder misbehaves: a shell script speaking the same
// protocol that hands ordinary pictures to the real decoder
// ($PICTURE_WORKER, one run per request) and, for a picture whose path or
// bytes hold one of these words, instead:
//   CRASH    dies of SIGSEGV (after leaving a thumbnail's temporary file)
//   HANG     never answers
//   SPIN     never answers, using all the CPU it gets
//   GARBLE   answers nonsense
//   FAST     answers "ok 7 9" at once, without the real decoder
//   SLOW     waits 1 s, then goes on as for an ordinary picture
// The words are looked for in the path first, then in the file's bytes.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace testing_support {

// Writes the script into `dir` and gives its path. Throws when
// $PICTURE_WORKER is not set (run the tests through ctest).
std::string WriteFakePictureWorker(const TempDir& dir);

}  // namespace testing_support

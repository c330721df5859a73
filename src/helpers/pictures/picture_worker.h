// PictureWorker: the server's side of the decoder program brisel-pictures,
// the one program that links libvips. Pictures are decoded in that child
// process, so a fault in a decoder fed a hostile upload ends the child,
// never the server, and a decoding that runs away is stopped by the
// child's limits and by a deadline.
//
// The child is started on first use with posix_spawn (no shell): standard
// input and output are one end of a socket pair, standard error is the
// server's, every other descriptor is closed, signals start at their
// defaults, and the environment holds only a few harmless variables (the
// server's secrets stay out). Its limits: Options::address_space bytes of
// address space (left off in AddressSanitizer builds, whose shadow memory
// needs more), Options::cpu_seconds of CPU per request, no core files.
// Requests are served one at a time, in the child's order; each has
// Options::deadline to be answered.
//
// Errors, for a request:
//  - ErrNotPicture when the child says so, and when the picture ended the
//    child: it died, garbled its answer or ran past the deadline. The child
//    is then killed and reaped, the reason logged, the temporary files of a
//    thumbnail it was writing removed, and the next request starts a new
//    child. Callers remember ErrNotPicture, so a hostile file cannot make
//    the child crash again and again.
//  - Error::Msg for a path holding a line break or NUL (refused before
//    anything is sent), a child that could not start (no new start is tried
//    for kRestartPause after that), and the child's own "error" answers
//    (a file it could not write, say).
//
// Thread-safe: requests from many threads wait for each other. Owns its
// child: the destructor ends and reaps it. Not copyable.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"

namespace helpers {

class PictureWorker {
 public:
  // The variable that names the decoder program, for tests and packagers.
  static constexpr const char* kProgramVariable = "PICTURE_WORKER";
  static constexpr const char* kProgramName = "brisel-pictures";
  static constexpr std::chrono::seconds kRestartPause{5};

  struct Options {
    std::string program;  // empty: DefaultProgram()
    std::chrono::milliseconds deadline{30'000};
    std::uint64_t address_space = std::uint64_t{1} << 30;
    unsigned cpu_seconds = 30;
  };

  // $PICTURE_WORKER when set, else brisel-pictures in the directory of the
  // running program (/proc/self/exe); empty when neither can be found.
  static std::string DefaultProgram();

  PictureWorker();
  explicit PictureWorker(Options options);
  ~PictureWorker();
  PictureWorker(const PictureWorker&) = delete;
  PictureWorker& operator=(const PictureWorker&) = delete;

  // As ProbePicture and WriteThumbnail in thumbnail.h, in the child; a
  // large thumbnail is kLargeThumbnailWidth wide, another kThumbnailWidth.
  Result<PictureSize> Probe(const std::string& path);
  Result<PictureSize> Thumbnail(const std::string& source, const std::string& target, bool large = false);
  // As WriteCleanPicture in picture_cleaning.h, in the child.
  Result<PictureSize> Clean(const std::string& source, const std::string& target);

  // The running child's process id, or -1 when none runs.
  pid_t ChildForTesting();

  // How many times a child has been ended on a picture (died, garbled its
  // answer, ran past the deadline) so far.
  std::uint64_t EndedOnPictures() const { return ended_on_pictures_.load(std::memory_order_relaxed); }

 private:
  enum class Failure { kNone, kDied, kTimedOut, kGarbled };
  using Clock = std::chrono::steady_clock;

  Result<PictureSize> ask(const std::string& request, const std::string& picture, const std::string& target);
  Error start();
  bool idleChildIsWell();
  void limitCpuForOneRequest();
  Failure send(std::string_view text, Clock::time_point deadline);
  Failure receiveLine(std::string* line, Clock::time_point deadline);
  std::string stop();  // kills and reaps the child; how it ended

  const Options options_;
  std::mutex mu_;
  pid_t child_ = -1;
  int socket_ = -1;
  std::string received_;  // bytes after the last line read
  Clock::time_point failed_start_{};
  Error start_error_;
  std::atomic<std::uint64_t> ended_on_pictures_{0};
};

}  // namespace helpers

// brisel-pictures: the decoder of the server's pictures, the one program
// that links libvips. The server starts it (PictureWorker) and speaks the
// line protocol of helpers/pictures/picture_protocol.h over its standard
// input and output, one request at a time, until standard input ends.
// Decoding here means a fault in a decoder fed a hostile file ends this
// process, not the server, which then starts another.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "helpers/base/files.h"
#include "helpers/pictures/picture_cleaning.h"
#include "helpers/pictures/picture_protocol.h"
#include "helpers/pictures/thumbnail.h"

namespace {

// One line of standard input without its "\n"; nullopt at the end of the
// input. A line too long for the protocol is read whole and given as "".
std::optional<std::string> readLine() {
  std::string line;
  bool too_long = false;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') return too_long ? std::string() : line;
    if (line.size() < helpers::kMaxPictureLine) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return std::nullopt;
}

bool answer(const helpers::Result<helpers::PictureSize>& result) {
  const std::string text = helpers::PictureReplyText(result);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// The picture at `path`, opened as the server opens the files it serves
// (helpers::OpenBeneath): a regular file inside the directory that holds
// it, never through a symlink that leads out of that directory. The
// decoder reads it through the descriptor's own name, so a file swapped in
// after the check is never what gets decoded.
class OpenedPicture {
 public:
  explicit OpenedPicture(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    helpers::Result<int> fd = helpers::OpenBeneath(dir, name, path);
    if (!fd.ok()) {
      error_ = fd.err;
      return;
    }
    fd_ = fd.value;
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~OpenedPicture() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedPicture(const OpenedPicture&) = delete;
  OpenedPicture& operator=(const OpenedPicture&) = delete;

  const helpers::Error& error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
  helpers::Error error_;
};

helpers::Result<helpers::PictureSize> probe(const std::string& path) {
  const OpenedPicture picture(path);
  if (picture.error()) return picture.error();
  return helpers::ProbePicture(picture.name());
}

helpers::Result<helpers::PictureSize> Thumbnail(const std::string& source, const std::string& target,
                                                int width) {
  const OpenedPicture picture(source);
  if (picture.error()) return picture.error();
  return helpers::WriteThumbnail(picture.name(), target, width);
}

helpers::Result<helpers::PictureSize> clean(const std::string& source, const std::string& target) {
  const OpenedPicture picture(source);
  if (picture.error()) return picture.error();
  return helpers::WriteCleanPicture(picture.name(), target);
}

const helpers::Error kRefusedPath =
    helpers::Error::Msg("refused an empty path, or one holding a line break or NUL");

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "Decodes pictures for brisel, which starts it; it must sit beside the brisel program\n"
                 "(or be named by PICTURE_WORKER). Speaks a line protocol on standard input and output.\n",
                 argv[0]);
    return 2;
  }
  // No PR_SET_PDEATHSIG: it follows the server's thread that started this
  // process, not the server. The end of standard input ends this process.
  if (std::fputs((std::string(helpers::kPictureGreeting) + "\n").c_str(), stdout) < 0 ||
      std::fflush(stdout) != 0) {
    return 1;
  }
  for (;;) {
    std::optional<std::string> request = readLine();
    if (!request) return 0;
    helpers::Result<helpers::PictureSize> result;
    if (*request == helpers::kProbeRequest) {
      std::optional<std::string> path = readLine();
      if (!path) return 0;
      result = helpers::IsSafePicturePath(*path) ? probe(*path) : kRefusedPath;
    } else if (*request == helpers::kThumbRequest || *request == helpers::kLargeThumbRequest) {
      const int width =
          *request == helpers::kLargeThumbRequest ? helpers::kLargeThumbnailWidth : helpers::kThumbnailWidth;
      std::optional<std::string> source = readLine();
      std::optional<std::string> target = source ? readLine() : std::nullopt;
      if (!target) return 0;
      result = helpers::IsSafePicturePath(*source) && helpers::IsSafePicturePath(*target)
                   ? Thumbnail(*source, *target, width)
                   : kRefusedPath;
    } else if (*request == helpers::kCleanRequest) {
      std::optional<std::string> source = readLine();
      std::optional<std::string> target = source ? readLine() : std::nullopt;
      if (!target) return 0;
      result = helpers::IsSafePicturePath(*source) && helpers::IsSafePicturePath(*target)
                   ? clean(*source, *target)
                   : kRefusedPath;
    } else {
      result = helpers::Error::Msg("unknown request");
    }
    if (!answer(result)) return 1;
  }
}

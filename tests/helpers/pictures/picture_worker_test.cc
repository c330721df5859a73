// The decoder in its own process: real pictures through brisel-pictures,
// the protocol's lines, and a decoder that crashes, hangs, garbles its
// answer, can't start or ends while idle; each costs at most the picture
// at hand, and the next one works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "helpers/pictures/picture_protocol.h"
#include "helpers/pictures/picture_worker.h"
#include "support/fake_picture_worker.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

using testing_support::Inspect;
using testing_support::PngPicture;

bool Exists(const std::string& path) {
  // stat follows symlinks, and any failure, not only a missing file, counts as not existing.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// True once `pid` is no child of ours: reaped by the worker, no zombie.
bool Reaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT only looks and reaps nothing itself. For a child still running or left as a zombie the
  // call succeeds, so ECHILD comes only after someone else has waited for it.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

std::string RealProgram() {
  // getenv gives null when the variable is unset, and a std::string must not be built from null;
  // the program is then empty.
  const char* program = std::getenv(PictureWorker::kProgramVariable);
  return program == nullptr ? "" : program;
}

TEST(PictureProtocol, AnswersReadBackAsTheyWereMeant) {
  // `read_back` is separate from `result` because the trip can change an error: the line break in
  // the last message becomes a space, as a reply has to stay on one line.
  const struct {
    Result<PictureSize> result;
    std::string line;
    Result<PictureSize> read_back;
  } cases[] = {
      {PictureSize{480, 288}, "ok 480 288\n", PictureSize{480, 288}},
      {ErrNotPicture, "notpicture\n", ErrNotPicture},
      {Error::Msg("write /x: No space\nleft"), "error write /x: No space left\n",
       Error::Msg("write /x: No space left")},
  };
  for (const auto& c : cases) {
    const std::string line = PictureReplyText(c.result);
    EXPECT_EQ(line, c.line);
    // The parser takes the line without its newline. An empty optional means the line was no reply
    // at all, which is different from a reply that carries an error.
    std::optional<Result<PictureSize>> back = ParsePictureReply(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->err, c.read_back.err);
    EXPECT_EQ(back->value, c.read_back.value);
  }
  // An overlong message is cut to the line limit; the one byte more is the newline.
  EXPECT_EQ(PictureReplyText(Error::Msg(std::string(20000, 'x'))).size(), kMaxPictureLine + 1);
  // Sizes must be plain positive numbers, exactly two of them, with nothing attached. "ready" is
  // what the decoder says on starting, so it is no answer to a request either.
  for (const char* garbled : {"", "ok", "ok 5", "ok 0 5", "ok 5 -1", "ok +5 5", "ok 5 5 5", "ok 5x 5",
                              "okay 5 5", "ready", "notpictures"}) {
    EXPECT_FALSE(ParsePictureReply(garbled).has_value()) << garbled;
  }
}

TEST(PictureProtocol, PathsAreOneLineWithoutNul) {
  EXPECT_TRUE(IsSafePicturePath("/var/lib/brisel/images/a b-1"));
  // The explicit length of 3 keeps the zero byte in the string. The last path is one byte over the
  // limit for a line.
  for (const std::string& path : {std::string(), std::string("a\nb"), std::string("a\rb"),
                                  std::string("a\0b", 3), std::string(kMaxPictureLine + 1, 'a')}) {
    EXPECT_FALSE(IsSafePicturePath(path)) << path.size();
  }
}

TEST(PictureWorker, ProbesAndMakesThumbnailsInOneLastingChild) {
  testing_support::TempDir dir;
  dir.Write("pic", PngPicture(1000, 600));
  dir.Write("note", "just words");
  PictureWorker worker({.program = RealProgram()});
  EXPECT_EQ(worker.ChildForTesting(), -1) << "started on first use only";

  Result<PictureSize> size = worker.Probe(dir.File("pic"));
  ASSERT_TRUE(size.ok()) << size.err.message();
  EXPECT_EQ(size.value, (PictureSize{1000, 600}));
  // Kept for comparison: the same process id after each later request, the failed ones included,
  // shows that no second child was started.
  const pid_t child = worker.ChildForTesting();
  EXPECT_GT(child, 0);

  Result<PictureSize> made = worker.Thumbnail(dir.File("pic"), dir.File("pic.thumb.webp"));
  ASSERT_TRUE(made.ok()) << made.err.message();
  // The width is brought down to 480 and the height follows: 600 × 480 / 1000 = 288. The large
  // size below works the same way with 960, giving 576.
  EXPECT_EQ(made.value, (PictureSize{480, 288}));
  const testing_support::Picture written = Inspect(dir.Read("pic.thumb.webp"));
  EXPECT_EQ(written.width, 480);
  EXPECT_EQ(written.height, 288);
  Result<PictureSize> large = worker.Thumbnail(dir.File("pic"), dir.File("pic.thumb960.webp"), true);
  ASSERT_TRUE(large.ok()) << large.err.message();
  EXPECT_EQ(large.value, (PictureSize{960, 576}));
  EXPECT_EQ(Inspect(dir.Read("pic.thumb960.webp")).width, 960);
  EXPECT_EQ(worker.ChildForTesting(), child) << "one child serves both sizes";

  EXPECT_EQ(worker.Probe(dir.File("note")).err, ErrNotPicture);
  EXPECT_EQ(worker.Thumbnail(dir.File("note"), dir.File("note.thumb.webp")).err, ErrNotPicture);
  EXPECT_FALSE(Exists(dir.File("note.thumb.webp")));
  // The child's own errors come back as errors.
  Result<PictureSize> unwritable = worker.Thumbnail(dir.File("pic"), dir.File("no-such-dir/t.webp"));
  EXPECT_FALSE(unwritable.ok());
  EXPECT_FALSE(unwritable.err == ErrNotPicture) << unwritable.err.message();
  EXPECT_EQ(worker.ChildForTesting(), child) << "one child serves every request";
}

TEST(PictureWorker, PathsWithALineBreakOrNulAreRefusedOnBothSides) {
  testing_support::TempDir dir;
  dir.Write("pic", PngPicture(10, 10));
  PictureWorker worker({.program = RealProgram()});
  // Each bad path is tried as the source of a probe, as the target of a thumbnail and as its
  // source, since each of these would become a line of the request.
  for (const std::string& bad :
       {dir.File("pic\nthumb"), dir.File("pic\r"), std::string("pic\0x", 5), std::string()}) {
    SCOPED_TRACE(bad);
    Result<PictureSize> probe = worker.Probe(bad);
    EXPECT_FALSE(probe.ok());
    EXPECT_FALSE(probe.err == ErrNotPicture);
    EXPECT_FALSE(worker.Thumbnail(dir.File("pic"), bad).ok());
    EXPECT_FALSE(worker.Thumbnail(bad, dir.File("t.webp")).ok());
  }
  EXPECT_EQ(worker.ChildForTesting(), -1) << "nothing was sent";
  EXPECT_FALSE(Exists(dir.File("t.webp")));

  // The decoder program itself refuses a path with a NUL, and an empty one.
  dir.Write("requests", std::string("probe\n") + dir.File("pic") + std::string("\0x\nprobe\n\nprobe\n", 16) +
                            dir.File("pic") + "\n");
  // The program is run without a PictureWorker, whose own check would stop these paths first. The
  // file holds three requests of two lines each: a path with a NUL in it, an empty path and a good
  // one.
  const std::string command =
      "'" + RealProgram() + "' <'" + dir.File("requests") + "' >'" + dir.File("answers") + "'";
  // Reaching the end of its input is a normal end for the program, so the exit status must be 0 in
  // spite of the two refusals.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string answers = dir.Read("answers");
  EXPECT_EQ(answers.substr(0, answers.find("ok")),
            "ready\nerror refused an empty path, or one holding a line break or NUL\n"
            "error refused an empty path, or one holding a line break or NUL\n");
  // The good request comes last, so its answer shows that the refused ones did not throw the
  // program out of step with its input.
  EXPECT_EQ(answers.substr(answers.find("ok")), "ok 10 10\n");
}

TEST(PictureWorker, AChildThatDiesOnAPictureCostsOnlyThatPicture) {
  testing_support::TempDir dir;
  dir.Write("pic", PngPicture(1000, 600));
  dir.Write("bad", std::string("\x89PNG CRASH"));
  dir.Write("odd", "GARBLE");
  PictureWorker worker({.program = testing_support::WriteFakePictureWorker(dir)});

  ASSERT_TRUE(worker.Probe(dir.File("pic")).ok());
  const pid_t first = worker.ChildForTesting();
  EXPECT_EQ(worker.Probe(dir.File("bad")).err, ErrNotPicture);
  // No replacement is started yet; that waits for the next request.
  EXPECT_EQ(worker.ChildForTesting(), -1);
  EXPECT_TRUE(Reaped(first));

  // Another child takes the next picture.
  Result<PictureSize> made = worker.Thumbnail(dir.File("pic"), dir.File("pic.thumb.webp"));
  ASSERT_TRUE(made.ok()) << made.err.message();
  EXPECT_EQ(Inspect(dir.Read("pic.thumb.webp")).width, 480);
  const pid_t second = worker.ChildForTesting();
  EXPECT_NE(second, first);

  // Dying while writing a thumbnail leaves no temporary file behind.
  EXPECT_EQ(worker.Thumbnail(dir.File("bad"), dir.File("bad.thumb.webp")).err, ErrNotPicture);
  EXPECT_TRUE(Reaped(second));
  // The temporary name carries the process id of the child that wrote it, which is why `second`
  // was noted before the request that ends it.
  EXPECT_FALSE(Exists(dir.File("bad.thumb.webp.tmp-" + std::to_string(second) + "-0")));
  EXPECT_FALSE(Exists(dir.File("bad.thumb.webp")));

  // A garbled answer ends the child the same way.
  ASSERT_TRUE(worker.Probe(dir.File("pic")).ok());
  const pid_t third = worker.ChildForTesting();
  EXPECT_EQ(worker.Probe(dir.File("odd")).err, ErrNotPicture);
  EXPECT_TRUE(Reaped(third));
  EXPECT_EQ(worker.Probe(dir.File("pic")).value, (PictureSize{1000, 600}));
}

TEST(PictureWorker, AChildThatHangsIsEndedAtTheDeadline) {
  testing_support::TempDir dir;
  dir.Write("stuck", "HANG");
  dir.Write("quick", "FAST");
  PictureWorker worker(
      {.program = testing_support::WriteFakePictureWorker(dir), .deadline = std::chrono::milliseconds(1500)});
  // This starts the child before the clock does, so the time measured below is that of the stuck
  // request alone.
  ASSERT_TRUE(worker.Probe(dir.File("quick")).ok());
  const pid_t child = worker.ChildForTesting();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.Probe(dir.File("stuck")).err, ErrNotPicture);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Not ended early either: a child that had merely crashed would have failed this at once.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the deadline, not the child, ended the request";
  EXPECT_TRUE(Reaped(child));
  EXPECT_EQ(worker.Probe(dir.File("quick")).value, (PictureSize{7, 9}));
}

// The limits of the child, as /proc shows them.
std::string Limits(pid_t pid) {
  // If the file can't be read the text is empty, and the searches in it fail rather than pass
  // unnoticed. Stream buffer iterators keep the spaces and line breaks.
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PictureWorker, TheChildRunsWithinItsLimits) {
  testing_support::TempDir dir;
  dir.Write("quick", "FAST");
  dir.Write("spinning", "SPIN");
  // The deadline is far longer than the one second of CPU time, so that only the CPU limit can end
  // the spinning request in time.
  PictureWorker worker({.program = testing_support::WriteFakePictureWorker(dir),
                        .deadline = std::chrono::seconds(60),
                        .address_space = std::uint64_t{1} << 30,
                        .cpu_seconds = 1});
  ASSERT_TRUE(worker.Probe(dir.File("quick")).ok());
  const std::string limits = Limits(worker.ChildForTesting());
  // The two numbers are the soft and the hard limit. With both set, an unprivileged child can't
  // raise them again.
  EXPECT_THAT(limits, testing::ContainsRegex("Max core file size +0 +0"));
#if !defined(__SANITIZE_ADDRESS__)
  // 1 << 30 bytes. AddressSanitizer reserves far more address space than that for its shadow
  // memory, so the limit is not expected in such a build.
  EXPECT_THAT(limits, testing::ContainsRegex("Max address space +1073741824 +1073741824"));
#endif
  // A request that only burns CPU ends at its allowance, long before the deadline.
  const pid_t child = worker.ChildForTesting();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.Probe(dir.File("spinning")).err, ErrNotPicture);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(Reaped(child));
  EXPECT_EQ(worker.Probe(dir.File("quick")).value, (PictureSize{7, 9}));
}

TEST(PictureWorker, AChildEndedWhileIdleIsReplacedWithoutBlamingThePicture) {
  testing_support::TempDir dir;
  dir.Write("pic", PngPicture(40, 30));
  PictureWorker worker({.program = RealProgram()});
  ASSERT_TRUE(worker.Probe(dir.File("pic")).ok());
  const pid_t child = worker.ChildForTesting();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  siginfo_t info{};
  // This waits until the child is really dead, or the next probe might still reach it alive.
  // WNOWAIT leaves it a zombie, so that noticing and reaping it stays the worker's job.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // gone, not reaped
  // The picture was not being decoded when the child ended, so the request must succeed with a new
  // child and not return ErrNotPicture.
  EXPECT_EQ(worker.Probe(dir.File("pic")).value, (PictureSize{40, 30}));
  EXPECT_TRUE(Reaped(child));
}

TEST(PictureWorker, ADecoderThatCannotStartIsAnErrorNotAVerdictOnThePicture) {
  testing_support::TempDir dir;
  dir.Write("pic", PngPicture(10, 10));
  // Two ways to fail: the first can't be executed at all, the second runs but exits without ever
  // saying "ready".
  const std::string programs[] = {dir.File("missing-program"), "/bin/true"};
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    PictureWorker worker({.program = program});
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second within the pause
      Result<PictureSize> size = worker.Probe(dir.File("pic"));
      EXPECT_FALSE(size.ok());
      // ErrNotPicture would blame a picture that no decoder has looked at. The second attempt has
      // to give the same kind of error, and neither may leave a child behind.
      EXPECT_FALSE(size.err == ErrNotPicture) << size.err.message();
      EXPECT_EQ(worker.ChildForTesting(), -1);
    }
  }
}

}  // namespace
}  // namespace helpers

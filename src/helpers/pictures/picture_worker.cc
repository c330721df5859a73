/*
 * Runs the decoder program as a child process and talks to it over a socket pair, so that a crash,
 * a hang or a garbled answer costs the child and not the server. Probe, Thumbnail and Clean check
 * their paths and call ask, which holds mu_ for the whole exchange, starts a child if there is
 * none, sends the request and waits for one line. A child that answers properly is kept for the
 * next request; after a failure stop kills and reaps it. child_, socket_ and received_ belong to
 * one child, and stop resets them together.
 */
#include "helpers/pictures/picture_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "helpers/base/environment.h"
#include "helpers/base/log.h"
#include "helpers/pictures/picture_protocol.h"

extern char** environ;

namespace helpers {
namespace {

// All the child sees of the server's environment.
constexpr std::string_view kPassedVariables[] = {
    "PATH", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Whatever a thumbnail of ours needs, with room; a child gone astray can't
// fill the disc.
constexpr rlim_t kMaxFileBytes = rlim_t{64} << 20;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of addresses for its shadow memory, so a child built with
// it could not start under such a limit.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    for (std::string_view passed : kPassedVariables) {
      // An entry without "=" has a name as long as the whole text and is left out.
      if (name == passed && name.size() < text.size()) out.emplace_back(text);
    }
  }
  return out;
}

// The pointers lead into `strings`, which must outlive them unchanged. posix_spawn finds the end
// of the list by the null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "was killed by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
  }
  return "stopped";
}

// Milliseconds left until `deadline`, rounded up, for poll(2).
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounding down would turn a remaining 0.4 ms into 0 and end the wait early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// The CPU seconds process `pid` has used, from /proc; -1 when unknown.
long CpuSecondsUsed(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name may itself hold spaces and a ")", so the fields are counted from the last
  // one.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command's ")" come the fields from the third on; utime and
  // stime are the 14th and 15th.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int n = 3; n <= 15 && (fields >> field); ++n) {
    if (n >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
  }
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!fields || per_second <= 0) return -1;
  // The fraction is dropped: 250 ticks at 100 per second give 2.
  return static_cast<long>(ticks / static_cast<unsigned long long>(per_second));
}

// Removes what WriteThumbnail in process `pid` may have left for `target`.
void RemoveTemporaries(const std::string& target, pid_t pid) {
  const std::string prefix = ThumbnailTempPrefix(target, pid);
  const std::size_t slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (dirent* entry = ::readdir(listing)) {
    // The prefix ends in the process number and a dash, so 12 doesn't match the files of 123.
    if (std::string_view(entry->d_name).starts_with(start)) {
      ::unlink((dir + "/" + entry->d_name).c_str());
    }
  }
  ::closedir(listing);
}

}  // namespace

std::string PictureWorker::DefaultProgram() {
  const std::string_view named = EnvOrEmpty(kProgramVariable);
  if (!named.empty()) return std::string(named);
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink adds no NUL and cuts a long path without an error, so a result that fills the buffer
  // counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return "";
  const std::string_view path(self, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, slash + 1)) + kProgramName;
}

PictureWorker::PictureWorker() : PictureWorker(Options{}) {}

PictureWorker::PictureWorker(Options options) : options_(std::move(options)) {}

PictureWorker::~PictureWorker() { stop(); }

Result<PictureSize> PictureWorker::Probe(const std::string& path) {
  if (!IsSafePicturePath(path)) return Error::Msg("pictures: refused a path holding a line break or NUL");
  // A probe writes nothing, so the empty target tells ask that there is nothing to tidy up.
  return ask(ProbeRequestText(path), path, "");
}

Result<PictureSize> PictureWorker::Thumbnail(const std::string& source, const std::string& target,
                                             bool large) {
  if (!IsSafePicturePath(source) || !IsSafePicturePath(target)) {
    return Error::Msg("pictures: refused a path holding a line break or NUL");
  }
  return ask(ThumbRequestText(source, target, large), source, target);
}

Result<PictureSize> PictureWorker::Clean(const std::string& source, const std::string& target) {
  if (!IsSafePicturePath(source) || !IsSafePicturePath(target)) {
    return Error::Msg("pictures: refused a path holding a line break or NUL");
  }
  return ask(CleanRequestText(source, target), source, target);
}

pid_t PictureWorker::ChildForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return child_;
}

Result<PictureSize> PictureWorker::ask(const std::string& request, const std::string& picture,
                                       const std::string& target) {
  std::lock_guard<std::mutex> lock(mu_);
  // A child that ended while idle is replaced here, so that its end isn't blamed on the picture
  // now asked about.
  if (child_ > 0 && !idleChildIsWell()) {
    LogError("pictures: the decoder " + stop() + " between requests; starting another");
  }
  // A failed start is returned as its own error and not as ErrNotPicture, since it says nothing
  // about the picture.
  if (Error e = start()) return e;
  limitCpuForOneRequest();
  // The time starts once the child is up; start waits for the greeting under a deadline of its
  // own. Sending and receiving share this one.
  const Clock::time_point deadline = Clock::now() + options_.deadline;
  Failure failure = send(request, deadline);
  std::string line;
  if (failure == Failure::kNone) failure = receiveLine(&line, deadline);
  std::optional<Result<PictureSize>> answer;
  if (failure == Failure::kNone) {
    answer = ParsePictureReply(line);
    if (!answer) failure = Failure::kGarbled;
  }
  // "notpicture" and "error" are proper answers too and leave the child running.
  if (failure == Failure::kNone) return *answer;

  // Read before stop, which sets child_ to -1; the names of the temporaries hold this number.
  const pid_t pid = child_;
  const std::string ended = stop();
  std::string what;
  switch (failure) {
    case Failure::kTimedOut:
      what = "gave no answer within " + std::to_string(options_.deadline.count()) + " ms and was ended";
      break;
    case Failure::kGarbled: what = "gave a garbled answer and was ended"; break;
    default: what = ended; break;
  }
  // Done after the child has been reaped, so that it can't write another temporary behind the
  // sweep.
  if (!target.empty()) RemoveTemporaries(target, pid);
  LogError("pictures: " + picture + ": the decoder " + what + "; taken as no picture");
  ended_on_pictures_.fetch_add(1, std::memory_order_relaxed);
  return ErrNotPicture;
}

Error PictureWorker::start() {
  if (child_ > 0) return {};
  // Within kRestartPause of a failed start the same error is returned again, so a missing program
  // doesn't cost an attempt and a log line for each request.
  if (!start_error_.ok() && Clock::now() - failed_start_ < kRestartPause) return start_error_;
  start_error_ = {};
  const std::string program = options_.program.empty() ? DefaultProgram() : options_.program;
  auto fail = [&](const std::string& why) {
    start_error_ = Error::Msg("pictures: can't start the decoder " + program + ": " + why);
    failed_start_ = Clock::now();
    LogError(start_error_.message());
    return start_error_;
  };
  if (program.empty()) return fail("its path is unknown (set " + std::string(kProgramVariable) + ")");

  int ends[2];
  // SOCK_CLOEXEC keeps both ends out of other programs the server starts. The copies that dup2
  // makes on 0 and 1 don't carry the flag and so survive the exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(std::strerror(errno));
  // Only our end waits without blocking; the child reads and writes plainly.
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child carries these out in order: the socket must become standard input and output before
  // everything from 3 up is closed. Standard error stays the one inherited from the server.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Blocked and ignored signals pass through an exec, so the child is given an empty mask and
  // default handling whatever the server has set.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv_strings = {program};
  std::vector<std::string> env_strings = ChildEnvironment();
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  // The server's copy of the child's end is closed by now; were it open, a dead child would not
  // show as the end of the input.
  if (rc != 0) {
    ::close(ends[0]);
    // posix_spawn returns its error number and need not set errno.
    return fail(std::strerror(rc));
  }
  // Set before the limits are applied, so that stop can end the child if one of them fails.
  child_ = pid;
  socket_ = ends[0];

  // The child reads nothing before its first request, which follows these.
  const rlimit no_core{0, 0};
  const rlimit file_bytes{kMaxFileBytes, kMaxFileBytes};
  const rlimit address_space{options_.address_space, options_.address_space};
  if (::prlimit(pid, RLIMIT_CORE, &no_core, nullptr) != 0 ||
      ::prlimit(pid, RLIMIT_FSIZE, &file_bytes, nullptr) != 0 ||
      (kLimitAddressSpace && ::prlimit(pid, RLIMIT_AS, &address_space, nullptr) != 0)) {
    // Put together before stop, whose system calls may change errno.
    const std::string why = std::string("its limits: ") + std::strerror(errno);
    stop();
    return fail(why);
  }
  std::string greeting;
  const Failure failure = receiveLine(&greeting, Clock::now() + options_.deadline);
  if (failure != Failure::kNone || greeting != kPictureGreeting) {
    const std::string ended = stop();
    return fail(failure == Failure::kTimedOut ? "it did not greet in time" : "it " + ended);
  }
  return {};
}

// An idle child has nothing to say: anything readable, or a hang-up,
// means it ended or went astray.
bool PictureWorker::idleChildIsWell() {
  // poll reports hang-ups and errors without being asked for them, and the timeout of 0 makes this
  // a mere look. Any result but 0, a failed poll included, gives the child up.
  pollfd p{socket_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// RLIMIT_CPU counts the child's whole life, so each request gets its
// allowance on top of what the child has used so far.
void PictureWorker::limitCpuForOneRequest() {
  const long used = CpuSecondsUsed(child_);
  // With the usage unknown the limit stays as it was; the request's deadline still holds.
  if (used < 0) return;
  rlimit current{};
  if (::prlimit(child_, RLIMIT_CPU, nullptr, &current) != 0) return;
  // Just the soft limit moves. A process without privileges can't raise a hard limit again, so
  // lowering that one would be final.
  rlimit next = current;
  // With 3 seconds used and an allowance of 10 the limit becomes 14; the extra second makes up for
  // the fraction CpuSecondsUsed drops.
  next.rlim_cur = static_cast<rlim_t>(used) + options_.cpu_seconds + 1;
  if (current.rlim_max != RLIM_INFINITY && next.rlim_cur > current.rlim_max) next.rlim_cur = current.rlim_max;
  ::prlimit(child_, RLIMIT_CPU, &next, nullptr);
}

PictureWorker::Failure PictureWorker::send(std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    // Without MSG_NOSIGNAL, writing to a child that has gone would raise SIGPIPE, which by default
    // ends the server. This way the call fails and gives kDied.
    const ssize_t n = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failure::kDied;
    // The socket's buffer is full, so wait for room. An interrupted wait goes round again with the
    // time left computed anew, so signals can't stretch the deadline.
    pollfd p{socket_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (ready == 0) return Failure::kTimedOut;
    if (ready < 0 && errno != EINTR) return Failure::kDied;
  }
  return Failure::kNone;
}

PictureWorker::Failure PictureWorker::receiveLine(std::string* line, Clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    // The buffer is searched before reading, as an earlier read may have brought more than one
    // line. What follows the line stays for the next call.
    const std::size_t end = received_.find('\n');
    if (end != std::string::npos) {
      *line = received_.substr(0, end);
      received_.erase(0, end + 1);
      return line->size() > kMaxPictureLine ? Failure::kGarbled : Failure::kNone;
    }
    // Reading goes on only up to this size, so received_ holds at most 8192 + 4096 = 12288 bytes.
    if (received_.size() > kMaxPictureLine) return Failure::kGarbled;
    const ssize_t n = ::read(socket_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // The child has closed its end; an unfinished line in received_ doesn't count as an answer.
    if (n == 0) return Failure::kDied;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure::kDied;
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
    if (ready == 0) return Failure::kTimedOut;
    if (ready < 0 && errno != EINTR) return Failure::kDied;
  }
}

// Ends the child and tells how it ended. One that exited by itself stays a zombie until waitpid
// collects it, and SIGKILL doesn't change its status, so its own exit code or signal is reported.
// With no child the result is empty, so calling this twice does no harm.
std::string PictureWorker::stop() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  received_.clear();
  if (child_ <= 0) return "";
  ::kill(child_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child_, &status, 0);
  } while (r < 0 && errno == EINTR);
  child_ = -1;
  return r > 0 ? DescribeStatus(status) : "ended";
}

}  // namespace helpers

/*
 * Runs each ctl command in process against a scripted loopback server, then compares the exit
 * status, the printed text and the exact HTTP requests with fixed expectations. A test adjusts the
 * fixture's settings, Execute passes them to RunCommand with a fresh HttpClient, and FakeServer's
 * thread records what arrives before it replies. Because of that order a test may call Seen() as
 * soon as Execute has returned. The item commands share one parameterised suite, while auth has a
 * fixture that supplies credentials through the environment. prepareCookie is tested directly,
 * without a server.
 */
#include "brisel-ctl/commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace ctl {
namespace {

// One request as it came over the wire. Headers stay in arrival order with repeats kept, so a test
// can tell a header sent once from one sent twice.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Returns the value of every header with this name, ignoring case, or an empty vector if there
  // is none. The sizes are compared first because a string_view need not end in a NUL, and because
  // a prefix such as "Cookie" must not match a longer name.
  std::vector<std::string> Header(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) values.push_back(v);
    }
    return values;
  }
};

// A raw HTTP/1.1 answer that closes its connection.
std::string Answer(int status, const std::string& body, const std::vector<std::string>& headers = {}) {
  // Entries in headers come without a line end, as it is added here. Content-Length is computed
  // from the body, so callers must not pass their own.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// A loopback HTTP server that answers each connection with the next of the
// given answers and records what it was sent. Requests beyond the script are
// recorded too and answered 599, so a client that sends more than expected
// fails the test instead of hanging it.
class FakeServer {
 public:
  // The zeroed sin_port asks the kernel for a free port, which getsockname then reads back, so
  // several servers can exist at once. If any call fails, the test is marked failed and no thread
  // is started; port_ stays 0.
  explicit FakeServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the listening socket is ready. Members declared after thread_ are already
    // initialised by the time the constructor body runs, so Serve may use them.
    thread_ = std::thread([this] { Serve(); });
  }

  // The thread is joined before the socket is closed, so that Serve never polls a descriptor that
  // is gone or reused. An idle Serve notices stop_ within about 50 ms; one in the middle of a
  // request finishes that request first.
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy taken under the lock, so the caller can examine it while the thread goes on
  // recording.
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Serve() {
    std::size_t next = 0;
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The timeout exists so that stop_ is looked at again even when no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval five_seconds{5, 0};
      // Keeps a client that promises more bytes than it sends from blocking the thread for good:
      // recv fails after five idle seconds and Read returns what it has.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five_seconds, sizeof five_seconds);
      SeenRequest request = Read(fd);
      {
        // Recorded before the reply goes out, so a client that has its answer can rely on Seen()
        // containing the request. The lock is released before the sending starts.
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(request));
      }
      const std::string reply = next < answers_.size() ? answers_[next++] : Answer(599, "unexpected request");
      // send may accept only part of a large reply, hence the loop. MSG_NOSIGNAL turns a
      // connection the client has already closed into an error return instead of a SIGPIPE that
      // would end the whole test program.
      for (std::size_t sent = 0; sent < reply.size();) {
        ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      close(fd);
    }
  }

  // Collects bytes until the blank line after the head, then until Content-Length bytes of body
  // have followed. With the head ending at offset 50 and a length of 22, reading stops once 50 + 4
  // + 22 = 76 bytes are there. Without a Content-Length the body counts as empty. If the
  // connection ends early, the result holds whatever could be parsed.
  static SeenRequest Read(int fd) {
    std::string data;
    char buf[16 * 1024];
    std::size_t head_end = std::string::npos;
    std::size_t body_size = 0;
    SeenRequest r;
    for (;;) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_size) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      // The search covers all data so far, so a blank line split across two recv calls is still
      // found. Once head_end is set the first condition is false, and the head is parsed a single
      // time.
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        std::istringstream head(data.substr(0, head_end));
        std::string line;
        std::getline(head, line);
        std::istringstream start(line);
        start >> r.method >> r.target;
        while (std::getline(head, line)) {
          // getline splits at the line feed and leaves the carriage return, which would otherwise
          // become part of the header value.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          // For a value that is empty or all spaces, find_first_not_of gives npos and the erase
          // clears the whole string.
          value.erase(0, value.find_first_not_of(' '));
          r.headers.emplace_back(line.substr(0, colon), value);
        }
        for (const std::string& v : r.Header("Content-Length")) body_size = std::stoul(v);
      }
    }
    if (head_end != std::string::npos) r.body = data.substr(head_end + 4, body_size);
    return r;
  }

  // Only Serve reads the answers once the thread runs, and its position in them is a local
  // variable, so they need no lock.
  std::vector<std::string> answers_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while Serve reads it without holding mu_.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards seen_ alone. It is mutable so that the const Seen() can lock it.
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// An address on which nothing listens.
std::string DeadAddress() {
  // Binding to port 0 makes the kernel pick a free port. The socket never listens and is closed
  // again, so a connection to that port is refused at once rather than timing out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Ends in two spaces, which are part of the expected output. It is an array and not a pointer, so
// sizeof gives the text length plus one.
constexpr char kFailed[] = "There was an error performing the desired request:  ";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);  // Base64: iVBORw0KGgo=

// What one run left behind: the end state RunCommand returned and everything it wrote to its
// output stream.
struct Outcome {
  RunEnd end;
  std::string out;
};

// Fills the settings so that the menu, admin, asset and nav commands can succeed, leaving a test
// to change only the field it is about. GoogleTest builds a new fixture for each test, so such
// changes do not carry over.
class CtlCommands : public testing::Test {
 protected:
  // Runs once per suite, so again for the suites derived from this fixture. libcurl counts
  // repeated initialisations, which makes that harmless.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  CtlCommands() {
    dir_.Write("icons/logo.png", kPng);
    settings_.pngFile = dir_.File("icons/logo.png");
    settings_.redirect = "/blog";
    settings_.text = "Blog";
    settings_.col = "Posts";
    settings_.cookie = "tok-1";
  }

  // Stores cmd and address in settings_, where they remain after the call; all other fields are
  // used as the test left them. Each run gets its own HttpClient, so no client state passes from
  // one run to the next.
  Outcome Execute(const std::string& cmd, const std::string& address) {
    settings_.cmd = cmd;
    settings_.address = address;
    std::ostringstream out;
    HttpClient items;
    RunEnd end = RunCommand(settings_, items, out);
    return Outcome{end, out.str()};
  }

  testing_support::TempDir dir_;
  Settings settings_;
};

// One item command with the request it must send and the text it must print. The expected body
// assumes the unchanged fixture settings.
struct ItemCase {
  const char* cmd;
  const char* path;
  const char* body;
  bool prints_png_lines;  // nav prints the -png value and its base name first
  const char* success;
  // The exit status after a refusal depends on the command: 3 for menu, 4 for admin, 2 for asset
  // and nav.
  int refusal_status;
};

class ItemCommands : public CtlCommands, public testing::WithParamInterface<ItemCase> {
 protected:
  // Empty for commands that print no such lines, so the tests can put it in front of any expected
  // output without a condition.
  std::string PngLines() const {
    return GetParam().prints_png_lines ? settings_.pngFile + "\nlogo.png\n" : "";
  }
};

// Bodies are compared as text, so the order of keys and the lack of spaces matter. The command
// becomes the test name, which GoogleTest requires to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Each, ItemCommands,
    // clang-format off
    testing::Values(
        ItemCase{"menu", "/admin/menu", R"({"link":"/blog","text":"Blog"})", false, "menu item uploaded successfully.", 3},
        ItemCase{"admin", "/admin/panel", R"({"tables":{"Posts":[{"display_name":"Blog","link":"/blog"}]}})", false,
                 "admin item added successfully.", 4},
        ItemCase{"asset", "/admin/asset", R"({"Name":"logo.png","Data":"iVBORw0KGgo="})", false,
                 "png item upload successfully.", 2},
        ItemCase{"nav", "/admin/navbar", R"({"png":"iVBORw0KGgo=","link":"logo.png","redirect":"/blog"})", true,
                 "navigation bar item upload successfully.", 2}),
    [](const testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.cmd); });
// clang-format on

TEST_P(ItemCommands, PostsTheRecordWithTheSessionCookie) {
  // The server's text differs from each command's success line, so the output check also shows
  // that a 200 body is not echoed.
  FakeServer server({Answer(200, "menu item added.", {"Content-Type: text"})});
  Outcome run = Execute(GetParam().cmd, server.Address());
  EXPECT_EQ(run.end.fatal, "");
  EXPECT_EQ(run.end.status, 0);
  EXPECT_EQ(run.out, PngLines() + GetParam().success + "\n");

  std::vector<SeenRequest> seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, GetParam().path);
  EXPECT_EQ(seen[0].body, GetParam().body);
  // Comparing with a one-element vector also fails if the header was sent twice.
  EXPECT_EQ(seen[0].Header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen[0].Header("Cookie"), std::vector<std::string>{"X-Server-Auth=tok-1"});
}

TEST_P(ItemCommands, RefusalPrintsTheBodyAndEndsWithTheCommandsStatus) {
  FakeServer server({Answer(400, R"({"Error":"EOF"})", {"Content-Type: application/json"})});
  Outcome run = Execute(GetParam().cmd, server.Address());
  EXPECT_EQ(run.end.fatal, "");
  EXPECT_EQ(run.end.status, GetParam().refusal_status);
  EXPECT_EQ(run.out, PngLines() + kFailed + R"({"Error":"EOF"})" + "\n");
}

// A stale session is answered with a redirect to the login page. Following it
// would fetch that page with 200 and report success for an item that was
// never stored.
TEST_P(ItemCommands, RedirectToLoginIsARefusalAndIsNotFollowed) {
  // The second answer is bait: a client that followed the redirect would receive a 200, print
  // success and show up as a second request.
  FakeServer server({Answer(302, "", {"Location: /login"}), Answer(200, "login page")});
  Outcome run = Execute(GetParam().cmd, server.Address());
  EXPECT_EQ(run.end.status, GetParam().refusal_status);
  EXPECT_EQ(run.out, PngLines() + kFailed + "session not accepted; run -cmd auth again\n");
  EXPECT_EQ(server.Seen().size(), 1u);
}

// A missing cookie ends the run through fatal, not through the refusal status. The server has no
// answers scripted but would still record a request, which is what the last check relies on.
TEST_P(ItemCommands, WithoutCookieNothingIsSent) {
  FakeServer server({});
  settings_.cookie = "";
  Outcome run = Execute(GetParam().cmd, server.Address());
  EXPECT_EQ(run.end.fatal, "Cookie cannot be empty.");
  EXPECT_EQ(run.out, PngLines());  // nav has read its file by then
  EXPECT_TRUE(server.Seen().empty());
}

TEST_P(ItemCommands, UnreachableServerIsReportedOnTheOutput) {
  Outcome run = Execute(GetParam().cmd, DeadAddress());
  EXPECT_EQ(run.end.fatal, "");
  EXPECT_EQ(run.end.status, 1);
  // Only the beginning is compared, since the error text after it comes from the transport.
  EXPECT_EQ(run.out.rfind(PngLines() + kFailed, 0), 0u) << run.out;
  // kFailed has 52 characters and sizeof counts 53, the extra one making up for the final newline.
  // The output must be longer than that, so at least one character of error text is needed.
  EXPECT_GT(run.out.size(), PngLines().size() + sizeof kFailed) << "no error text";
}

// Even 201 counts as a refusal; only 200 is success. The menu command is used throughout, hence
// status 3.
TEST_F(CtlCommands, EveryAnswerButOkIsARefusalWithAShortReason) {
  // Its port differs from that of the server under test, so the 303 case shows that a redirect to
  // /login is recognised on another address too.
  FakeServer probe({});  // for the address of an absolute redirect
  struct Case {
    std::string answer;
    std::string reason;
  };
  // clang-format off
  const Case cases[] = {
      {Answer(201, "created"), "created"},
      {Answer(404, "404 page not found"), "404 page not found"},
      {Answer(500, ""), "the server answered with status 500 and no body"},
      {Answer(303, "", {"Location: " + probe.Address() + "/login"}), "session not accepted; run -cmd auth again"},
      {Answer(301, "", {"Location: /admin/menu/"}), "redirected to "},  // followed by the resolved address
  };
  // clang-format on
  for (const Case& c : cases) {
    FakeServer server({c.answer});
    Outcome run = Execute("menu", server.Address());
    EXPECT_EQ(run.end.status, 3) << c.answer;
    // A prefix match, because the 301 case goes on with an address whose port changes from run to
    // run.
    EXPECT_EQ(run.out.rfind(kFailed + c.reason, 0), 0u) << run.out;
    EXPECT_EQ(server.Seen().size(), 1u) << c.answer;
  }
}

// The Location is relative, and the message must show it resolved against the server's address.
TEST_F(CtlCommands, RedirectElsewhereNamesItsTarget) {
  FakeServer server({Answer(307, "", {"Location: /elsewhere"})});
  Outcome run = Execute("admin", server.Address());
  EXPECT_EQ(run.end.status, 4);
  EXPECT_EQ(run.out, kFailed + std::string("redirected to ") + server.Address() + "/elsewhere\n");
}

// Command names match exactly, including case; "navbar" occurs in a request path but is not a
// command. Status 2 is also the refusal status of asset and nav, so the complaint is checked as
// well.
TEST_F(CtlCommands, UnknownOrMiscasedCommandsAreMisuse) {
  FakeServer server({});
  for (const char* cmd : {"", "Menu", "MENU", "Auth", "navbar", "delete"}) {
    Outcome run = Execute(cmd, server.Address());
    EXPECT_EQ(run.end.status, 2) << cmd;
    EXPECT_EQ(run.end.fatal, "") << cmd;
    EXPECT_THAT(
        run.end.complaint,
        testing::EndsWith("; known commands: auth, menu, admin, asset, nav, list, remove, clean-pictures"))
        << cmd;
    EXPECT_EQ(run.out, "") << cmd;
  }
  EXPECT_TRUE(server.Seen().empty());
}

// An item without what it shows or where it leads is refused before any
// file is read or request sent.
TEST_F(CtlCommands, ItemsWithoutTextOrLinkAreRefusedBeforeSending) {
  struct Case {
    const char* cmd;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*blank)(Settings&);
    const char* complaint;
  };
  const Case cases[] = {
      {"menu", [](Settings& s) { s.text = ""; }, "-cmd menu needs a -text to show"},
      {"menu", [](Settings& s) { s.redirect = ""; }, "-cmd menu needs a -redirect to link to"},
      {"admin", [](Settings& s) { s.text = ""; }, "-cmd admin needs a -text to show"},
      {"admin", [](Settings& s) { s.redirect = ""; }, "-cmd admin needs a -redirect to link to"},
      {"nav", [](Settings& s) { s.redirect = ""; }, "-cmd nav needs a -redirect to link to"},
      {"nav", [](Settings& s) { s.pngFile = ""; }, "-cmd nav needs a -png icon"},
      {"asset", [](Settings& s) { s.pngFile = ""; }, "-cmd asset needs a -png file"},
  };
  FakeServer server({});
  for (const Case& c : cases) {
    // All cases share the fixture's settings, so they are saved and put back; otherwise the field
    // blanked by one case would still be empty in the next.
    const Settings kept = settings_;
    c.blank(settings_);
    Outcome run = Execute(c.cmd, server.Address());
    settings_ = kept;
    EXPECT_EQ(run.end.status, 2) << c.complaint;
    EXPECT_EQ(run.end.complaint, c.complaint);
    EXPECT_EQ(run.out, "") << "nothing read or printed first";
  }
  EXPECT_TRUE(server.Seen().empty());
}

TEST_F(CtlCommands, UnreadablePngEndsTheRunBeforeAnyRequest) {
  FakeServer server({});
  settings_.pngFile = dir_.File("missing.png");
  Outcome asset = Execute("asset", server.Address());
  EXPECT_EQ(asset.end.fatal, "open " + settings_.pngFile + ": No such file or directory");
  EXPECT_EQ(asset.out, "");

  Outcome nav = Execute("nav", server.Address());
  EXPECT_EQ(nav.end.fatal, "open " + settings_.pngFile + ": No such file or directory");
  EXPECT_EQ(nav.out, settings_.pngFile + "\n");  // the base name only follows a successful read

  // A directory can be opened for reading and fails only at the read, so the message starts with
  // "read" where a missing file gives "open".
  settings_.pngFile = dir_.path();
  Outcome directory = Execute("asset", server.Address());
  EXPECT_EQ(directory.end.fatal, "read " + dir_.path() + ": Is a directory");
  EXPECT_TRUE(server.Seen().empty());
}

TEST_F(CtlCommands, PngWithoutDirectoryIsNamedWhole) {
  FakeServer server({Answer(200, "")});
  settings_.pngFile = "logo.png";
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.File("icons"));
  Outcome run = Execute("asset", server.Address());
  // The working directory belongs to the whole process. It is restored before the assertions,
  // since a failing ASSERT returns at once and would leave later tests in the wrong directory.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(run.end.status, 0) << run.end.fatal;
  ASSERT_EQ(server.Seen().size(), 1u);
  EXPECT_EQ(server.Seen()[0].body, R"({"Name":"logo.png","Data":"iVBORw0KGgo="})");
}

// The trailing slash of the address is kept, so joining it with "/admin/menu" yields a double
// slash in the target.
TEST_F(CtlCommands, AddressIsJoinedWithThePathAsGiven) {
  FakeServer server({Answer(200, "")});
  Outcome run = Execute("menu", server.Address() + "/");
  EXPECT_EQ(run.end.status, 0) << run.out;
  ASSERT_EQ(server.Seen().size(), 1u);
  EXPECT_EQ(server.Seen()[0].target, "//admin/menu");
}

// Unlike an empty text or redirect, an empty column is accepted and becomes the key "" in the
// tables object.
TEST_F(CtlCommands, EmptyColumnFilesTheRowUnderAnEmptyName) {
  FakeServer server({Answer(200, "Categories populated.")});
  settings_.col = "";
  Outcome run = Execute("admin", server.Address());
  EXPECT_EQ(run.end.status, 0);
  ASSERT_EQ(server.Seen().size(), 1u);
  EXPECT_EQ(server.Seen()[0].body, R"({"tables":{"":[{"display_name":"Blog","link":"/blog"}]}})");
}

// libcurl may announce a large POST with an Expect header and wait for an interim answer.
// FakeServer never sends one, so the header must be absent.
TEST_F(CtlCommands, LargeBodyGoesOutWithoutWaitingForContinue) {
  const std::string big(3 << 20, 'x');
  dir_.Write("big.png", big);
  settings_.pngFile = dir_.File("big.png");
  FakeServer server({Answer(200, "")});
  Outcome run = Execute("asset", server.Address());
  EXPECT_EQ(run.end.status, 0) << run.out;
  ASSERT_EQ(server.Seen().size(), 1u);
  EXPECT_TRUE(server.Seen()[0].Header("Expect").empty());
  // The size, 3 << 20 = 3145728, is divisible by three, so the encoding has no padding and is
  // exactly 4194304 characters long. The JSON around it adds 28.
  const std::size_t base64_size = big.size() / 3 * 4;
  EXPECT_EQ(server.Seen()[0].body.size(),
            std::string(R"({"Name":"big.png","Data":""})").size() + base64_size);
}

// Sets the credentials in the process environment, where the auth command looks for them, and
// removes them afterwards so that they do not reach other tests.
class CtlAuth : public CtlCommands {
 protected:
  CtlAuth() {
    setenv("BRISEL_USERNAME", "admin", 1);
    setenv("BRISEL_PASSWORD", "s3cret", 1);
  }
  ~CtlAuth() override {
    unsetenv("BRISEL_USERNAME");
    unsetenv("BRISEL_PASSWORD");
  }
};

// The cookie name is matched with its case, so the lowercase one is passed over. Of the two that
// match, the first wins, and its value is cut at the first semicolon: "tok-9; Max-Age=3600; ..."
// prints as "tok-9".
TEST_F(CtlAuth, PrintsTheFirstSessionCookie) {
  FakeServer server({Answer(200, "<html>panel</html>",
                            {"Set-Cookie: theme=dark; Path=/", "Set-Cookie: x-server-auth=wrong-case",
                             "Set-Cookie: X-Server-Auth=tok-9; Max-Age=3600; Path=/; Domain=localhost",
                             "Set-Cookie: X-Server-Auth=second"})});
  settings_.cookie = "";
  Outcome run = Execute("auth", server.Address());
  EXPECT_EQ(run.end.fatal, "");
  EXPECT_EQ(run.end.status, 0);
  EXPECT_EQ(run.out, "tok-9\n");

  std::vector<SeenRequest> seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/login");
  EXPECT_EQ(seen[0].body, R"({"username":"admin","password":"s3cret"})");
  EXPECT_EQ(seen[0].Header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(seen[0].Header("Cookie").empty());
}

// The username is checked first, so it is the one named when both are missing. An empty value
// counts as not set. A null pointer in a case means that the variable is removed.
TEST_F(CtlAuth, MissingCredentialsAreNamedAndNothingIsSent) {
  const struct {
    const char* user;
    const char* password;
    const char* named;
  } cases[] = {{nullptr, nullptr, "BRISEL_USERNAME"},
               {"admin", nullptr, "BRISEL_PASSWORD"},
               {"", "s3cret", "BRISEL_USERNAME"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    c.user ? setenv("BRISEL_USERNAME", c.user, 1) : unsetenv("BRISEL_USERNAME");
    c.password ? setenv("BRISEL_PASSWORD", c.password, 1) : unsetenv("BRISEL_PASSWORD");
    FakeServer server({Answer(400, R"({"Error":"Invalid credentials supplied."})")});
    Outcome run = Execute("auth", server.Address());
    EXPECT_EQ(run.end.fatal, std::string(c.named) +
                                 " is not set: -cmd auth logs in with BRISEL_USERNAME and BRISEL_PASSWORD");
    EXPECT_TRUE(server.Seen().empty());
  }
}

// Unlike the item commands, auth follows redirects. The 303 turns the POST into a GET without a
// body, and only the cookie of the last answer is printed, so "stale" must not appear.
TEST_F(CtlAuth, FollowsRedirectsAndReadsTheFinalAnswer) {
  FakeServer server({Answer(303, "", {"Location: /panel", "Set-Cookie: X-Server-Auth=stale"}),
                     Answer(200, "panel", {"Set-Cookie: X-Server-Auth=fresh"})});
  Outcome run = Execute("auth", server.Address());
  EXPECT_EQ(run.end.fatal, "");
  EXPECT_EQ(run.out, "fresh\n");
  std::vector<SeenRequest> seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/panel");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_TRUE(seen[1].Header("Cookie").empty());  // no cookie store
}

// For auth, a 200 without the session cookie is a failure. An unreachable server is reported
// through fatal with nothing printed, whereas the item commands write that error to the output.
TEST_F(CtlAuth, FailuresAreFatal) {
  FakeServer without_cookie({Answer(200, "panel", {"Set-Cookie: other=1"})});
  EXPECT_EQ(Execute("auth", without_cookie.Address()).end.fatal, "Auth cookie not found.");

  Outcome dead = Execute("auth", DeadAddress());
  EXPECT_EQ(dead.end.fatal.rfind("auth failed: ", 0), 0u) << dead.end.fatal;
  EXPECT_GT(dead.end.fatal.size(), std::string("auth failed: ").size());
  EXPECT_EQ(dead.out, "");
}

// The domain is the bare host: scheme, user information, port, path and the brackets of an IPv6
// address are dropped. An address without a scheme works too, so "localhost:8443" gives the host
// "localhost" and is not read as a scheme.
TEST(PrepareCookie, TakesTheDomainFromTheAddress) {
  struct Case {
    std::string address;
    std::string domain;
  };
  const Case cases[] = {
      {"https://localhost", "localhost"},
      {"http://127.0.0.1:8080/base", "127.0.0.1"},
      {"https://[::1]:8443", "::1"},
      {"localhost:8443", "localhost"},
      {"https://user:pw@example.org:443/x?y", "example.org"},
  };
  for (const Case& c : cases) {
    helpers::Result<SessionCookie> cookie = prepareCookie(c.address, "tok");
    ASSERT_TRUE(cookie.ok()) << c.address << ": " << cookie.err.message();
    EXPECT_EQ(cookie.value.domain, c.domain) << c.address;
    EXPECT_EQ(cookie.value.HeaderLine(), "Cookie: X-Server-Auth=tok");
  }
}

// The address is judged before the cookie, so a run with both wrong reports the address. Control
// characters are refused because a line break in the value would start another header line in the
// request.
TEST(PrepareCookie, RefusesBadAddressesAndCookies) {
  struct Case {
    std::string address;
    std::string cookie;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"http://exa mple.org", "tok", "unparseable address: http://exa mple.org error: "},
      {"", "tok", "unparseable address:  error: "},
      {"http://exa mple.org", "", "unparseable address: http://exa mple.org error: "},  // address first
      {"https://localhost", "", "Cookie cannot be empty."},
      {"https://localhost", "tok\r\nX-Evil: 1", "Cookie cannot contain control characters."},
  };
  for (const Case& c : cases) {
    helpers::Result<SessionCookie> cookie = prepareCookie(c.address, c.cookie);
    ASSERT_FALSE(cookie.ok()) << c.address;
    EXPECT_EQ(cookie.err.message().rfind(c.error_prefix, 0), 0u) << cookie.err.message();
    // Messages must stay on one line, even when the refused cookie contains a line break.
    EXPECT_EQ(cookie.err.message().find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace ctl

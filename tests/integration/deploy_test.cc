// Running the site for real: brisel behind nginx with the server block
// from deploy/, and a backup taken while the site is written to, restored
// elsewhere and compared with the original.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/sqlite_rows.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;
using testing_support::QueryRows;
using testing_support::Rows;
using testing_support::ServerProcess;
using testing_support::TempDir;
namespace fs = std::filesystem;

// An empty value is treated like an unset one, so a half-configured run stops here with the
// variable's name and not later with a path that begins at the root.
std::string envOrThrow(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return value;
}

// Read in binary mode, as the result is compared byte for byte. A file that cannot be opened
// yields an empty string, not an error, so callers have to notice that themselves.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One run of a script from scripts/ with bash; its exit status.
struct ScriptResult {
  // An optional without a value equals no number, so a check against 0 or 1 also fails when there
  // is no exit status.
  std::optional<int> status;
  std::string out;
  std::string err;
};
// ServerProcess serves here as a plain process runner: bash is the program and the script's path
// its first argument. The output is read after the wait for the exit.
ScriptResult runScript(const std::string& name, const std::vector<std::string>& args) {
  ServerProcess run;
  std::vector<std::string> argv = {envOrThrow("BRISEL_SOURCE_DIR") + "/scripts/" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  run.Start(argv, {}, testing_support::FindOnPath("bash"));
  ScriptResult result;
  result.status = run.WaitExit(std::chrono::seconds(120));
  result.out = run.Stdout();
  result.err = run.Stderr();
  return result;
}

// ---------------------------------------------------------------------------
// nginx in front

std::string nginxBinary() {
  // The fixed path is tried first because /usr/sbin is often not on an ordinary user's PATH. An
  // empty result means that nginx is not installed, and the test then skips itself.
  if (fs::exists("/usr/sbin/nginx")) return "/usr/sbin/nginx";
  try {
    return testing_support::FindOnPath("nginx");
  } catch (const std::runtime_error&) {
    return "";
  }
}

// deploy/nginx.conf made runnable on loopback: the ports, the name and the
// certificate are this test's; everything else is the shipped text.
std::string loopbackServerBlocks(int https_port, int http_port, int brisel_port, const std::string& dir) {
  std::string conf = readFile(envOrThrow("BRISEL_SOURCE_DIR") + "/deploy/nginx.conf");
  // clang-format off
  const std::pair<std::string, std::string> edits[] = {
      {R"(listen 443 ssl;)", "listen 127.0.0.1:" + std::to_string(https_port) + " ssl;"},
      {R"(listen \[::\]:443 ssl;)", ""},
      {R"(listen 80;)", "listen 127.0.0.1:" + std::to_string(http_port) + ";"},
      {R"(listen \[::\]:80;)", ""},
      {R"(example\.org;)", "localhost;"},
      {R"(ssl_certificate +\S+;)", "ssl_certificate " + dir + "/chain.pem;"},
      {R"(ssl_certificate_key +\S+;)", "ssl_certificate_key " + dir + "/key.pem;"},
      {R"(127\.0\.0\.1:8080)", "127.0.0.1:" + std::to_string(brisel_port)},
  };
  for (const auto& [pattern, replacement] : edits) {
    const std::regex re(pattern);
    if (!std::regex_search(conf, re)) throw std::runtime_error("deploy/nginx.conf no longer has " + pattern);
    conf = std::regex_replace(conf, re, replacement);
  }
  return conf;
}

TEST(NginxFront, ServesTheSiteOverHttpsAndKeepsTheSessionCookieSecure) {
  const std::string nginx = nginxBinary();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/deps.sh test installs nginx-light)";
  ServerProcess brisel;
  // As deploy/nginx.conf says: TRUSTED_PROXIES names nginx.
  const std::string plain = brisel.StartSite({.env_file = {{"TRUSTED_PROXIES", "127.0.0.1"}}});

  // nginx runs under the same helper as the site, and the helper's temporary directory becomes its
  // prefix.
  ServerProcess front;
  const std::string dir = front.work().path();
  // The key pair must exist before nginx starts, since the server block names both files. The
  // certificate is also what the clients below are told to trust.
  testing_support::WriteLocalhostKeyPair(front.work(), "chain.pem", "key.pem");
  const int https_port = testing_support::FreeLoopbackPort();
  // Nothing is bound to the first port yet, so a second call may return the same number; it is
  // repeated until the two differ.
  int http_port = testing_support::FreeLoopbackPort();
  while (http_port == https_port) http_port = testing_support::FreeLoopbackPort();
  // The pid file, the error log and the temporary paths all lie in the test's directory, so nginx
  // needs no rights to the system's directories.
  front.work().Write("nginx.conf",
                     "pid " + dir + "/nginx.pid;\n"
                     "error_log " + dir + "/error.log;\n"
                     "master_process off;\n"
                     "events {}\n"
                     "http {\n"
                     "  access_log off;\n"
                     "  client_body_temp_path " + dir + "/body;\n"
                     "  proxy_temp_path " + dir + "/proxy;\n"
                     "  fastcgi_temp_path " + dir + "/fastcgi;\n"
                     "  uwsgi_temp_path " + dir + "/uwsgi;\n"
                     "  scgi_temp_path " + dir + "/scgi;\n" +
                     loopbackServerBlocks(https_port, http_port, brisel.port(), dir) + "}\n");
  // With the daemon and the master process switched off, nginx stays the one foreground process
  // that was started here, so stopping that process stops nginx.
  front.Start({"-p", dir + "/", "-c", dir + "/nginx.conf", "-g", "daemon off;"}, {}, nginx);
  // Requests may start only once the port accepts connections. On failure the error log is
  // printed, as nginx may write its reason there and not to stderr.
  ASSERT_TRUE(front.WaitListening("127.0.0.1", https_port)) << front.Stderr() << front.work().Read("error.log");

  const std::string site = "https://localhost:" + std::to_string(https_port);
  FetchOptions trusted;
  trusted.cacert = dir + "/chain.pem";
  FetchResult home = Fetch("GET", site + "/", {}, {}, trusted);
  EXPECT_EQ(home.status, 200) << home.error;
  // The same page is fetched past nginx, straight from the site, and has to be identical.
  EXPECT_EQ(home.body, Fetch("GET", plain + "/").body) << "nginx changed the page";

  // The login through nginx: the cookie gains Secure on the way.
  FetchResult login = Fetch("POST", site + "/login", {{"Content-Type", "application/json"}},
                            R"({"username":"admin","password":"correct horse"})", trusted);
  ASSERT_EQ(login.status, 200) << login.error;
  ASSERT_EQ(login.Headers("Set-Cookie").size(), 1u);
  const std::string cookie = login.Headers("Set-Cookie")[0];
  EXPECT_THAT(cookie, StartsWith("X-Server-Auth="));
  EXPECT_THAT(cookie, testing::ContainsRegex("; ?[Ss]ecure"));
  // "X-Server-Auth=" is 14 characters long; the token runs from there to the first semicolon,
  // where the attributes begin.
  const std::string token = cookie.substr(14, cookie.find(';') - 14);

  // brisel-ctl through nginx, and an upload above nginx's default 1 MB limit.
  ServerProcess ctl;
  // The tool talks to the HTTPS address, and CURL_CA_BUNDLE makes it accept the test's
  // certificate. The new entry is then looked for directly at the site, which shows that the write
  // arrived there.
  ctl.Start({"-cmd", "menu", "-text", "Via nginx", "-redirect", "/via", "-cookie", token, "-address", site},
            {{"CURL_CA_BUNDLE", dir + "/chain.pem"}}, envOrThrow("BRISEL_CTL_BIN"));
  EXPECT_EQ(ctl.WaitExit(), 0) << ctl.Stdout() << ctl.Stderr();
  EXPECT_THAT(Fetch("GET", plain + "/").body, HasSubstr(">Via nginx</button>"));

  const std::string boundary = "nginxboundary";
  // 3 MiB are 3145728 bytes, all the letter p. The boundary has no p in it, so it cannot occur
  // inside the picture and cut the part short.
  const std::string picture(3 * 1024 * 1024, 'p');
  const std::string upload = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.jpg\"\r\n\r\n" +
                             picture + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nBig\r\n--" + boundary + "--\r\n";
  FetchResult uploaded = Fetch("POST", site + "/admin/images/upload",
                               {{"Cookie", "X-Server-Auth=" + token},
                                {"Content-Type", "multipart/form-data; boundary=" + boundary}},
                               upload, trusted);
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  // The status alone could come from nginx; the row in the database proves that the upload reached
  // the site.
  EXPECT_EQ(QueryRows(brisel.work().File("sqlite.db"), "SELECT count(*) FROM images"), (Rows{{"1"}}));

  // Each visitor is known by the address nginx names: one visitor's wrong
  // guesses lock out that visitor, and the owner still logs in.
  FetchOptions guesser = trusted;
  guesser.local_address = "127.0.0.77";
  FetchResult guess;
  // At most seven wrong guesses, ending at the first 429. The check after the loop fails if the
  // limit never took effect.
  for (int i = 0; i < 7 && guess.status != 429; ++i) {
    guess = Fetch("POST", site + "/login", {{"Content-Type", "application/json"}},
                  R"({"username":"admin","password":"guess"})", guesser);
  }
  EXPECT_EQ(guess.status, 429) << guess.body;
  FetchOptions owner = trusted;
  owner.local_address = "127.0.0.78";
  EXPECT_EQ(Fetch("POST", site + "/login", {{"Content-Type", "application/json"}},
                  R"({"username":"admin","password":"correct horse"})", owner)
                .status,
            200);

  // Plain HTTP is sent on to HTTPS.
  FetchResult redirected = Fetch("GET", "http://127.0.0.1:" + std::to_string(http_port) + "/blog?x=1",
                                 {{"Host", "localhost"}});
  EXPECT_EQ(redirected.status, 301);
  EXPECT_EQ(redirected.Header("Location"), "https://localhost/blog?x=1");
}

// ---------------------------------------------------------------------------
// Backup and restore

// Posts and pictures sent one after another until told to stop (or a
// bounded count is reached); counts what the server confirmed.
class Writer {
 public:
  // The thread starts in the constructor's body, when all members are initialised, so Run never
  // sees a counter that is not set up yet.
  explicit Writer(Admin admin) : admin_(std::move(admin)) {
    thread_ = std::thread([this] { Run(); });
  }
  // A failed ASSERT leaves the test early, and destroying a thread that is still joinable would
  // end the program. The destructor therefore stops and joins it.
  ~Writer() { Stop(); }
  // Can be called more than once: after the first join the thread is no longer joinable. The flag
  // is read between writes, so a request under way is finished and counted before this returns.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int confirmed() const { return confirmed_; }
  int sent() const { return sent_; }
  int failures() const { return failures_; }

 private:
  void Run() {
    for (int i = 0; i < 2000 && !stop_; ++i) {
      // Counted before the request goes out, while confirmed_ rises only after a 200. At every
      // moment confirmed_ is at most what the server holds from this writer, and sent_ at least
      // that; the backup test builds its two bounds on this.
      ++sent_;
      // Every fourth write, at i = 3, 7, 11 and so on, is a picture, so the copy is taken while
      // both rows and files are being added.
      FetchResult r = i % 4 == 3
                          ? testing_support::Upload(admin_, {.file = "picture " + std::to_string(i),
                                                             .title = "during " + std::to_string(i)})
                          : testing_support::AddPost(admin_, {.title = "during " + std::to_string(i),
                                                              .created = "now",
                                                              .body = "written while backing up",
                                                              .category = "blog"});
      if (r.status == 200) {
        ++confirmed_;
      } else {
        ++failures_;
      }
    }
  }

  Admin admin_;
  // The counters and the flag are atomic because the test's thread reads or sets them while Run is
  // working.
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> confirmed_{0};
  std::atomic<int> failures_{0};
  std::thread thread_;
};

std::map<std::string, std::vector<std::string>> postsById(const std::string& db) {
  std::map<std::string, std::vector<std::string>> posts;
  // The whole row is stored under its id, so comparing two entries compares every selected column.
  for (auto& row : QueryRows(db, "SELECT id, title, created, body, category, sample FROM posts")) {
    posts[row[0]] = row;
  }
  return posts;
}

TEST(Backup, ACopyTakenDuringWritesRestoresToAConsistentSite) {
  ServerProcess original;
  const std::string url = original.StartSite();
  const Admin admin = testing_support::LoginAdmin(url);
  // These five posts and the picture after them are the fixed 5 + 1 in the bounds further down.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(testing_support::AddPost(admin, {.title = "kept " + std::to_string(i), .created = "then",
                                               .body = "*before* the backup", .category = "blog"})
                  .status,
              200);
  }
  ASSERT_EQ(testing_support::Upload(admin, {.file = "first picture", .title = "kept picture"}).status, 200);
  const std::string db = original.work().File("sqlite.db");

  // A staged upload belongs to no row: it is not part of the copy.
  { std::ofstream(original.work().File("images/.upload-0b6f3a9e")) << "half an upload"; }

  TempDir backups;
  // Only the name is chosen here. The directory must not exist yet, since backup.sh refuses a
  // destination that does.
  const std::string copy = backups.File("copy");
  int confirmed_before = 0;
  int sent_after = 0;
  {
    Writer writer(admin);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until ten writes are confirmed, so the backup starts in the middle of a running
    // stream. The deadline keeps a server that confirms nothing from hanging the test.
    while (writer.confirmed() < 10 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The order of these readings gives the bounds: confirmed before the script starts means it
    // must be in the copy, and not yet sent when the script has ended means it cannot be.
    confirmed_before = writer.confirmed();
    ScriptResult backup = runScript("backup.sh", {original.work().path(), copy, original.work().File("images")});
    sent_after = writer.sent();
    // Joining the writer first makes the counters final before they are checked below.
    writer.Stop();
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_THAT(backup.out, HasSubstr("copied to " + copy));
    EXPECT_GT(writer.confirmed(), confirmed_before) << "no write ran during the backup";
    EXPECT_EQ(writer.failures(), 0);
    EXPECT_FALSE(fs::exists(copy + "/images/.upload-0b6f3a9e"));
  }

  ServerProcess restored;
  ScriptResult restore = runScript("restore.sh", {copy, restored.work().path(), restored.work().File("images")});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  const std::string restored_db = restored.work().File("sqlite.db");
  // SQLite answers this check with the single row "ok" when it finds no damage, so a copy torn by
  // a concurrent write would show here.
  EXPECT_EQ(QueryRows(restored_db, "PRAGMA integrity_check"), (Rows{{"ok"}}));

  // Every restored post is the original's, and nothing confirmed before the
  // backup began is missing; nothing sent after it ended can be there.
  const auto now = postsById(db);
  const auto then = postsById(restored_db);
  const int restored_images = std::stoi(QueryRows(restored_db, "SELECT count(*) FROM images")[0][0]);
  // at() throws for an id the original does not have, so a post that exists only in the copy fails
  // the test as well.
  for (const auto& [id, row] : then) EXPECT_EQ(now.at(id), row);
  // Posts and pictures are added up because the writer counts them together. With 10 confirmed
  // before and 40 sent by the end, the copy must hold between 16 and 46 of them.
  EXPECT_GE(static_cast<int>(then.size()) + restored_images, 5 + 1 + confirmed_before);
  EXPECT_LE(static_cast<int>(then.size()) + restored_images, 5 + 1 + sent_after);

  // The restored site serves every picture it knows, byte for byte.
  const std::string restored_url = restored.StartSite();
  for (const auto& row : QueryRows(restored_db, "SELECT id, location FROM images")) {
    SCOPED_TRACE(row[0]);
    // The stored location has to name the new image directory. A path still pointing at the
    // original's would work here, as that directory exists, and break on another machine.
    EXPECT_EQ(row[1], restored.work().File("images") + "/" + row[0]);
    FetchResult picture = Fetch("GET", restored_url + "/api/v1/images/" + row[0]);
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.body, readFile(original.work().File("images/" + row[0])));
  }
  FetchResult blog = Fetch("GET", restored_url + "/blog");
  EXPECT_EQ(blog.status, 200);
  EXPECT_THAT(blog.body, HasSubstr("kept 4"));
}

TEST(Backup, RefusesToOverwriteAndToRestoreWhatIsNoBackup) {
  ServerProcess site;
  site.StartSite();
  TempDir elsewhere;
  fs::create_directories(elsewhere.File("taken"));
  // The destination exists but is empty: that alone must be enough for a refusal.
  ScriptResult taken = runScript("backup.sh", {site.work().path(), elsewhere.File("taken")});
  EXPECT_EQ(taken.status, 1);
  EXPECT_THAT(taken.err, HasSubstr("exists already"));

  // The source is a directory without a database. The refusal has to come before the destination
  // is created, or a failed run would leave something that looks like a backup.
  ScriptResult missing = runScript("backup.sh", {elsewhere.path(), elsewhere.File("new")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("sqlite.db does not exist"));
  EXPECT_FALSE(fs::exists(elsewhere.File("new")));

  const std::string before = readFile(site.work().File("sqlite.db"));
  // "taken" is still the empty directory from above, so it holds nothing to restore, while the
  // target is a site with a database that must stay byte for byte as it was.
  ScriptResult bogus = runScript("restore.sh", {elsewhere.File("taken"), site.work().path()});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_THAT(bogus.err, HasSubstr("is not a backup"));
  EXPECT_EQ(readFile(site.work().File("sqlite.db")), before) << "a refused restore changed the site";
}

}  // namespace

// clang-format on

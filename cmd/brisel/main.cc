// brisel: the web server.
//
// Start-up runs in order and stops the process at the first failure:
// options, environment, content source, templates, database, routes, and
// then serving until the process is killed. Nothing here is shared between
// threads before serving begins.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acme/http01_tokens.h"
#include "acme/renewer.h"
#include "controller/controller.h"
#include "env/byte_limit.h"
#include "env/env.h"
#include "env/options.h"
#include "env/site_url.h"
#include "helpers/base/environment.h"
#include "helpers/base/image_store.h"
#include "helpers/base/log.h"
#include "helpers/base/paths.h"
#include "helpers/pictures/picture_intake.h"
#include "helpers/store/publish_schedule.h"
#include "helpers/store/search_indexer.h"
#include "helpers/store/sqlite_pool.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_watch.h"
#include "http/cache/answer_cache.h"
#include "http/message/https_redirect.h"
#include "http/message/router.h"
#include "http/message/security_headers.h"
#include "http/transport/certificates.h"
#include "http/transport/server.h"
#include "http/transport/server_control.h"
#include "routes/register.h"
#include "webpages/cdn_versions.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace {

// The page templates, in the order they are registered. Every web root
// holds the files of the first twelve.
// clang-format off
constexpr std::array<const char*, 12> kTemplateNames = {
    "home",  "blogpost", "digital_art",   "login",         "admin",   "blogpost_editor",
    "post_options", "unhandled_error", "upload", "upload_status", "writing", "listing"};
// clang-format on
// Templates added since: a web root laid out before them lacks their
// files, and the program's own copy then stands in for the missing one.
constexpr std::array<const char*, 2> kAddedTemplateNames = {"session_ended", "search"};

constexpr const char* kDatabaseFile = "sqlite.db";
constexpr std::size_t kAnswerCacheBytes = 32u << 20;
// Pages of this size or more are served as soon as they are built, and get
// their compressed forms from a thread of the cache afterwards.
constexpr std::size_t kCodeLaterFrom = 256u << 10;
constexpr std::size_t kMediaCacheBytes = 16u << 20;
constexpr std::size_t kSearchCacheBytes = 4u << 20;
// The administration pages kept for live sessions: the post directory.
constexpr std::size_t kAdminCacheBytes = 8u << 20;

env::ServerOptions parseOptionsOrExit(int argc, char** argv) {
  env::OptionsOutcome outcome = env::ParseServerOptions(std::vector<std::string>(argv, argv + argc));
  if (outcome.options) return *outcome.options;
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  std::exit(outcome.exit_status);
}

void loadEnvironmentOrDie(const std::string& path) {
  if (helpers::Error e = env::LoadAndVerifyEnv(path, env::REQUIRED_VARS)) {
    helpers::Fatal("Error when loading env file: " + e.message());
  }
}

// A template that can't be read or parsed: its error alone, status 2.
[[noreturn]] void templateFailure(const helpers::Error& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", e.message().c_str());
  std::exit(2);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// From the web root each template is a file, re-read at every render; from
// the embedded tree it is a fixed text. An added template whose file the
// web root lacks is the embedded text, announced in its own line.
void registerTemplates(webpages::Renderer& renderer, const webpages::ContentSource& files,
                       bool from_web_root) {
  webpages::CdnVersions versions(files);
  std::unique_ptr<webpages::ContentSource> built_in;
  const auto register_one = [&](const std::string& name, bool added) -> helpers::Error {
    const std::string file = "html/" + name + ".html";
    if (!from_web_root) {
      // Fixed texts over fixed files: their cdn URLs can carry versions.
      return renderer.RegisterText(name, versions.Stamp(webpages::ReadToString(files, file)));
    }
    const std::string path = helpers::JoinPath({helpers::EnvOrEmpty("WEB_ROOT"), file});
    std::printf("%s\n", path.c_str());
    if (!added || fileExists(path)) return renderer.RegisterFile(name, path);
    std::printf("%s is not in the web root: the built-in %s serves\n", path.c_str(), name.c_str());
    if (!built_in) built_in = webpages::NewEmbeddedSource();
    return renderer.RegisterText(name, webpages::ReadToString(*built_in, file));
  };
  for (const std::string name : kTemplateNames) {
    if (helpers::Error e = register_one(name, false)) templateFailure(e);
  }
  for (const std::string name : kAddedTemplateNames) {
    if (helpers::Error e = register_one(name, true)) templateFailure(e);
  }
}

routes::Limits limitsOrDie() {
  routes::Limits limits;
  helpers::Result<std::size_t> admin = env::ByteLimitFromEnv(env::kAdminBodyLimitVar, limits.admin_body);
  if (!admin.ok()) helpers::Fatal(admin.err.message());
  limits.admin_body = admin.value;
  return limits;
}

// HTTPS exactly when SSL_MODE is "ON"; the address is HOST_ADDR:HOST_PORT.
http::ServerSettings serverSettings(std::size_t threads) {
  http::ServerSettings s;
  s.host = helpers::EnvOrEmpty("HOST_ADDR");
  s.port = helpers::EnvOrEmpty("HOST_PORT");
  s.tls = helpers::EnvOrEmpty("SSL_MODE") == "ON";
  if (s.tls) {
    s.chain_file = helpers::EnvOrEmpty("CHAIN");
    s.key_file = helpers::EnvOrEmpty("KEY");
  }
  s.threads = threads;
  auto proxies = http::TrustedProxies::Parse(helpers::EnvOrEmpty("TRUSTED_PROXIES"));
  if (!proxies.ok()) helpers::Fatal("TRUSTED_PROXIES: " + proxies.err.message());
  s.trusted_proxies = std::move(proxies.value);
  return s;
}

// The site's own names, for the plain port's Host check: SITE_URL's host
// and the build's domain.
std::vector<std::string> siteNames(const std::string& site_url) {
  std::vector<std::string> names = {env::SiteHostOf(site_url).host};
  if (names.front() != BRISEL_DOMAIN_NAME) names.emplace_back(BRISEL_DOMAIN_NAME);
  return names;
}

// The port HTTPS visitors use: SITE_URL's when it is an https address,
// otherwise HOST_PORT.
std::string httpsPort(const std::string& site_url) {
  if (site_url.rfind("https://", 0) == 0) return env::SiteHostOf(site_url).port;
  return std::string(helpers::EnvOrEmpty("HOST_PORT"));
}

// Certificates from ACME_DIRECTORY, when it is set with SSL_MODE=ON, for
// the site's host: tls-alpn-01 on the HTTPS port, or http-01 when HTTP_PORT
// is set. Null (with a line saying why) when there is nothing to do or the
// settings can't work.
std::unique_ptr<acme::Renewer> makeRenewer(const http::ServerSettings& serving, const std::string& site_url,
                                           acme::Http01Tokens& tokens) {
  const std::string directory(helpers::EnvOrEmpty("ACME_DIRECTORY"));
  if (directory.empty()) return nullptr;
  if (!serving.tls) {
    helpers::LogError("ACME_DIRECTORY is set but SSL_MODE is not \"ON\": no certificate is asked for");
    return nullptr;
  }
  const std::string host = env::SiteHostOf(site_url).host;
  const bool ip_literal =
      host.empty() || host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos;
  if (ip_literal || host == "localhost" || host.find('.') == std::string::npos) {
    helpers::LogError(
        "acme: \"" + host +
        "\" is no public host name (set SITE_URL to the site's https:// address): no certificate "
        "is asked for");
    return nullptr;
  }
  acme::RenewerSettings settings;
  settings.client.directory = directory;
  settings.client.ca_bundle = std::string(helpers::EnvOrEmpty("ACME_CA_BUNDLE"));
  settings.client.email = std::string(helpers::EnvOrEmpty("ACME_EMAIL"));
  settings.client.log = [](const std::string& line) { helpers::LogInfo(line); };
  settings.names = {host};
  settings.kind =
      serving.plain_router != nullptr ? acme::ChallengeKind::kHttp01 : acme::ChallengeKind::kTlsAlpn01;
  settings.chain_file = serving.chain_file;
  settings.key_file = serving.key_file;
  const std::string folder = std::filesystem::path(serving.chain_file).parent_path().string();
  settings.account_key_file = helpers::JoinPath({folder, "acme-account-key.pem"});

  std::shared_ptr<http::Certificates> certificates = serving.certificates;
  acme::ChallengeHooks hooks{
      .show_certificate = [certificates](const std::string& name,
                                         const acme::PemPair& pair) -> helpers::Error {
        auto key = http::CertifiedKey::FromPem(pair.chain, pair.key);
        if (!key.ok()) return helpers::Error::Msg("acme: the challenge certificate: " + key.err.message());
        certificates->SetChallenge(name, std::move(key.value));
        return {};
      },
      .show_token = [&tokens](
                        const std::string& token,
                        const std::string& key_authorization) { tokens.Show(token, key_authorization); },
      .withdraw =
          [certificates, &tokens](const std::string& name, const std::string& token) {
            certificates->ClearChallenge(name);
            tokens.Withdraw(token);
          },
  };
  return std::make_unique<acme::Renewer>(
      std::move(settings), std::move(hooks), [certificates] { return certificates->Reload(); },
      [certificates](const helpers::Error& e) {
        // Files for other names, or expired, still serve until replaced.
        if (certificates->Current()) return;
        helpers::Fatal("acme: there is no certificate to serve, and none could be had: " + e.message());
      });
}

// A cache's bound in bytes from the variable `name`; 0 turns it off.
std::size_t cacheBytesOrDie(const char* name, std::size_t fallback) {
  if (helpers::EnvOrEmpty(name) == "0") return 0;
  helpers::Result<std::size_t> bytes = env::ByteLimitFromEnv(name, fallback);
  if (!bytes.ok()) helpers::Fatal(bytes.err.message());
  return bytes.value;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // diagnostics show line by line, even in a pipe

  const env::ServerOptions options = parseOptionsOrExit(argc, argv);
  loadEnvironmentOrDie(options.env_file);
  const routes::Limits limits = limitsOrDie();

  const webpages::ServiceOption content = env::ContentOption(options);
  const std::unique_ptr<webpages::ContentSource> files = webpages::NewContentLayer(content);
  webpages::Renderer renderer;
  registerTemplates(renderer, *files, content == "filesystem");

  http::Router router;
  const std::size_t workers = http::AvailableCores();
  helpers::SqlitePool database(kDatabaseFile, workers);
  const std::unique_ptr<helpers::SQLiteRepo> store = helpers::NewSQLiteRepo(database);
  if (helpers::Error e = store->Migrate()) helpers::Fatal(e.message());
  // A database without a search index gets one in the background, so the
  // first answers don't wait for it; later outside edits are caught too.
  const helpers::SearchIndexer indexer(*store, database);
  // Leftovers of an interrupted run cost only disk space: report, go on.
  helpers::Result<int> settled = store->RecoverUploads();
  if (!settled.ok()) helpers::LogError("image store: " + settled.err.message());
  if (settled.ok() && settled.value > 0) {
    std::printf("image store: settled %d interrupted upload(s)\n", settled.value);
  }
  if (const int left = helpers::RemoveCleaningLeftovers(helpers::GetImageStore()); left > 0) {
    std::printf("image store: removed %d file(s) of interrupted picture cleaning\n", left);
  }

  // Answers are kept until the database changes: a write through the store
  // at once, a commit by another process within the watch's interval. From
  // the live web root, templates and files may change at any time, so
  // nothing is kept there.
  const bool from_web_root = content == "filesystem";
  // ANSWER_CACHE_BYTES=0 turns every cache off; the pictures have a bound
  // of their own, so that large originals never push the pages out.
  const std::size_t cache_bytes = cacheBytesOrDie("ANSWER_CACHE_BYTES", kAnswerCacheBytes);
  // Without caches, every listing reads its excerpts afresh too.
  store->RememberExcerpts(!from_web_root && cache_bytes > 0);
  const std::size_t media_bytes = cacheBytesOrDie("MEDIA_CACHE_BYTES", kMediaCacheBytes);
  // Searches have a bound of their own too (SEARCH_CACHE_BYTES; 0: none).
  const std::size_t search_bytes = cacheBytesOrDie("SEARCH_CACHE_BYTES", kSearchCacheBytes);
  const helpers::SqliteWatch watch(database);
  // Pages also go stale when a scheduled post comes due.
  helpers::PublishSchedule schedule([&database] { return database.Generation(); },
                                    [&store] { return store->NextPublishAt(); });
  http::AnswerCache pages(
      http::AnswerCache::Settings{.max_bytes = cache_bytes,
                                  .generation = [&schedule] { return schedule.Generation(); },
                                  .enabled = !from_web_root && cache_bytes > 0,
                                  .prepare = {.gzip_level = 6, .brotli_quality = 5},
                                  // A long listing is read at once, and compressed after.
                                  .code_later_from = kCodeLaterFrom});
  http::AnswerCache cdn(
      http::AnswerCache::Settings{.max_bytes = std::size_t{1} << 30,  // the tree is fixed: every file once
                                  .enabled = !from_web_root && cache_bytes > 0,
                                  .prepare = {.gzip_level = 9, .brotli_quality = 11}});
  http::AnswerCache media(
      http::AnswerCache::Settings{.max_bytes = media_bytes,
                                  .generation = [&database] { return database.Generation(); },
                                  .enabled = !from_web_root && cache_bytes > 0 && media_bytes > 0,
                                  .prepare = {}});  // pictures are not text: never coded
  http::AnswerCache searches(
      http::AnswerCache::Settings{.max_bytes = search_bytes,
                                  .generation = [&schedule] { return schedule.Generation(); },
                                  .enabled = !from_web_root && cache_bytes > 0 && search_bytes > 0,
                                  .key_on_query = true,
                                  .prepare = {.gzip_level = 6, .brotli_quality = 5}});
  http::AnswerCache admin(
      http::AnswerCache::Settings{.max_bytes = kAdminCacheBytes,
                                  .generation = [&schedule] { return schedule.Generation(); },
                                  .enabled = !from_web_root && cache_bytes > 0,
                                  .prepare = {.gzip_level = 6, .brotli_quality = 5},
                                  .code_later_from = kCodeLaterFrom});
  const routes::Delivery delivery{.pages = &pages,
                                  .files = &cdn,
                                  .media = &media,
                                  .searches = &searches,
                                  .admin = &admin,
                                  .versioned_cdn = !from_web_root};

  const http::ServerSettings settings = serverSettings(workers);
  helpers::Result<std::string> site_url = env::SiteUrlFromEnv(BRISEL_DOMAIN_NAME);
  if (!site_url.ok()) helpers::Fatal(site_url.err.message());
  helpers::Result<controller::ListingSettings> listing = controller::ListingSettingsFromEnv();
  if (!listing.ok()) helpers::Fatal(listing.err.message());
  const std::unique_ptr<controller::Controller> controller =
      routes::Register(router, {BRISEL_DOMAIN_NAME, settings.tls, site_url.value, listing.value}, *store,
                       *files, renderer, limits, delivery);
  router.SetAnswerHeaders(http::SecurityHeaders(settings.tls));

  http::ServerSettings serving = settings;
  // The pair is watched: replaced files (or SIGHUP) serve the next
  // handshakes, and a pair that doesn't load leaves the current one.
  // With ACME, missing files are no failure yet: the first certificate is
  // asked for once the ports listen.
  const bool with_acme = serving.tls && !helpers::EnvOrEmpty("ACME_DIRECTORY").empty();
  if (serving.tls) {
    serving.certificates = std::make_shared<http::Certificates>(serving.chain_file, serving.key_file);
    if (helpers::Error e = serving.certificates->Reload()) {
      if (!with_acme) helpers::Fatal(e.message());
      helpers::LogInfo("acme: no certificate to serve yet (" + e.message() + "); asking for one");
    }
    serving.certificates->Watch();
  }

  // HTTP_PORT: plain HTTP that sends every visitor to HTTPS, and answers
  // the http-01 checks.
  acme::Http01Tokens tokens;
  http::Router plain_router;
  const std::string plain_port(helpers::EnvOrEmpty("HTTP_PORT"));
  std::optional<http::HttpsRedirect> redirect;
  if (!plain_port.empty() && !serving.tls) {
    helpers::LogError(
        "HTTP_PORT is set but SSL_MODE is not \"ON\": there is no HTTPS to send visitors to, "
        "so nothing listens on it");
  } else if (!plain_port.empty()) {
    redirect.emplace(siteNames(site_url.value), httpsPort(site_url.value));
    plain_router.SetNotFound(
        [&redirect](http::Request& req, http::Response& res) { redirect->Answer(req, res); });
    plain_router.NewGroup("", 0).Handle(
        "GET", std::string(acme::Http01Tokens::kPathPrefix) + ":token",
        [&tokens](http::Request& req, http::Response& res) {
          const std::optional<std::string> answer =
              tokens.Answer(std::string(req.Param("token").value_or("")));
          if (!answer)
            return res.Send(404, "text/plain; charset=utf-8", helpers::Body::Static("404 no such check\n"));
          res.Send(200, "application/octet-stream", helpers::Body::Owned(*answer));
        });
    serving.plain_port = plain_port;
    serving.plain_router = &plain_router;
  }

  // The renewal starts once the ports listen: the authority's checks come
  // to them.
  const std::unique_ptr<acme::Renewer> renewer = makeRenewer(serving, site_url.value, tokens);
  std::thread starter;
  if (renewer) {
    serving.control = std::make_shared<http::ServerControl>();
    starter = std::thread([control = serving.control, &renewer] {
      if (control->WaitUntilListening(std::chrono::minutes(1))) renewer->Start();
    });
    starter.detach();
  }

  // Serve returns only when it could not listen or load the key pair.
  if (helpers::Error e = http::Serve(serving, router)) helpers::Fatal(e.message());
  return 0;
}

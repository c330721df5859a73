/*
 * Runs whole requests through Router::Serve and checks the answer together with a trace of which
 * guards and handlers ran. A matched request meets the router-wide guards, the group's body limit,
 * the group's guards and the handler, in that order, and any refusal ends the chain. Unmatched
 * paths and trailing-slash redirects are answered before any guard. The fixtures share one trace
 * string between their callbacks, so it has to be cleared before each request.
 */
#include "http/message/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace http {
namespace {

// A table shaped like the site's: a public group, a static group whose
// routes are written with and without a leading slash, and a guarded
// administration group with a small body limit. Handlers answer with their
// name and parameter; the guards leave a trace.
class RouterTest : public ::testing::Test {
 protected:
  // Handle returns something that can be chained, so a group's routes are registered in one
  // expression. The number given to NewGroup is the largest body in bytes that its routes accept.
  RouterTest() {
    auto pub = router_.NewGroup("", 1024);
    pub.Handle("GET", "/", Named("home"))
        .Handle("GET", "/blog", Named("blog"))
        .Handle("GET", "/writing/:id", Named("post", "id"))
        .Handle("POST", "/login", Named("auth"));

    auto files = router_.NewGroup("/api/v1", 1024);
    files.Handle("GET", "assets/:file", Named("asset", "file"))
        .Handle("GET", "/cdn/:file", Named("cdn", "file"));

    const Guard trace = [this](Request&, Response&) {
      trace_ += "trace ";
      return true;
    };
    // Returning false ends the chain, and what the guard wrote into the response is then the
    // answer. A request without X-Pass compares unequal to "yes" and is refused like one with a
    // wrong value.
    const Guard auth = [this](Request& req, Response& res) {
      trace_ += "auth ";
      if (req.Header("X-Pass") == "yes") return true;
      res.status = 302;
      res.SetHeader("Location", "/login");
      return false;
    };
    // The order of the list is the order of the run: "trace auth " in the expected traces depends
    // on it.
    auto admin = router_.NewGroup("/admin", 16, {trace, auth});
    // "/posts/:id" is registered before "/posts/all" on purpose of the table below, which expects
    // the fixed segment to win whatever the order.
    admin.Handle("GET", "/posts/:id", Named("editor", "id"))
        .Handle("GET", "/posts/all", Named("directory"))
        .Handle("GET", "/posts", Named("new"))
        .Handle("PATCH", "/posts", Named("update"))
        .Handle("DELETE", "/posts/:id", Named("delete", "id"))
        .Handle("POST", "/upload", Named("upload"));
  }

  // Makes a handler that answers with its name and, if asked, one route parameter, so the body
  // shows both which route matched and what it captured. The name and parameter are captured by
  // value because the handler runs long after this call has returned.
  Handler Named(std::string name, std::string param = "") {
    return [this, name, param](Request& req, Response& res) {
      trace_ += "handler";
      std::string text = name;
      if (!param.empty()) text += " " + std::string(req.Param(param).value_or("<none>"));
      res.Send(200, "text/plain", helpers::Body::Owned(text));
    };
  }

  Router router_;
  std::string trace_;
};

// One request and the answer expected for it. Expected traces are compared in full, so an empty
// want_trace states that neither guard nor handler ran.
struct Case {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  bool pass = true;  // carries the guard's pass
  int want_status;
  std::string want_body;      // checked when not empty
  std::string want_location;  // checked when not empty
  std::string want_trace;
};

TEST_F(RouterTest, RoutesByTheTable) {
  const std::string not_found = "404 page not found";
  const std::string admitted = "trace auth handler";
  // A trailing slash is redirected away only if the shorter path has a route for the method:
  // "/blog/" leads to "/blog", but "/writing/" is a 404 because there is no "/writing" and a
  // parameter can't be empty. GET and HEAD get 301, while PATCH gets 307, which has the client
  // repeat the method and body. The limit is inclusive: 16 bytes pass in the admin group and 17
  // give 413.
  const Case cases[] = {
      {"GET", "/", "", "", true, 200, "home", "", "handler"},
      {"GET", "/blog", "", "", true, 200, "blog", "", "handler"},
      {"GET", "/Blog", "", "", true, 404, not_found, "", ""},
      // HEAD runs the GET route of the path
      {"HEAD", "/blog", "", "", true, 200, "blog", "", "handler"},
      {"HEAD", "/blog/", "", "", true, 301, "", "/blog", ""},
      {"HEAD", "/login", "", "", true, 404, not_found, "", ""},
      {"GET", "/blog/", "", "", true, 301, "", "/blog", ""},
      {"GET", "/blog/", "page=2", "", true, 301, "", "/blog?page=2", ""},
      {"GET", "/writing/abc/", "", "", true, 301, "", "/writing/abc", ""},
      {"GET", "/writing/", "", "", true, 404, not_found, "", ""},
      {"GET", "//blog", "", "", true, 404, not_found, "", ""},
      {"GET", "/api/v1/assets/menu.png", "", "", true, 200, "asset menu.png", "", "handler"},
      {"GET", "/api/v1/cdn/site.css", "", "", true, 200, "cdn site.css", "", "handler"},
      // parameters arrive decoded; an encoded "/" is the handler's to refuse
      {"GET", "/api/v1/assets/a%20b.png", "", "", true, 200, "asset a b.png", "", "handler"},
      {"GET", "/api/v1/assets/..%2F..%2Fetc", "", "", true, 200, "asset ../../etc", "", "handler"},
      {"GET", "/api/v1/assets/a+b", "", "", true, 200, "asset a+b", "", "handler"},
      {"GET", "/api/v1/assets/%zz", "", "", true, 404, not_found, "", ""},
      {"GET", "/api/v1/assets/%4", "", "", true, 404, not_found, "", ""},
      // fixed segments match the raw path only
      {"GET", "/bl%6Fg", "", "", true, 404, not_found, "", ""},
      // a fixed segment beats a parameter at the same place
      {"GET", "/admin/posts/all", "", "", true, 200, "directory", "", admitted},
      {"GET", "/admin/posts/allx", "", "", true, 200, "editor allx", "", admitted},
      {"DELETE", "/admin/posts/all", "", "", true, 200, "delete all", "", admitted},
      // no 405, and unmatched requests never meet the guards
      {"PUT", "/admin/posts", "", "", false, 404, not_found, "", ""},
      {"GET", "/admin", "", "", false, 404, not_found, "", ""},
      {"GET", "/admin/x", "", "", false, 404, not_found, "", ""},
      {"PATCH", "/admin/posts/", "", "", false, 307, "", "/admin/posts", ""},
      // the guards run in order and the second one stops the chain
      {"GET", "/admin/posts/all", "", "", false, 302, "", "/login", "trace auth "},
      // body limits are the route's group's, checked before any guard
      {"POST", "/admin/upload", "", std::string(16, 'x'), true, 200, "upload", "", admitted},
      {"POST", "/admin/upload", "", std::string(17, 'x'), true, 413, "", "", ""},
      {"POST", "/login", "", std::string(1000, 'x'), true, 200, "auth", "", "handler"},
      {"POST", "/login", "", std::string(1025, 'x'), true, 413, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.query.empty() ? "" : "?" + c.query));
    // All rows share the fixture, so the trace of the row before has to go.
    trace_.clear();
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.query = c.query;
    req.body = helpers::Body::Owned(c.body);
    // The name is written in lower case while the guard asks for "X-Pass", so these rows also rely
    // on lookups that ignore case.
    if (c.pass) req.headers.emplace_back("x-pass", "yes");
    Response res;
    router_.Serve(req, res);

    EXPECT_EQ(res.status, c.want_status);
    if (!c.want_body.empty()) {
      EXPECT_EQ(res.body.view(), c.want_body);
    }
    std::string location;
    for (const auto& [name, value] : res.headers) {
      if (name == "Location") location = value;
    }
    // Compared for every row: where no Location is expected, an answer that names one fails.
    EXPECT_EQ(location, c.want_location);
    EXPECT_EQ(trace_, c.want_trace);
    if (c.want_status == 404 || c.want_status == 413) {
      // Asserted rather than expected because the next lines index into the list.
      ASSERT_EQ(res.headers.size(), 2u);
      EXPECT_EQ(res.headers[0].first, "Content-Type");
      EXPECT_EQ(res.headers[0].second, "text/plain; charset=utf-8");
      EXPECT_EQ(res.Header("Cache-Control"), "no-store") << "a refusal is never kept";
    }
    // The auth guard sets only Location on its 302, so the no-store on that answer has to come
    // from the router.
    if (c.want_status == 301 || c.want_status == 307 || c.want_status == 302) {
      EXPECT_EQ(res.Header("Cache-Control"), "no-store");
    }
  }
}

// HEAD answers carry the GET answer's body length but say to send none of
// it; finishers see every answer of their group, refusals included.
TEST(RouterFinish, HeadAndFinishers) {
  Router router;
  // Only the presence of X-Pass counts here, not its value.
  const Guard refuse = [](Request& req, Response& res) {
    if (req.Header("X-Pass")) return true;
    res.status = 401;
    return false;
  };
  // The finisher copies the status into a header, which proves that it runs after the guard or
  // handler has settled the answer.
  router.NewGroup("", 1024, {refuse})
      .Handle("GET", "/page",
              [](Request&, Response& res) { res.Send(200, "text/plain", helpers::Body::Static("12345")); })
      .Finally([](const Request&, Response& res) { res.AddHeader("X-Done", std::to_string(res.status)); });
  // The POST row matches no route, hence no group, and so its 404 never reaches the finisher.
  const struct {
    const char* method;
    bool pass;
    int status;
    bool omit;
    const char* done;  // the finisher's trace, "" when it must not run
  } cases[] = {
      {"GET", true, 200, false, "200"},
      {"HEAD", true, 200, true, "200"},
      {"GET", false, 401, false, "401"},
      {"POST", true, 404, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.pass ? " pass" : " refused"));
    Request req;
    req.method = c.method;
    req.path = "/page";
    if (c.pass) req.headers.emplace_back("X-Pass", "1");
    Response res;
    router.Serve(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.omit_body, c.omit);
    // Holds for the HEAD row as well: the body stays in the response, and omit_body alone says not
    // to send it.
    if (c.status == 200) {
      EXPECT_EQ(res.body.view(), "12345");
    }
    EXPECT_EQ(res.Header("X-Done").value_or(""), std::string(c.done));
  }
}

// "/\host" is taken by browsers as "//host": never a redirect target.
TEST(RouterRedirect, NeverLeavesTheSite) {
  Router router;
  // "/:page" would match the backslash path once its slash is removed, so the 404 below can't come
  // from a missing route.
  router.NewGroup("", 0).Handle("GET", "/:page", [](Request&, Response& res) { res.status = 200; });
  Request req;
  req.method = "GET";
  req.path = "/\\evil.example/";
  Response res;
  router.Serve(req, res);
  EXPECT_EQ(res.status, 404);

  // The counterpart: an ordinary name on the same route is redirected, so it is the backslash that
  // makes the difference.
  req.path = "/page/";
  Response ok;
  router.Serve(req, ok);
  EXPECT_EQ(ok.status, 301);
}

TEST(RouterRegistration, ConflictingRoutesStopStartUp) {
  // The statement runs in a child process, which must exit with code 1 and print the message to
  // stderr. The two patterns clash although the parameter names differ and one lacks the leading
  // slash, since both match the same paths.
  EXPECT_EXIT(
      {
        Router router;
        auto group = router.NewGroup("/admin", 0);
        group.Handle("GET", "/posts/:id", [](Request&, Response&) {});
        group.Handle("GET", "posts/:other", [](Request&, Response&) {});
      },
      ::testing::ExitedWithCode(1), "conflicts with /admin/posts/:id");
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Router-wide guards and answer headers, on a table of two groups.
class RouterWideTest : public ::testing::Test {
 protected:
  // Sets up a guard for the whole router, two groups with a limit of 8 bytes, and the fixed answer
  // headers. Those headers are set last, after the routes, and still have to appear on every
  // answer in the table.
  RouterWideTest() {
    router_.Use([this](Request& req, Response& res) {
      trace_ += "wide ";
      if (req.Header("X-Refuse")) {
        res.Send(403, "text/plain", helpers::Body::Static("refused"));
        return false;
      }
      return true;
    });
    const Guard group_guard = [this](Request&, Response&) {
      trace_ += "group ";
      return true;
    };
    router_.NewGroup("", 8).Handle("POST", "/login", Answer("login"));
    // One handler throws a standard exception and the other a plain int, so catching
    // std::exception alone would not be enough for the expected 500.
    router_.NewGroup("/admin", 8, {group_guard})
        .Handle("POST", "/menu", Answer("menu"))
        .Handle("GET", "/boom", [](Request&, Response&) -> void { throw std::runtime_error("boom"); })
        .Handle("GET", "/odd", [](Request&, Response&) -> void { throw 7; });
    router_.SetAnswerHeaders({{"X-Policy", "strict"}, {"X-Other", "on"}});
  }

  Handler Answer(std::string text) {
    return [this, text](Request&, Response& res) {
      trace_ += "handler";
      // Written in lower case and with another value, so that the router's X-Policy has something
      // to replace.
      res.SetHeader("x-policy", "the handler's own");
      res.Send(200, "text/plain", helpers::Body::Owned(text));
    };
  }

  Router router_;
  std::string trace_;
};

TEST_F(RouterWideTest, GuardsRunForEveryGroupFirstAndEveryAnswerGetsTheHeaders) {
  // The 9-byte rows place the size check: with X-Refuse the router-wide guard answers 403 first,
  // without it the answer is 413 and "group " is missing from the trace. The 404 and 307 rows show
  // that even the router-wide guard is skipped when no route is run.
  const struct {
    std::string method;
    std::string path;
    bool refuse;
    std::string body;
    int want_status;
    std::string want_trace;
  } cases[] = {
      {"POST", "/login", false, "", 200, "wide handler"},
      {"POST", "/admin/menu", false, "", 200, "wide group handler"},
      {"POST", "/login", true, "", 403, "wide "},
      {"POST", "/admin/menu", true, "", 403, "wide "},
      // a refused request is refused whatever its size
      {"POST", "/admin/menu", true, std::string(9, 'x'), 403, "wide "},
      {"POST", "/admin/menu", false, std::string(9, 'x'), 413, "wide "},
      {"GET", "/nowhere", true, "", 404, ""},
      {"POST", "/login/", false, "", 307, ""},
      {"GET", "/admin/boom", false, "", 500, "wide group "},
      {"GET", "/admin/odd", false, "", 500, "wide group "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.refuse ? " refused" : ""));
    trace_.clear();
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = helpers::Body::Owned(c.body);
    if (c.refuse) req.headers.emplace_back("X-Refuse", "1");
    Response res;
    router_.Serve(req, res);
    EXPECT_EQ(res.status, c.want_status);
    EXPECT_EQ(trace_, c.want_trace);
    // Counts both spellings, so a handler's header left next to the router's would be noticed.
    int policies = 0;
    for (const auto& [name, value] : res.headers) {
      if (name == "X-Policy" || name == "x-policy") {
        ++policies;
        EXPECT_EQ(value, "strict");
      }
    }
    EXPECT_EQ(policies, 1) << "the router's header replaces the handler's";
    EXPECT_NE(std::find(res.headers.begin(), res.headers.end(),
                        std::pair<std::string, std::string>{"X-Other", "on"}),
              res.headers.end());
    // The text of the exception must not reach the client.
    if (c.want_status == 500) {
      EXPECT_TRUE(res.body.view().empty());
    }
  }
}

}  // namespace
}  // namespace http

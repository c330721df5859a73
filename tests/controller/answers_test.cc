/*
 * Checks the helpers that turn a result into an http::Response. Each test fills a fresh response
 * directly, with no controller or store, then compares status, headers and body. The page helpers
 * also take a renderer, so one test registers the fixture templates and another leaves them out to
 * force a failure.
 */
#include "controller/answers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "controller/handler_fixture.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;

TEST(AnswersTest, JsonErrorSortsKeysAndEscapesMarkup) {
  http::Response res;
  JsonError(res, 500, {{"msg", "open <a&b>: gone"}, {"Error", "Could not serve the requested file"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(BodyOf(res),
            R"({"Error":"Could not serve the requested file","msg":"open \u003ca\u0026b\u003e: gone"})");
}

TEST(AnswersTest, PlainTextHasTheBareTextType) {
  http::Response res;
  PlainText(res, 404, "Couldnt find the image requested.");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text");
  EXPECT_EQ(BodyOf(res), "Couldnt find the image requested.");
}

TEST(AnswersTest, EmptyStatusDropsBodyAndContentType) {
  http::Response res;
  // The earlier answer gives EmptyStatus a body and a type to remove; on a fresh response the test
  // would prove nothing.
  PlainText(res, 200, "earlier answer");
  EmptyStatus(res, 404);
  EXPECT_EQ(res.status, 404);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(HeaderOf(res, "Content-Type"), std::nullopt);
}

TEST(AnswersTest, RedirectIs302WithLocation) {
  http::Response res;
  Redirect(res, "/login");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(HeaderOf(res, "Location"), "/login");
  EXPECT_TRUE(res.body.empty());
}

TEST(AnswersTest, RenderPageWritesHtmlWithTheGivenStatus) {
  webpages::Renderer r;
  controller_testing::RegisterFixtureTemplates(r);
  http::Response res;
  StatusFragment(res, r, "Update Failed!", "red", 400);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyOf(res), "status=Update Failed! color=red");
}

TEST(AnswersTest, RenderFailureIs500WithEmptyBodyAndALogLine) {
  webpages::Renderer r;  // no templates at all
  http::Response res;
  testing::internal::CaptureStderr();
  // A failed render must leave no partial page and no Content-Type. The error goes to the log as
  // exactly one line that names the template.
  RenderPage(res, r, "home", webpages::Value::Object({}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(HeaderOf(res, "Content-Type"), std::nullopt);
  EXPECT_NE(log.find("render home"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace controller

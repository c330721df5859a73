// brisel-ctl's ends before anything is sent or with no server to send to:
// fatal messages, unknown words, incomplete items, and a refused connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ports.h"

#include "integration/ctl_run.h"

namespace ctl_testing {
namespace {

// ---------------------------------------------------------------------------
// Runs that end before sending anything

TEST(CtlLocal, FatalBeforeSendingAnything) {
  // A plain string in fatal converts to an equality matcher, so those rows pin the whole message.
  // The bad address row uses StartsWith because the text after "error: " is left open, and it
  // clears use_listener because it brings an -address of its own.
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string out;
    testing::Matcher<std::string> fatal;
    bool use_listener = true;  // -address is the listener's
  };
  // RunCtl turns a name ending in a slash into a directory and ignores its bytes, so "folder/"
  // gives the nav case a path that exists but can't be read as a file.
  const Files files = {{"icon.png", kIconBytes}, {"dir/icon.png", kIconBytes}, {"folder/", ""}};
  // clang-format off
  const Case cases[] = {
      {"menu without cookie", {"-cmd", "menu", "-text", "t", "-redirect", "/r"}, "", "Cookie cannot be empty."},
      {"admin with empty cookie", {"-cmd", "admin", "-col", "c", "-text", "t", "-redirect", "/r", "-cookie", ""}, "",
       "Cookie cannot be empty."},
      {"asset without cookie", {"-cmd", "asset", "-png", "icon.png"}, "", "Cookie cannot be empty."},
      {"nav without cookie", {"-cmd", "nav", "-png", "dir/icon.png", "-redirect", "/"}, "dir/icon.png\nicon.png\n",
       "Cookie cannot be empty."},
      {"list without cookie", {"-cmd", "list", "-kind", "menu"}, "", "Cookie cannot be empty."},
      {"remove without cookie", {"-cmd", "remove", "-kind", "menu", "-text", "t"}, "", "Cookie cannot be empty."},
      {"asset missing file", {"-cmd", "asset", "-png", "missing.png", "-cookie", "c"}, "",
       "open missing.png: No such file or directory"},
      {"nav missing file", {"-cmd", "nav", "-png", "dir/missing.png", "-redirect", "/", "-cookie", "c"},
       "dir/missing.png\n", "open dir/missing.png: No such file or directory"},
      {"nav directory", {"-cmd", "nav", "-png", "folder", "-redirect", "/", "-cookie", "c"}, "folder\n",
       "read folder: Is a directory"},
      {"bad address", {"-cmd", "menu", "-text", "t", "-redirect", "/r", "-cookie", "c", "-address", "http://bad host"},
       "", StartsWith("unparseable address: http://bad host error: "), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh listener per case keeps a connection made by an earlier run out of this run's
    // Contacted() check.
    testing_support::LoopbackListener listener;
    CtlRun run = RunCtl(c.use_listener ? With(c.args, {"-address", listener.url()}) : c.args, {}, files);
    // status is empty when the client is still running at the timeout, and an empty optional never
    // equals 1, so a hang fails here too.
    EXPECT_EQ(run.status, 1);
    // The nav rows show the order of work. A missing file leaves just the path as passed,
    // "dir/missing.png"; a readable file without a cookie gives "dir/icon.png" and then
    // "icon.png". The file is thus opened before the base name is printed, and the cookie is
    // refused after both lines.
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(FatalMessage(run.err, FatalLines::kMany), c.fatal);
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

// Commands are matched exactly: anything else is a misuse (status 2) that
// names the known commands, and nothing is sent.
TEST(CtlLocal, UnknownCommandWordsAreRefused) {
  // Wrong letter case and a trailing blank are near misses of real commands. An empty word and no
  // -cmd at all are separate cases, the latter being the empty vector.
  const std::vector<std::string> words[] = {{"-cmd", "Menu"},  {"-cmd", "AUTH"}, {"-cmd", "nav "},
                                            {"-cmd", "bogus"}, {"-cmd", ""},     {}};
  for (const auto& word : words) {
    SCOPED_TRACE(word.empty() ? "no -cmd" : "'" + word[1] + "'");
    testing_support::LoopbackListener listener;
    // Credentials, a cookie, a picture and a reachable address are all supplied, so a loosely
    // matched word such as "AUTH" could go on to connect and be caught by the listener.
    CtlRun run =
        RunCtl(With(word, {"-text", "t", "-png", "icon.png", "-cookie", "c", "-address", listener.url()}),
               {{"BRISEL_USERNAME", "admin"}, {"BRISEL_PASSWORD", "pw"}}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err,
                HasSubstr("known commands: auth, menu, admin, asset, nav, list, remove, clean-pictures\n"));
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

// Items without their text or link, and list or remove without a kind they
// know, are refused before anything is sent.
TEST(CtlLocal, IncompleteItemsAreRefusedBeforeSending) {
  // clang-format off
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-cmd", "menu", "-redirect", "/blog"}, "-cmd menu needs a -text to show"},
      {{"-cmd", "menu", "-text", "Blog"}, "-cmd menu needs a -redirect to link to"},
      {{"-cmd", "admin", "-col", "posts", "-text", "All"}, "-cmd admin needs a -redirect to link to"},
      {{"-cmd", "nav", "-png", "icon.png"}, "-cmd nav needs a -redirect to link to"},
      {{"-cmd", "list"}, "-cmd list needs a -kind; known kinds: menu, nav, admin, posts (list only)"},
      {{"-cmd", "list", "-kind", "icons"}, "unknown -kind \"icons\"; known kinds: menu, nav, admin, posts (list only)"},
      {{"-cmd", "remove", "-kind", "menu"}, "-cmd remove -kind menu needs the item's -text (or its -index)"},
      {{"-cmd", "remove", "-kind", "admin", "-text", "All"}, "-cmd remove -kind admin needs the button's -col and -text (or its -index)"},
  };
  // clang-format on
  for (const auto& [args, complaint] : cases) {
    SCOPED_TRACE(complaint);
    testing_support::LoopbackListener listener;
    // icon.png exists and the cookie is set, so what the nav row lacks is its link, not its file
    // or session.
    CtlRun run =
        RunCtl(With(args, {"-cookie", "c", "-address", listener.url()}), {}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 2);
    // This holds for the nav row as well: the missing link is found before nav prints its path and
    // base name.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, complaint + "\n");
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

// Without an answer these commands share status 1. When a server does refuse an item, the status
// depends on the command instead: 3 for menu, 4 for admin, 2 for asset and nav.
TEST(CtlNoServer, ItemCommandsReportTheFailureWithStatus1) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  // The second member is what the command prints before it tries to connect. For nav that is the
  // path and then the base name, which are the same here because the path has no directory.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-cmd", "menu", "-text", "t", "-redirect", "/r"}, ""},
      {{"-cmd", "admin", "-text", "t", "-redirect", "/r"}, ""},
      {{"-cmd", "list", "-kind", "menu"}, ""},
      {{"-cmd", "asset", "-png", "icon.png"}, ""},
      {{"-cmd", "nav", "-png", "icon.png", "-redirect", "/r"}, "icon.png\nicon.png\n"},
  };
  for (const auto& [args, lines_before] : cases) {
    SCOPED_TRACE(args[1]);
    CtlRun run = RunCtl(With(args, {"-cookie", "c", "-address", url}), {}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 1);
    // This must be an ASSERT: the substr below starts at the length of this prefix and would throw
    // if the output were shorter.
    ASSERT_THAT(run.out, StartsWith(lines_before + kRequestFailed));
    // One more blank, then libcurl's text for the failure.
    EXPECT_THAT(run.out.substr(lines_before.size() + std::string(kRequestFailed).size()),
                testing::MatchesRegex(" [^ ].*\n"));
    EXPECT_EQ(run.err, "");
  }
}

// Unlike the item commands, auth reports a failed connection on stderr and leaves stdout empty, so
// a caller that reads the cookie from stdout gets nothing.
TEST(CtlNoServer, AuthIsFatal) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  CtlRun run =
      RunCtl({"-cmd", "auth", "-address", url}, {{"BRISEL_USERNAME", "a"}, {"BRISEL_PASSWORD", "b"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(FatalMessage(run.err, FatalLines::kMany), testing::MatchesRegex("auth failed: [^ ].*"));
}

}  // namespace
}  // namespace ctl_testing

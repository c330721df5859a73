// brisel-ctl as an owner uses it: the address from BRISEL_ADDRESS, items
// that can't be added twice, and a remove that takes one item: by its
// position in the list, or by a name that fits one item only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/ctl_run.h"

namespace {

using namespace ctl_testing;

class CtlOwner : public testing::Test {
 protected:
  void SetUp() override {
    url_ = server_.StartSite();
    cookie_ = CtlLogin(url_);
    ASSERT_FALSE(cookie_.empty());
  }
  CtlRun Run(std::vector<std::string> args) {
    args.insert(args.end(), {"-cookie", cookie_});
    return RunCtl(args, {{"BRISEL_ADDRESS", url_}});  // no -address: the variable names the site
  }

  ServerProcess server_;
  std::string url_;
  std::string cookie_;
};

TEST_F(CtlOwner, ItemsOfTheSameNameAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> add;
    std::vector<std::string> again;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {{"-cmd", "menu", "-text", "About", "-redirect", "/about"},
       {"-cmd", "menu", "-text", "About", "-redirect", "/other"},
       3,
       R"(the menu has an item \"About\" already (to /about); remove it first)"},
      {{"-cmd", "admin", "-col", "posts", "-text", "All", "-redirect", "/admin/posts/all"},
       {"-cmd", "admin", "-col", "posts", "-text", "All", "-redirect", "/admin/posts/all"},
       4,
       R"(the column \"posts\" has a button \"All\" already; remove it first)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add[1]);
    CtlRun added = Run(c.add);
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    CtlRun again = Run(c.again);
    EXPECT_EQ(again.status, c.status);
    EXPECT_EQ(again.out, std::string(kRequestFailed) + " {\"Error\":\"" + c.reason + "\"}\n");
  }
}

TEST_F(CtlOwner, RemoveTakesOneItemAndNeverGuesses) {
  // Two columns hold a button "Same"; the list shows each column in the
  // order its buttons were added.
  for (const char* col : {"a", "b"}) {
    ASSERT_EQ(Run({"-cmd", "admin", "-col", col, "-text", "Same", "-redirect", "/same"}).status, 0);
  }
  ASSERT_EQ(Run({"-cmd", "admin", "-col", "a", "-text", "Other", "-redirect", "/other"}).status, 0);
  CtlRun listed = Run({"-cmd", "list", "-kind", "admin"});
  ASSERT_EQ(listed.out, "a\tSame\t/same\na\tOther\t/other\nb\tSame\t/same\n");

  // By position: the third line, and only it.
  CtlRun by_index = Run({"-cmd", "remove", "-kind", "admin", "-index", "3"});
  EXPECT_EQ(by_index.status, 0) << by_index.out;
  EXPECT_EQ(Run({"-cmd", "list", "-kind", "admin"}).out, "a\tSame\t/same\na\tOther\t/other\n");

  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Refusal refusals[] = {
      {{"-index", "9"}, 4, "no item at -index 9: the list has 2\n"},
      {{"-col", "b", "-text", "Same"}, 4, "no admin item matches; -cmd list -kind admin shows them\n"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = {"-cmd", "remove", "-kind", "admin"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    CtlRun run = Run(args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.out, r.out);
  }
  for (const char* bad : {"0", "-1", "x", "2x"}) {
    CtlRun run = Run({"-cmd", "remove", "-kind", "admin", "-index", bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_THAT(run.err, HasSubstr("-index takes an item's position in the list"));
  }
  EXPECT_EQ(Run({"-cmd", "list", "-kind", "admin"}).out, "a\tSame\t/same\na\tOther\t/other\n");
}

TEST_F(CtlOwner, SeveralMatchesAreListedAndNoneIsRemoved) {
  // Rows written before duplicates were refused: two links named "Dup".
  Exec(
      server_.work().File("sqlite.db"),
      "INSERT INTO menu(link, text) VALUES ('/one', 'Dup'); INSERT INTO menu(link, text) VALUES ('/two', 'Dup');");
  CtlRun run = Run({"-cmd", "remove", "-kind", "menu", "-text", "Dup"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out,
            "2 items match; nothing was removed. Name one with -index:\n"
            "  -index 1\tDup\t/one\n"
            "  -index 2\tDup\t/two\n");
  EXPECT_EQ(Run({"-cmd", "list", "-kind", "menu"}).out, "Dup\t/one\nDup\t/two\n");
  // Named fully, one goes.
  EXPECT_EQ(Run({"-cmd", "remove", "-kind", "menu", "-text", "Dup", "-redirect", "/two"}).status, 0);
  EXPECT_EQ(Run({"-cmd", "list", "-kind", "menu"}).out, "Dup\t/one\n");
}

}  // namespace

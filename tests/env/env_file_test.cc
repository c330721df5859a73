/*
 * Fixes the grammar of env files and how they are loaded into the process environment. Two
 * parameterized suites feed text straight to ParseEnvText, one comparing the resulting names and
 * values, the other the exact error message. The LoadEnvFile tests then write real files to a
 * temporary directory and look at the environment afterwards. Together they show that parsing
 * comes first and setting second, so a file with an error changes nothing.
 */
#include "env/env_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns the assignments into plain pairs, which GoogleTest can compare and print. The check is an
// EXPECT because ASSERT macros work only in functions that return void.
Pairs parse(const std::string& text) {
  helpers::Result<std::vector<env::Assignment>> r = env::ParseEnvText(text);
  EXPECT_TRUE(r.ok()) << r.err.message();
  Pairs out;
  for (const env::Assignment& a : r.value) out.emplace_back(a.name, a.value);
  return out;
}

struct GrammarCase {
  // Only a label for failure output; the parser sees nothing but text.
  const char* rule;
  std::string text;
  Pairs want;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as GrammarCase. A failing case is then shown by its rule instead of as raw bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.rule; }

class EnvGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(EnvGrammar, AssignsTheseValues) {
  // The vectors are compared in order, so a case fixes the position of a name as well as its
  // value.
  EXPECT_EQ(parse(GetParam().text), GetParam().want) << GetParam().rule;
}

// Text is read from top to bottom and a reference sees only names assigned above it, so "B=[$A]"
// before "A=x" gives "[]". The longest name is taken: in "$A-${A}/$A_" the last reference is to
// A_, which is unknown, so the result is "x-x/". A repeated name keeps its first place but takes
// the last value: A=1, B=2, A=3 gives A=3, then B=2. Single quotes switch off references and
// escapes, which lets a value full of dollar signs through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, EnvGrammar,
    // clang-format off
    testing::Values(
        GrammarCase{"equals sign", "A=1", {{"A", "1"}}},
        GrammarCase{"colon", "A: 1\n", {{"A", "1"}}},
        GrammarCase{"blanks around the separator", "A = 1\n", {{"A", "1"}}},
        GrammarCase{"export prefix", "export A=1\nexport\tB : 2\n", {{"A", "1"}, {"B", "2"}}},
        GrammarCase{"a variable named export", "export=1\nexportX=2\n",
                    {{"export", "1"}, {"exportX", "2"}}},
        GrammarCase{"letters, digits, underscore, dot", "a.B_9=x\n9=y\n", {{"a.B_9", "x"}, {"9", "y"}}},
        GrammarCase{"comments and blank lines", "# top\n\n   \n  # indented\nA=1\n\n", {{"A", "1"}}},
        GrammarCase{"CR LF line ends", "A=1\r\nB='2'\r\nC=\"3\"\r\n",
                    {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        GrammarCase{"byte-order mark", "\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
        GrammarCase{"unquoted value trimmed", "A=   two words  \t\n", {{"A", "two words"}}},
        GrammarCase{"empty value", "A=\nB=   \n", {{"A", ""}, {"B", ""}}},
        GrammarCase{"trailing comment after a blank", "A=value # note\nB=x\t#y\n",
                    {{"A", "value"}, {"B", "x"}}},
        GrammarCase{"# without a blank before it stays", "A=val#ue\nB=#x\n",
                    {{"A", "val#ue"}, {"B", "#x"}}},
        GrammarCase{"only a comment after the separator", "A= # none\n", {{"A", ""}}},
        GrammarCase{"references to earlier names", "A=x\nB=$A-${A}/$A_\n", {{"A", "x"}, {"B", "x-x/"}}},
        GrammarCase{"unknown and later names give nothing", "B=[$A][$NOPE]\nA=x\n",
                    {{"B", "[][]"}, {"A", "x"}}},
        GrammarCase{"the process environment is not consulted", "P=[$PATH][${HOME}]\n",
                    {{"P", "[][]"}}},
        GrammarCase{"only upper-case names are references", "a=x\nB=$a ${a} $ ${} ${A\n",
                    {{"a", "x"}, {"B", "$a ${a} $ ${} ${A"}}},
        GrammarCase{"a reference takes the latest earlier value", "A=1\nA=2\nB=$A\n",
                    {{"A", "2"}, {"B", "2"}}},
        GrammarCase{"backslash-dollar keeps the reference", "A=x\nB=\\$A \\${A}\n",
                    {{"A", "x"}, {"B", "$A ${A}"}}},
        GrammarCase{"other backslashes stay in unquoted values", "A=c:\\new\\\\x\n",
                    {{"A", "c:\\new\\\\x"}}},
        GrammarCase{"single quotes are literal", "A=x\nB='  $A \\n \\$A # not a comment '\n",
                    {{"A", "x"}, {"B", "  $A \\n \\$A # not a comment "}}},
        GrammarCase{"a crypt hash in single quotes", "P='$6$salt$hash/.x'\n",
                    {{"P", "$6$salt$hash/.x"}}},
        GrammarCase{"double-quote escapes", "A=\"1\\n2\\r3\\t4\\\"5\\\\6\"\n",
                    {{"A", "1\n2\r3t4\"5\\6"}}},
        GrammarCase{"double quotes replace references", "A=x\nB=\"<$A ${A} \\$A>\"\n",
                    {{"A", "x"}, {"B", "<x x $A>"}}},
        GrammarCase{"text after the closing quote is ignored", "A=\"a # b\" # c\nB='x' y\n",
                    {{"A", "a # b"}, {"B", "x"}}},
        GrammarCase{"blanks before a quote", "A=   'x'\n", {{"A", "x"}}},
        GrammarCase{"quote inside an unquoted value", "A=it's \"ok\"\n", {{"A", "it's \"ok\""}}},
        GrammarCase{"a later line wins, first position kept", "A=1\nB=2\nA=3\n",
                    {{"A", "3"}, {"B", "2"}}}));
// clang-format on

struct ErrorCase {
  std::string text;
  std::string want;
};

// PrintToString escapes control characters, so a text with line breaks stays on one line in the
// test output.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class EnvGrammarErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(EnvGrammarErrors, RejectsTheFile) {
  helpers::Result<std::vector<env::Assignment>> r = env::ParseEnvText(GetParam().text);
  // Stops here if the text was accepted, since there would be no error message to compare.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.message(), GetParam().want);
}

// Blanks after a name are skipped in search of the separator, so "MY KEY=2" is reported at "K",
// not at the space. The quoted part is the offending line alone, without leading blanks or an
// export prefix: "export $X=1" is shown as "$X=1". A valid UTF-8 character is printed whole, while
// a stray byte such as 0xFF appears as an escape. In the last case the backslash escapes the
// quote, so the value is never closed.
INSTANTIATE_TEST_SUITE_P(
    Malformed, EnvGrammarErrors,
    // clang-format off
    testing::Values(
        ErrorCase{"A=1\nMY KEY=2\n", "unexpected character \"K\" in variable name near \"MY KEY=2\""},
        ErrorCase{"FOO-BAR=1", "unexpected character \"-\" in variable name near \"FOO-BAR=1\""},
        ErrorCase{"  =1\n", "unexpected character \"=\" in variable name near \"=1\""},
        ErrorCase{"export $X=1\n", "unexpected character \"$\" in variable name near \"$X=1\""},
        ErrorCase{"JUSTANAME  \r\n", "unexpected character \"\\n\" in variable name near \"JUSTANAME  \""},
        ErrorCase{"BAD\tNAME=\"x\"\n",
                  "unexpected character \"N\" in variable name near \"BAD\\tNAME=\\\"x\\\"\""},
        ErrorCase{"K\x01=1\n", "unexpected character \"\\x01\" in variable name near \"K\\x01=1\""},
        ErrorCase{"K\xC3\x96=1\n",
                  "unexpected character \"\xC3\x96\" in variable name near \"K\xC3\x96=1\""},
        ErrorCase{"K\xFF=1\n", "unexpected character \"\\xff\" in variable name near \"K\\xff=1\""},
        ErrorCase{"A=\"abc\nB=1\n", "unterminated quoted value \"abc"},
        ErrorCase{"A=  'abc  \r\n", "unterminated quoted value 'abc  "},
        ErrorCase{"A=\"abc\\\"\n", "unterminated quoted value \"abc\\\""}));
// clang-format on

class LoadEnvFileTest : public testing::Test {
 protected:
  // Returns the path because LoadEnvFile takes a file name, not text. A second call in the same
  // test writes to the same name.
  std::string Write(const std::string& text) {
    dir_.Write(".env", text);
    return dir_.File(".env");
  }
  testing_support::TempDir dir_;
  testing_support::ScopedEnv env_;
};

TEST_F(LoadEnvFileTest, SetsAbsentNamesAndNeverOverridesPresentOnes) {
  // Clears any value inherited from the shell that runs the tests, which would otherwise win over
  // the file.
  env_.Unset("BRISEL_T_NEW");
  env_.Set("BRISEL_T_SET", "from process");
  // A variable that is set but empty still counts as present, so the file must not fill it in.
  env_.Set("BRISEL_T_EMPTY", "");
  const std::string path =
      Write("BRISEL_T_NEW=from file\nBRISEL_T_SET=from file\nBRISEL_T_EMPTY=from file\n");

  ASSERT_TRUE(env::LoadEnvFile(path).ok());

  EXPECT_EQ(env_.Get("BRISEL_T_NEW"), "from file");
  EXPECT_EQ(env_.Get("BRISEL_T_SET"), "from process");
  EXPECT_EQ(env_.Get("BRISEL_T_EMPTY"), "");
}

TEST_F(LoadEnvFileTest, AMalformedLineSetsNothing) {
  env_.Unset("BRISEL_T_FIRST");
  // The first line is valid on its own. If the loader set variables while reading, it would
  // already be in the environment when the second line fails.
  const std::string path = Write("BRISEL_T_FIRST=1\nnot an assignment\n");

  helpers::Error e = env::LoadEnvFile(path);

  // "not" is read as the name, and the "a" after the blank stands where a separator was due.
  EXPECT_EQ(e.message(), "unexpected character \"a\" in variable name near \"not an assignment\"");
  EXPECT_EQ(env_.Get("BRISEL_T_FIRST"), std::nullopt);
}

TEST_F(LoadEnvFileTest, UnreadableFilesGiveTheSystemText) {
  const std::string missing = dir_.File("nothing-here.env");
  EXPECT_EQ(env::LoadEnvFile(missing).message(), "open " + missing + ": no such file or directory");
  // A directory can be opened but not read, so the message starts with "read" where the missing
  // file gives "open".
  EXPECT_EQ(env::LoadEnvFile(dir_.path()).message(), "read " + dir_.path() + ": is a directory");
}

}  // namespace

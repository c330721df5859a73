/*
 * Checks that a template registered from a file follows that file: each render must reflect its
 * current text, fail while it is missing or broken, and recover once it is repaired. The fixture
 * writes page.html and leaves the registration to each test. The last two tests render from
 * several threads, first with a steady file and then while a writer keeps replacing it.
 */
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "webpages/renderer.h"

namespace webpages {
namespace {

Value Data() { return Value::Object({{"Name", Value::Text("<world>")}}); }

// Builds a text of two blocks, page and the tail it includes. With Data(), Page("Hello") renders
// as "Hello &lt;world&gt;!", the name being escaped.
std::string Page(const std::string& greeting) {
  return "{{!block page}}" + greeting + " {{Name}}{{>tail}}{{!end}}{{!block tail}}!{{!end}}";
}

class RendererReloadTest : public testing::Test {
 protected:
  // path_ is computed from dir_, so dir_ has to stay declared before it.
  RendererReloadTest() : path_(dir_.File("page.html")) { dir_.Write("page.html", Page("Hello")); }

  std::string RenderPage() const {
    auto html = renderer_.Render("page", Data());
    return html.ok() ? html.value : "ERROR: " + html.err.message();
  }

  testing_support::TempDir dir_;
  std::string path_;
  Renderer renderer_;
};

TEST_F(RendererReloadTest, AChangedFileTextShowsAtTheNextRender) {
  ASSERT_TRUE(renderer_.RegisterFile("page", path_).ok());
  EXPECT_EQ(RenderPage(), "Hello &lt;world&gt;!");

  // Same length, same second: only the text tells the versions apart.
  auto mtime = std::filesystem::last_write_time(path_);
  dir_.Write("page.html", Page("Howdy"));
  // Puts the old time back after the write. As "Hello" and "Howdy" are equally long, neither size
  // nor time reveals the change.
  std::filesystem::last_write_time(path_, mtime);
  EXPECT_EQ(RenderPage(), "Howdy &lt;world&gt;!");
  EXPECT_EQ(RenderPage(), "Howdy &lt;world&gt;!");
}

// The file is registered once, so a failed render must leave the registration intact for the
// repaired file to work again. The three failures are a missing file, a block that doesn't parse
// and a text without the block named page.
TEST_F(RendererReloadTest, ADeletedOrBrokenFileFailsTheRenderUntilRepaired) {
  ASSERT_TRUE(renderer_.RegisterFile("page", path_).ok());

  std::filesystem::remove(path_);
  EXPECT_EQ(RenderPage(), "ERROR: template page: open " + path_ + ": no such file or directory");

  dir_.Write("page.html", "{{!block page}}{{#unclosed}}{{!end}}");
  EXPECT_EQ(RenderPage(), "ERROR: template page: block 'page' does not parse");

  dir_.Write("page.html", "{{!block other}}x{{!end}}");
  EXPECT_EQ(RenderPage(), "ERROR: template page: the text defines no block 'page'");

  dir_.Write("page.html", Page("Back"));
  EXPECT_EQ(RenderPage(), "Back &lt;world&gt;!");
}

TEST_F(RendererReloadTest, ConcurrentRendersAgree) {
  ASSERT_TRUE(renderer_.RegisterFile("page", path_).ok());
  ASSERT_TRUE(
      renderer_.RegisterText("page_text", "{{!block page_text}}{{>page}}{{!end}}" + Page("Text")).ok());

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // One set per thread, sized before the threads start, so the inserts need no lock.
  std::vector<std::set<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        seen[t].insert(RenderPage());
        auto text = renderer_.Render("page_text", Data());
        seen[t].insert(text.ok() ? text.value : "ERROR: " + text.err.message());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s, (std::set<std::string>{"Hello &lt;world&gt;!", "Text &lt;world&gt;!"}));
  }
}

TEST_F(RendererReloadTest, RendersDuringRewritesSeeOneWholeVersion) {
  ASSERT_TRUE(renderer_.RegisterFile("page", path_).ok());
  const std::string other = dir_.File("other.html");
  dir_.Write("other.html", Page("Bye"));
  const std::string hello = dir_.File("hello.html");
  dir_.Write("hello.html", Page("Hello"));

  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {  // rename: readers see a whole file, never a torn one
      // Even rounds install "Bye" and odd rounds "Hello". The copy goes to a temporary name in the
      // same directory, so the rename stays within one file system and replaces the page in one
      // step.
      std::filesystem::copy_file(i % 2 ? hello : other, path_ + ".tmp",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(path_ + ".tmp", path_);
    }
    done = true;
  });
  constexpr int kReaders = 7;
  std::vector<std::set<std::string>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      while (!done) seen[t].insert(RenderPage());
    });
  }
  writer.join();
  for (auto& th : readers) th.join();
  const std::set<std::string> versions{"Hello &lt;world&gt;!", "Bye &lt;world&gt;!"};
  for (const auto& s : seen) {
    // Checks membership instead of equality, since timing decides whether a reader sees both
    // versions. A torn text or an "ERROR: " result is in neither and fails.
    for (const std::string& out : s) EXPECT_TRUE(versions.contains(out)) << out;
  }
}

}  // namespace
}  // namespace webpages

/*
 * Checks the files compiled into the binary: their number and names, their bytes and hashes, and
 * the errors for names that are not files. One test goes through kEmbeddedTree directly and
 * compares it with what the source serves, and another compares the library files with the copies
 * under node_modules on disk. That second test needs the source directory at run time, which
 * sourceDir finds.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "helpers/base/content_hash.h"
#include "webpages/content_source.h"
#include "webpages/embedded_tree.h"

namespace webpages {
namespace {

// BRISEL_SOURCE_DIR wins when set and not empty. Otherwise three parent steps lead from this file
// to the root: /src/tests/webpages/embedded_source_test.cc gives /src. Moving this file to another
// depth changes that count, and a relative __FILE__ makes the result depend on the working
// directory.
std::string sourceDir() {
  if (const char* dir = std::getenv("BRISEL_SOURCE_DIR"); dir && *dir) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// A file that can't be opened reads as "", which the library test rejects before it compares
// anything.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EmbeddedSource, HoldsTheThirtyTwoFilesUnderHtmlAndCdn) {
  // Adding or removing an embedded file means changing this number. The assertion stops the test
  // before the loop.
  ASSERT_EQ(kEmbeddedTreeSize, 32u);  // 8 library files, 4 of our own in cdn, 20 in html
  auto source = NewEmbeddedSource();
  for (std::size_t i = 0; i < kEmbeddedTreeSize; ++i) {
    std::string_view name = kEmbeddedTree[i].name;
    EXPECT_TRUE(name.starts_with("html/") || name.starts_with("cdn/")) << name;
    auto file = source->Open(name);
    ASSERT_TRUE(file.ok()) << file.err.message();
    auto body = file.value->ReadAll();
    ASSERT_TRUE(body.ok()) << body.err.message();
    // Compares addresses, not text: the body must point into the embedded data itself, and so it
    // has no owner either.
    EXPECT_EQ(body.value.view().data(), kEmbeddedTree[i].begin) << "copied instead of viewed: " << name;
    EXPECT_EQ(body.value.size(), static_cast<std::size_t>(kEmbeddedTree[i].end - kEmbeddedTree[i].begin));
    EXPECT_EQ(body.value.owned(), nullptr);
    // The hash made at build time is the content's.
    ASSERT_TRUE(file.value->Sha256().has_value()) << name;
    EXPECT_EQ(*file.value->Sha256(), helpers::ContentHash(body.value, 64)) << name;
  }
}

TEST(EmbeddedSource, LibraryFilesAreTheNodeModulesBytes) {
  const std::string nm = sourceDir() + "/node_modules/";
  const std::pair<const char*, const char*> libraries[] = {
      {"cdn/bootstrap.bundle.min.js", "bootstrap/dist/js/bootstrap.bundle.min.js"},
      {"cdn/bootstrap.bundle.min.js.map", "bootstrap/dist/js/bootstrap.bundle.min.js.map"},
      {"cdn/bootstrap.min.css", "bootstrap/dist/css/bootstrap.min.css"},
      {"cdn/bootstrap.min.css.map", "bootstrap/dist/css/bootstrap.min.css.map"},
      {"cdn/htmx.min.js", "htmx.org/dist/htmx.min.js"},
      {"cdn/json-enc.js", "htmx.org/dist/ext/json-enc.js"},
      {"cdn/mdb.min.css", "mdb-ui-kit/css/mdb.min.css"},
      {"cdn/mdb.min.css.map", "mdb-ui-kit/css/mdb.min.css.map"},
  };
  auto source = NewEmbeddedSource();
  for (const auto& [name, published] : libraries) {
    const std::string expected = readFileBytes(nm + published);
    ASSERT_FALSE(expected.empty()) << "missing " << nm + published;
    auto file = source->Open(name);
    ASSERT_TRUE(file.ok()) << file.err.message();
    auto body = file.value->ReadAll();
    ASSERT_TRUE(body.ok());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both files in full.
    EXPECT_TRUE(body.value.view() == expected) << name << " differs from " << published;
  }
}

// Names are matched as written, without cleaning. "html/../cdn/custom.css" would lead to an
// existing file once cleaned, yet it is not found, and neither are a doubled slash, a trailing
// slash or another letter case. The message repeats the name just as it was given.
TEST(EmbeddedSource, UnknownOrUncleanNamesAreNotFound) {
  const char* names[] = {"/cdn/custom.css",
                         "cdn/missing.css",
                         "",
                         "cdn/",
                         "cdn//custom.css",
                         "./cdn/custom.css",
                         "cdn/./custom.css",
                         "html/../cdn/custom.css",
                         "..",
                         "CDN/custom.css",
                         "cdn/custom.css/"};
  auto source = NewEmbeddedSource();
  for (const char* name : names) {
    auto file = source->Open(name);
    ASSERT_FALSE(file.ok()) << name;
    EXPECT_EQ(file.err.kind(), helpers::Error::Kind::kNotExists) << name;
    EXPECT_EQ(file.err.message(), "open " + std::string(name) + ": file does not exist");
  }
}

TEST(EmbeddedSource, DirectoriesOpenButDoNotRead) {
  auto source = NewEmbeddedSource();
  // "." names the root of the tree and opens like the other directories, while ".." in the test
  // above does not.
  for (const char* dir : {"cdn", "html", "."}) {
    auto file = source->Open(dir);
    ASSERT_TRUE(file.ok()) << dir << ": " << file.err.message();
    auto body = file.value->ReadAll();
    ASSERT_FALSE(body.ok()) << dir;
    EXPECT_EQ(body.err.message(), "read " + std::string(dir) + ": is a directory");
  }
}

}  // namespace
}  // namespace webpages

// md_bench: our MdToHTML against md4c-html's md_html on the same 20 KB post,
// and on a document of 20,000 identical headings, where every heading after
// the first needs a numbered id.
//
// Both convert the same text to an HTML string; md_html runs with the
// parser flags that MdToHTML builds on, so the difference is our renderer
// (heading ids, typography, fractions, definition lists, link targets).
#include <benchmark/benchmark.h>
#include <md4c-html.h>
#include <md4c.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/markdown/markdown.h"

namespace {

const std::string& post() {
  static const std::string text = [] {
    std::ifstream in(BENCH_POST_PATH, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "md_bench: cannot read %s\n", BENCH_POST_PATH);
      std::exit(1);
    }
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }();
  return text;
}

// 20,000 headings of the same text.
const std::string& headings() {
  static const std::string text = [] {
    std::string all;
    for (int i = 0; i < 20000; ++i) all += "## Chapter\n\n";
    return all;
  }();
  return text;
}

constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS |
                                  MD_FLAG_PERMISSIVEWWWAUTOLINKS | MD_FLAG_LATEXMATHSPANS;

void appendTo(const MD_CHAR* text, MD_SIZE size, void* out) {
  static_cast<std::string*>(out)->append(text, size);
}

template <const std::string& (*Source)()>
void BM_MdToHTML(benchmark::State& state) {
  const std::string& md = Source();
  std::size_t out = 0;
  for (auto _ : state) {
    std::string html = helpers::MdToHTML(md);
    benchmark::DoNotOptimize(html.data());
    out = html.size();
  }
  state.counters["html_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * md.size());
}

template <const std::string& (*Source)()>
void BM_md4c_html(benchmark::State& state) {
  const std::string& md = Source();
  std::size_t out = 0;
  for (auto _ : state) {
    std::string html;
    md_html(md.data(), static_cast<MD_SIZE>(md.size()), appendTo, &html, kParserFlags, 0);
    benchmark::DoNotOptimize(html.data());
    out = html.size();
  }
  state.counters["html_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * md.size());
}

BENCHMARK(BM_MdToHTML<post>)->Name("BM_MdToHTML")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_md4c_html<post>)->Name("BM_md4c_html")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdToHTML<headings>)->Name("BM_MdToHTML_20000_headings")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_md4c_html<headings>)->Name("BM_md4c_html_20000_headings")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Growth of the conversion time on pathological input: every case is run at
// size n and 2n (best of three runs each) and the ratio of the two times is
// printed. Work linear in input plus output gives a ratio near 2; a ratio
// near 4 means quadratic work.
//
//   pathological [--check] [--only NAME] [--scale X]
//
// --check exits with status 1 when a ratio exceeds 3. --scale multiplies
// every size (default 1). Build it against the core library, for example:
//   c++ -std=c++20 -O2 -Icore/src bench/pathological.cc build/cmake/core/libbrivel_core.a -o pathological
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel.h"

namespace {

using brivel::ConvertOptions;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

size_t convert(const std::string& html, const ConvertOptions& options) {
  return brivel::convert_document(html, options).markdown.size();
}

size_t stream(const std::string& html, const ConvertOptions& options, size_t chunk) {
  auto s = brivel::create_stream(options);
  size_t bytes = 0;
  for (size_t pos = 0; pos < html.size(); pos += chunk) {
    bytes += brivel::feed_chunk(*s, std::string_view(html).substr(pos, chunk)).size();
  }
  return bytes + brivel::finish_stream(*s).size();
}

struct Case {
  const char* name;
  size_t n;                                      // base size (repetitions or bytes)
  std::function<std::string(size_t)> make;       // the input for size n
  std::function<size_t(const std::string&)> run; // converts; returns output bytes
};

ConvertOptions plain() { return {}; }

ConvertOptions with_fragments() {
  ConvertOptions o;
  o.clean.emplace();
  o.clean->fragments = true;
  return o;
}

ConvertOptions with_wrap() {
  ConvertOptions o;
  o.wrapWidth = 80;
  return o;
}

ConvertOptions with_filter(std::vector<std::string> exclude) {
  ConvertOptions o;
  o.plugins.emplace();
  o.plugins->filter.emplace();
  o.plugins->filter->exclude = std::move(exclude);
  return o;
}

std::function<size_t(const std::string&)> one_shot(ConvertOptions o) {
  return [o](const std::string& html) { return convert(html, o); };
}

std::function<size_t(const std::string&)> streamed(size_t chunk) {
  return [chunk](const std::string& html) { return stream(html, plain(), chunk); };
}

// An unfinished construct after a paragraph: opening, then filler to n bytes.
std::function<std::string(size_t)> unfinished(std::string opening, std::string filler) {
  return [opening, filler](size_t n) { return "<p>before</p>" + opening + repeat(filler, n / filler.size()); };
}

std::vector<Case> cases() {
  constexpr size_t kChunk = 64 * 1024;
  constexpr size_t kMb = 1u << 20;
  return {
      {"nested-mixed", 250000, [](size_t n) { return repeat("<div>a<my-el>b<span>c<x-y>d", n); }, one_shot(plain())},
      {"nested-inline", 500000, [](size_t n) { return repeat("<x-q>t<span>", n); }, one_shot(plain())},
      {"attributes", 100000,
       [](size_t n) {
         std::string tag = "<div";
         for (size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
         return tag + ">text</div>";
       },
       one_shot(with_filter({"[a1]"}))},
      {"attribute-value", 50 * kMb, [](size_t n) { return "<a href=\"" + std::string(n, 'u') + "\">l</a>"; },
       one_shot(plain())},
      {"attribute-value-stream", 50 * kMb, [](size_t n) { return "<a href=\"" + std::string(n, 'u') + "\">l</a>"; },
       streamed(kChunk)},
      {"comment-stream", 50 * kMb, unfinished("<!--", "- <b> -- !"), streamed(kChunk)},
      {"script-stream", 50 * kMb, unfinished("<script>", "var a = \"x\"; // </b\n"), streamed(kChunk)},
      {"cdata-stream", 50 * kMb, unfinished("<![CDATA[", "]] ]>x"), streamed(kChunk)},
      {"declaration-stream", 50 * kMb, unfinished("<!doctype ", "html "), streamed(kChunk)},
      {"open-quote-stream", 50 * kMb, unfinished("<div title='", "x=\"y\" /"), streamed(kChunk)},
      {"tag-name-stream", 50 * kMb, unfinished("<x", "abcdefgh"), streamed(kChunk)},
      {"end-tag-stream", 50 * kMb, unfinished("</p ", "x=y "), streamed(kChunk)},
      {"raw-end-tag-name-stream", 50 * kMb, unfinished("<script></scr", "ipt"), streamed(kChunk)},
      {"raw-end-tag-stream", 50 * kMb, unfinished("<script></script ", "x=y "), streamed(kChunk)},
      {"nested-lists", 5000, [](size_t n) { return repeat("<ul><li>x", n); }, one_shot(plain())},
      {"table-cells", 100000, [](size_t n) { return "<table><tr>" + repeat("<td>c</td>", n) + "</tr></table>"; },
       one_shot(plain())},
      {"links", 1000000, [](size_t n) { return repeat("<a href=/p>w</a> ", n); }, one_shot(plain())},
      {"fragment-links", 100000,
       [](size_t n) {
         std::string html;
         for (size_t i = 0; i < n; ++i) {
           const std::string k = std::to_string(i);
           html += "<h2>Sec " + k + "</h2><p><a href=#sec-" + k + ">go</a></p>";
         }
         return html;
       },
       one_shot(with_fragments())},
      {"ampersands", 10000000, [](size_t n) { return std::string(n, '&'); }, one_shot(plain())},
      {"wrap-inline-runs", 1000000, [](size_t n) { return "<p>" + repeat("<span>x</span>", n) + "</p>"; },
       one_shot(with_wrap())},
      // Searches of the implied-close rules that pass many open frames and
      // end without popping anything, once per repeated element.
      {"link-search", 20000,
       [](size_t n) { return "<a><div>" + repeat("<span>", n) + repeat("<a></a>", n); }, one_shot(plain())},
      {"paragraph-search", 20000,
       [](size_t n) { return "<p><button>" + repeat("<span>", n) + repeat("<div></div>", n); }, one_shot(plain())},
      {"item-search", 20000,
       [](size_t n) { return "<li><table>" + repeat("<x-y>", n) + repeat("<li></li>", n); }, one_shot(plain())},
      // Text runs under a deep stack of inline elements, each in a new
      // element on top: marking the run walks the frames below.
      {"text-under-deep-stack", 20000,
       [](size_t n) { return "<div>" + repeat("<span>", n) + repeat("<a href=/y>z</a>", n); }, one_shot(plain())},
      // Exclusion tests every open ancestor at every open.
      {"filter-deep", 20000, [](size_t n) { return repeat("<div>", n) + repeat("<p>x</p>", n); },
       one_shot(with_filter({".ad", "#nav"}))},
  };
}

double seconds_for(const Case& c, const std::string& input, size_t& out_bytes) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    out_bytes = c.run(input);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  const char* only = nullptr;
  double scale = 1.0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--check")) {
      check = true;
    } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--check] [--only NAME] [--scale X]\n", argv[0]);
      return 2;
    }
  }
  bool slow = false;
  std::printf("%-24s %12s %10s %10s %7s\n", "case", "input (n)", "t(n) s", "t(2n) s", "ratio");
  for (const Case& c : cases()) {
    if (only && std::strcmp(only, c.name) != 0) continue;
    const size_t n = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(c.n) * scale));
    const std::string small = c.make(n);
    const std::string large = c.make(2 * n);
    size_t out_small = 0, out_large = 0;
    const double t1 = seconds_for(c, small, out_small);
    const double t2 = seconds_for(c, large, out_large);
    const double ratio = t2 / std::max(t1, 1e-6);
    std::printf("%-24s %12zu %10.4f %10.4f %7.2f%s\n", c.name, small.size(), t1, t2, ratio, ratio > 3 ? "  <-- superlinear" : "");
    std::fflush(stdout);
    if (ratio > 3) slow = true;
  }
  return check && slow ? 1 : 0;
}

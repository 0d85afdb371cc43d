// Helpers shared by the fuzz targets: reading option choices from the
// first bytes of an input, UTF-8 checks, and a failure report that aborts
// (so libFuzzer and the replay binaries both stop on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "brivel.h"

namespace brivel::fuzz {

// Prints what went wrong, with the offending strings escaped, and aborts.
[[noreturn]] inline void fail(const char* what, std::string_view a = {}, std::string_view b = {}) {
  const auto dump = [](const char* label, std::string_view text) {
    if (text.empty()) return;
    std::fprintf(stderr, "%s (%zu bytes): \"", label, text.size());
    const size_t shown = text.size() < 4096 ? text.size() : 4096;
    for (size_t i = 0; i < shown; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c == '"') {
        std::fprintf(stderr, "\\%c", c);
      } else if (c >= 0x20 && c < 0x7F) {
        std::fputc(c, stderr);
      } else if (c == '\n') {
        std::fputs("\\n", stderr);
      } else {
        std::fprintf(stderr, "\\x%02X", c);
      }
    }
    std::fputs(shown < text.size() ? "\"...\n" : "\"\n", stderr);
  };
  std::fprintf(stderr, "brivel fuzz check failed: %s\n", what);
  dump("first", a);
  dump("second", b);
  std::abort();
}

// Length of the well-formed UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are not one.
inline size_t utf8_sequence_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

inline bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_sequence_at(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The text with every byte that does not belong to a well-formed sequence
// replaced by '?': the JavaScript entry points only ever hand the core
// valid UTF-8, and some checks hold only for such input.
inline std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_sequence_at(text, i);
    if (len == 0) {
      out.push_back('?');
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Consumes bytes from the front of the input; reads past the end give 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  // Up to `n` bytes as text.
  std::string_view text(size_t n) {
    const size_t take = n < remaining() ? n : remaining();
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return out;
  }
  std::string_view rest() { return text(remaining()); }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Selectors the option bytes pick from (bit i of a list byte picks entry i).
inline constexpr std::string_view kSelectorPalette[8] = {
    "p", ".ad", "#main", "div.note > p", "[hidden]", "a[href^=http]", "[class~=x]", "my-note a, ul li",
};

inline constexpr std::string_view kOrigins[8] = {
    "", "https://example.com/dir/page.html?x=1#top", "http://a", "not a url",
    "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xC3\xA4/", "//cdn.example.com/", "file:///tmp/", "https://h/?utm_source=x",
};

inline TagOverride make_override(std::string name) {
  TagOverride o;
  o.name = std::move(name);
  return o;
}

inline TagOverride alias_override(std::string name, TagId tag) {
  TagOverride o = make_override(std::move(name));
  o.aliasKnown = true;
  o.aliasTag = tag;
  return o;
}

// The overrides a bit mask picks from: plain tags with new markup, spacing
// and inline flags, and custom names aliased to tags with special rules
// (void, raw text, pre, links, tables, lists, headings).
inline std::vector<TagOverride> pick_overrides(uint16_t mask) {
  std::vector<TagOverride> out;
  const auto want = [&](int bit) { return (mask >> bit) & 1; };
  if (want(0)) {
    TagOverride o = make_override("strong");
    o.enter = "__";
    o.exit = "__";
    out.push_back(o);
  }
  if (want(1)) out.push_back(alias_override("my-note", kBlockquote));
  if (want(2)) out.push_back(alias_override("x-img", kImg));
  if (want(3)) {
    TagOverride o = make_override("p");
    o.spacingSet = true;
    o.spacing[0] = 1;
    o.spacing[1] = 0;
    o.isInline = true;
    out.push_back(o);
  }
  if (want(4)) {
    TagOverride o = make_override("span");
    o.isInline = false;
    o.spacingSet = true;
    o.spacing[0] = 2;
    o.spacing[1] = 3;
    o.enter = "\n<";
    o.exit = ">\n";
    out.push_back(o);
  }
  if (want(5)) out.push_back(alias_override("x-pre", kPre));
  if (want(6)) out.push_back(alias_override("x-a", kA));
  if (want(7)) out.push_back(alias_override("x-script", kScript));
  if (want(8)) out.push_back(alias_override("x-td", kTd));
  if (want(9)) out.push_back(alias_override("x-li", kLi));
  if (want(10)) out.push_back(alias_override("x-h2", kH2));
  if (want(11)) {
    TagOverride o = alias_override("x-table", kTable);
    o.enter = "";
    out.push_back(o);
  }
  if (want(12)) out.push_back(make_override("x-plain"));  // no alias: stays unknown
  if (want(13)) {
    TagOverride o = make_override("li");
    o.exit = "\xC2\xA0";  // a non-ASCII space as closing markup
    out.push_back(o);
  }
  return out;
}

// What a "#cdata-section" override aliases, by choice byte.
inline TagOverride cdata_override(uint8_t choice) {
  static constexpr int kAliases[8] = {-1, kBr, kP, kPre, kScript, kA, kTd, kLi};
  const int alias = kAliases[choice & 7];
  TagOverride o = alias < 0 ? make_override("#cdata-section") : alias_override("#cdata-section", static_cast<TagId>(alias));
  if (choice & 8) o.enter = "<<";
  if (choice & 16) o.exit = ">>";
  return o;
}

inline std::vector<std::string> pick_selectors(uint8_t mask) {
  std::vector<std::string> out;
  for (int i = 0; i < 8; ++i) {
    if ((mask >> i) & 1) out.emplace_back(kSelectorPalette[i]);
  }
  return out;
}

// Conversion options drawn from the first 12 bytes of a fuzz input (and,
// for a free-form selector, up to 15 bytes after them). Layout:
//   0      plugins present, filter, extraction, front matter, isolateMain,
//          tailwind, tag overrides, processChildren given (bits 0-7)
//   1-3    include, exclude, extraction selectors (palette masks)
//   4      clean present, urls, fragments, emptyLinks, blankLines,
//          redundantLinks, selfLinkHeadings, emptyImages (bits 0-7)
//   5      emptyLinkText, cleanUrls, origin (bits 2-4), processChildren
//          value, front matter variant (bits 6-7)
//   6      wrap width (0: none)
//   7-8    tag override mask
//   9      "#cdata-section" override: present (bit 7), choice (bits 0-4)
//   10     free selector: length (bits 0-3), list (bits 4-5: include,
//          exclude, extraction, none)
//   11     include list present even when empty (bit 0), exclude (bit 1),
//          main-content choice (bit 2), limits: Markdown (bits 3-5),
//          extraction (bit 6), front matter (bit 7); 0 keeps the default
inline ConvertOptions read_convert_options(ByteReader& in) {
  const uint8_t plugins = in.byte();
  const uint8_t include_mask = in.byte();
  const uint8_t exclude_mask = in.byte();
  const uint8_t extraction_mask = in.byte();
  const uint8_t clean = in.byte();
  const uint8_t misc = in.byte();
  const uint8_t wrap = in.byte();
  const uint16_t override_mask = in.u16();
  const uint8_t cdata = in.byte();
  const uint8_t free_selector = in.byte();
  const uint8_t lists = in.byte();
  const std::string_view free_text = in.text(free_selector & 15);

  ConvertOptions o;
  // Small limits, so that the paths that stop a conversion are reached.
  if (const unsigned k = (lists >> 3) & 7; k != 0) o.limits.markdown = size_t{16} << (2 * k);
  if (lists & 64) o.limits.extracted = 4096;
  if (lists & 128) o.limits.frontmatter = 64;
  if (wrap) o.wrapWidth = wrap;
  if (misc & 2) o.cleanUrls = true;
  if (const uint8_t origin = (misc >> 2) & 7; origin != 0) o.origin = std::string(kOrigins[origin]);
  if (clean & 1) {
    CleanOptions c;
    c.urls = clean & 2;
    c.fragments = clean & 4;
    c.emptyLinks = clean & 8;
    c.blankLines = clean & 16;
    c.redundantLinks = clean & 32;
    c.selfLinkHeadings = clean & 64;
    c.emptyImages = clean & 128;
    c.emptyLinkText = misc & 1;
    o.clean = c;
  }
  if (!(plugins & 1)) return o;

  PluginOptions p;
  std::vector<std::string> include = pick_selectors(include_mask);
  std::vector<std::string> exclude = pick_selectors(exclude_mask);
  std::vector<std::string> extraction = pick_selectors(extraction_mask);
  if (!free_text.empty()) {
    switch ((free_selector >> 4) & 3) {
      case 0: include.emplace_back(free_text); break;
      case 1: exclude.emplace_back(free_text); break;
      case 2: extraction.emplace_back(free_text); break;
      default: break;
    }
  }
  if (plugins & 2) {
    FilterOptions f;
    if (!include.empty() || (lists & 1)) f.include = include;
    if (!exclude.empty() || (lists & 2)) f.exclude = exclude;
    if (plugins & 128) f.processChildren = (misc & 32) != 0;
    p.filter = f;
  }
  if (plugins & 4) p.extraction = extraction;
  if (plugins & 8) {
    FrontmatterOptions fm;
    switch (misc >> 6) {
      case 1: fm.metaFields = std::vector<std::string>{"description", "og:title", "author"}; break;
      case 2:
        fm.additionalFields = std::vector<std::pair<std::string, std::string>>{
            {"title", "T"}, {"author", "A: \"b\"\n#c"}, {"description", "D"}, {"", ""}};
        break;
      case 3:
        fm.metaFields = std::vector<std::string>{"keywords", ""};
        fm.additionalFields = std::vector<std::pair<std::string, std::string>>{{"x", "'y'"}};
        break;
      default: break;
    }
    p.frontmatter = fm;
  }
  p.isolateMain = plugins & 16;
  p.mainContent = lists & 4;
  p.tailwind = plugins & 32;
  if (plugins & 64) {
    std::vector<TagOverride> overrides = pick_overrides(override_mask);
    if (cdata & 128) overrides.push_back(cdata_override(cdata));
    p.tagOverrides = std::move(overrides);
  }
  o.plugins = std::move(p);
  return o;
}

}  // namespace brivel::fuzz

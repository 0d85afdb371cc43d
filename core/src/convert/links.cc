#include "links.h"

#include <algorithm>
#include <unordered_set>

#include "../text.h"
#include "../url.h"
#include "output.h"

namespace brivel {

namespace {

bool any_heading_open(const ConversionState& s) {
  for (TagId t = kH1; t <= kH6; ++t) {
    if (s.elements.count(t) != 0) return true;
  }
  return false;
}

// Schemes that Markdown turns into an autolink "<url>".
bool autolink_scheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("ftp://") ||
         url.starts_with("mailto:");
}

bool autolink_safe(std::string_view url) { return url.find_first_of("\t\n\r <>") == std::string_view::npos; }

// The position of the link's own "[", or SIZE_MAX when it wrote none (or
// the byte is no longer there).
size_t own_bracket(const ConversionState& s, const ElementFrame& f) {
  if (!f.wroteLinkBracket || f.outputMark <= s.render.outputDropped) return SIZE_MAX;
  const size_t pos = output_position(s, f.outputMark) - 1;
  if (pos >= s.render.output.size() || s.render.output[pos] != '[') return SIZE_MAX;
  return pos;
}

// After a link closed: while links stay open that wrote their own "[" (links
// nest when a block element stands between them), the outermost one's "["
// is where a stream holds its output back, since its close may still cut
// back or unwrap everything from there.
void restore_link_start(ConversionState& s, const ElementFrame& closed) {
  if (!closed.wroteLinkBracket) return;
  s.render.linkBracketOpen = false;
  if (s.render.openBracketLinks > 0) --s.render.openBracketLinks;
  if (s.render.openBracketLinks == 0) return;
  for (size_t i = 0; i < s.elements.elementStack.size(); ++i) {
    const ElementFrame& f = s.elements.elementStack[i];
    if (f.known && f.tagId == kA && f.wroteLinkBracket && f.outputMark > s.render.outputDropped) {
      s.render.linkStart = std::min(output_position(s, f.outputMark) - 1, s.render.output.size());
      s.render.linkBracketOpen = true;
      s.render.linkFrame = i;
      return;
    }
  }
}

inline void record_fragment_link(ConversionState& s, const std::string_view* href, size_t bracket, size_t end) {
  if (!(s.switches.cleanFlags & kCleanFragments) || bracket == SIZE_MAX || !href) [[likely]] return;
  if (href->size() > 1 && (*href)[0] == '#') s.render.fragmentLinks.emplace_back(bracket, end);
}

// The URL as written into the Markdown. Without an origin only a
// protocol-relative URL or one with tracking parameters to clean changes,
// so the others are used as they stand and nothing is allocated for them.
std::string_view output_url(const ConversionState& s, std::string_view url, std::string& holder) {
  if (!s.switches.options->origin && !url.starts_with("//") && !(s.switches.cleanUrls && has_tracking_query(url)))
    return url;
  holder = resolve_url(url, s.switches.options->origin, s.switches.cleanUrls);
  return holder;
}

// Removes the link's "[" and leaves its text in place.
void unwrap_link(ConversionState& s, size_t bracket, bool inline_flag) {
  erase_output_byte(s, bracket);
  s.render.lastWriteLength = s.render.output.size() - bracket;
  s.render.lastMarkupInline = inline_flag;
}

// Finds the next occurrence of a needle at or after a position that only
// moves forward, remembering the last answer: repeated searches over the
// same text cost one pass.
struct ForwardFinder {
  std::string_view needle;
  size_t from = std::string_view::npos;
  size_t found = std::string_view::npos;

  size_t find(std::string_view text, size_t pos) {
    if (from != std::string_view::npos && from <= pos && (found == std::string_view::npos || found >= pos)) {
      return found;
    }
    from = pos;
    found = text.find(needle, pos);
    return found;
  }
};

}  // namespace

namespace {

// linkAttributes: the values of a part.
constexpr unsigned kLinkAttributeUnknown = 0;
constexpr unsigned kLinkAttributeAbsent = 15;
constexpr size_t kLinkAttributesNoted = 14;  // indexes past this are not noted

const std::string_view* noted_attribute(const ElementFrame& f, unsigned noted, std::string_view name) {
  if (noted == kLinkAttributeUnknown) return find_attribute(f.attributes, name);
  if (noted == kLinkAttributeAbsent) return nullptr;
  return &f.attributes[noted - 1].second;
}

}  // namespace

void note_link_attributes(ElementFrame& f) {
  const AttributeList& list = f.attributes;
  const size_t n = std::min(list.size(), kLinkAttributesNoted);
  unsigned href = kLinkAttributeAbsent;
  unsigned title = kLinkAttributeAbsent;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view key = list[i].first;
    if (key.size() == 4 && href == kLinkAttributeAbsent && same_bytes(key.data(), "href", 4)) {
      href = static_cast<unsigned>(i + 1);
    } else if (key.size() == 5 && title == kLinkAttributeAbsent && same_bytes(key.data(), "title", 5)) {
      title = static_cast<unsigned>(i + 1);
    }
  }
  // One not among the first attributes may come later: looked up then.
  if (list.size() > n) {
    if (href == kLinkAttributeAbsent) href = kLinkAttributeUnknown;
    if (title == kLinkAttributeAbsent) title = kLinkAttributeUnknown;
  }
  f.linkAttributes = static_cast<uint8_t>(href | (title << 4));
}

const std::string_view* link_href(const ElementFrame& f) { return noted_attribute(f, f.linkAttributes & 15u, "href"); }

const std::string_view* link_title(const ElementFrame& f) { return noted_attribute(f, f.linkAttributes >> 4, "title"); }

bool link_dropped_at_open(const ConversionState& s, const ElementFrame& f) {
  if (!(s.switches.cleanFlags & kCleanEmptyLinks)) return false;
  const std::string_view* href = link_href(f);
  if (!href) return false;
  return *href == "#" || (href->size() >= 11 && href->starts_with("javascript:"));
}

void link_opened(ConversionState& s, ElementFrame& f, std::string_view text) {
  const std::string& out = s.render.output;
  const bool bracket = !text.empty() && text.back() == '[' && !out.empty() && out.back() == '[';
  f.wroteLinkBracket = bracket;
  if (bracket) ++s.render.openBracketLinks;
  // An enclosing link's "[" stays the one a stream holds back.
  if (s.render.linkBracketOpen) return;
  s.render.linkStart = bracket ? out.size() - 1 : out.size();
  s.render.linkBracketOpen = bracket;
  s.render.linkFrame = s.elements.elementStack.size() - 1;
  s.render.linkScanned = 0;
  s.render.linkTextEnd = 0;
}

bool open_link_may_change(ConversionState& s) {
  if (!s.render.linkBracketOpen) return false;
  // With links nested, an inner one's repairs may reach back: kept simple.
  if (s.render.openBracketLinks != 1 || s.render.linkFrame >= s.elements.elementStack.size()) return true;
  const ElementFrame& f = s.elements.elementStack[s.render.linkFrame];
  if (!f.known || f.tagId != kA || !f.wroteLinkBracket) return true;
  // Its "[" was dropped, so it was found unchangeable before, and stays so:
  // its text only grows, and no heading opens below it.
  if (f.outputMark <= s.render.outputDropped) return false;
  const std::string_view* href = link_href(f);
  const size_t bracket = s.render.linkStart;
  if (!href || bracket >= s.render.output.size() || s.render.output[bracket] != '[') return true;
  const std::string_view text = std::string_view(s.render.output).substr(bracket + 1);
  // Where its text ends without trailing white space, from what was learnt
  // at earlier calls and the bytes written since: the text is looked at
  // once, not at every chunk. A shrink into the part looked at (a trim, an
  // inner link cut back) makes it look again from there.
  RenderState& r = s.render;
  if (r.shrunkTo != SIZE_MAX) {
    if (r.shrunkTo < bracket + 1 + r.linkScanned) {
      r.linkScanned = r.shrunkTo > bracket + 1 ? r.shrunkTo - bracket - 1 : 0;
      if (r.linkTextEnd > r.linkScanned) {
        size_t end = r.linkScanned;
        while (end > 0) {
          const size_t w = unicode_space_before(text, end);
          if (w == 0) break;
          end -= w;
        }
        r.linkTextEnd = end;
      }
    }
    r.shrunkTo = SIZE_MAX;
  }
  for (size_t i = r.linkScanned; i < text.size();) {
    if (const size_t w = unicode_space_at(text, i)) {
      i += w;
      continue;
    }
    ++i;
    while (i < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[i]))) ++i;
    r.linkTextEnd = i;
  }
  r.linkScanned = text.size();
  if (s.switches.cleanFlags != 0) {
    // Cut back while its text is only white space.
    if ((s.switches.cleanFlags & kCleanEmptyLinkText) && r.linkTextEnd == 0) return true;
    // Unwrapped at its close in a heading, whatever its text.
    if ((s.switches.cleanFlags & kCleanSelfLinkHeadings) && any_heading_open(s) && !href->empty() && (*href)[0] == '#') {
      return true;
    }
  }
  // Unwrapped as redundant, or made an autolink, only when its text is its
  // URL: text longer than the URL (trailing white space aside, which the
  // writers may still trim) never becomes it again.
  std::string holder;
  return r.linkTextEnd <= output_url(s, *href, holder).size();
}

void link_close(ConversionState& s, ElementFrame& f, bool inline_flag, unsigned newlines,
                const std::string* override_exit) {
  std::string& out = s.render.output;
  const std::string_view* href = link_href(f);
  const size_t bracket = own_bracket(s, f);
  // An in-page link in a heading is unwrapped, and its "[" joins those of
  // the links inside it, taken out together later. Every other close reads
  // the output as it is. (The "[" of links unwrapped inside this one are
  // never all its text: each was followed by text of its own that is not
  // only white space, or the link would have been cut back instead.)
  const bool self_unwrap = !override_exit && !f.skipMarkup && href && bracket != SIZE_MAX &&
                           (s.switches.cleanFlags & kCleanSelfLinkHeadings) && any_heading_open(s) && !href->empty() &&
                           (*href)[0] == '#' && bracket + 1 < out.size() &&
                           !((s.switches.cleanFlags & kCleanEmptyLinkText) &&
                             is_all_unicode_space(std::string_view(out).substr(bracket + 1)));
  if (self_unwrap) {
    s.render.unwrapHoles.push_back(bracket);
    s.render.unwrapHoleMax = std::max(s.render.unwrapHoleMax, bracket);
    s.render.lastWriteLength = out.size() - bracket - 1;
    s.render.lastMarkupInline = inline_flag;
    restore_link_start(s, f);
    return;
  }
  settle_unwraps(s);

  if (override_exit) {
    write_markup(s, &f, false, inline_flag, newlines, f.skipMarkup ? std::string_view() : *override_exit, true);
    record_fragment_link(s, href, bracket, out.size());
    restore_link_start(s, f);
    return;
  }
  if (f.skipMarkup) {
    write_markup(s, &f, false, inline_flag, newlines, {}, false);
    restore_link_start(s, f);
    return;
  }
  if (f.linkDropped) {
    // Dropped at its open by emptyLinks: its text stands alone. Another
    // link inside it (a block between them) has its own flag.
    s.render.dropLink = false;
    return;
  }
  // A close that wrote no "[" writes no "](…)" either.
  if (!href || !f.wroteLinkBracket) {
    write_markup(s, &f, false, inline_flag, newlines, {}, false);
    restore_link_start(s, f);
    return;
  }

  if (bracket != SIZE_MAX && s.switches.cleanFlags != 0) {
    const std::string_view text = std::string_view(out).substr(bracket + 1);
    if ((s.switches.cleanFlags & kCleanEmptyLinkText) && is_all_unicode_space(text)) {
      shrink_output(s, bracket);
      s.render.lastMarkupInline = inline_flag;
      restore_link_start(s, f);
      return;
    }
    std::string holder;
    if ((s.switches.cleanFlags & kCleanRedundantLinks) && !text.empty() && text == output_url(s, *href, holder)) {
      unwrap_link(s, bracket, inline_flag);
      restore_link_start(s, f);
      return;
    }
  }

  const char moved = write_markup(s, &f, false, inline_flag, newlines, {}, false, /*text_follows=*/true);
  std::string holder;
  const std::string_view url = output_url(s, *href, holder);

  const std::string_view* title = link_title(f);
  bool use_title = title && !title->empty();
  if (use_title) {
    const size_t piece = std::min(s.render.lastWriteLength, out.size());
    const std::string_view kept = std::string_view(out).substr(out.size() - piece);
    if (s.render.lastPieceCut && piece == out.size()) {
      // A stream dropped the front of the piece after returning it: its
      // length still tells, and the part kept has to match.
      if (title->size() == piece + s.render.lastPieceCutBytes && title->ends_with(kept)) use_title = false;
    } else if (piece != 0 && kept == *title) {
      use_title = false;
    }
  }

  const size_t start = out.size();
  if (!use_title && bracket != SIZE_MAX && out.size() - bracket == url.size() + 1 && autolink_scheme(url) &&
      std::string_view(out).substr(bracket + 1) == url && autolink_safe(url)) {
    shrink_output(s, bracket);
    out += '<';
    out += url;
    out += '>';
    s.render.lastWriteLength = url.size() + 2;
  } else {
    if (s.render.quoteFrames.empty()) {
      out.push_back(']');
      out.push_back('(');
    } else {
      put_output(s, "](");  // a line the link text ended starts with its prefix
    }
    out += url;
    if (use_title) {
      out += " \"";
      for (char c : *title) {
        if (c == '"') out += '\\';
        out += c;
      }
      out += '"';
    }
    out += ')';
    s.render.lastWriteLength = out.size() - start;
  }
  s.render.movedTrailingSpace = false;
  s.render.afterLineBreak = false;
  record_fragment_link(s, href, bracket, out.size());
  if (moved) append_moved_space(s, moved);
  restore_link_start(s, f);
}

bool image_markup(ConversionState& s, const ElementFrame& f, std::string_view& markup) {
  const std::string_view* alt = find_attribute(f.attributes, "alt");
  if ((s.switches.cleanFlags & kCleanEmptyImages) && (!alt || alt->empty())) return false;
  const std::string_view* src = find_attribute(f.attributes, "src");
  std::string& b = s.render.renderScratch;
  b.assign("![");
  if (alt) b += *alt;
  b += "](";
  std::string holder;
  b += output_url(s, src ? std::string_view(*src) : std::string_view(), holder);
  b += ')';
  markup = b;
  return true;
}

// ---------------------------------------------------------------------------
// Heading anchors and the fragment pass.

void heading_anchor_close(ConversionState& s) {
  settle_unwraps(s);
  s.render.headingAnchorPending = false;
  const size_t start = std::min(s.render.headingStart, s.render.output.size());
  std::string name;
  heading_anchor_name(std::string_view(s.render.output).substr(start), name);
  if (!name.empty()) s.render.headingSlugs.push_back(std::move(name));
}

void heading_anchor_name(std::string_view text, std::string& name) {
  // 1. Markup stripped: emphasis and code marks dropped, "[text](target)"
  // reduced to its text, any other "[" dropped. Neither step makes the
  // text longer, so both write through a pointer into room made first.
  std::string plain;
  plain.resize(text.size());
  char* kept = plain.data();
  ForwardFinder link_close_finder{"]("};
  ForwardFinder paren_finder{")"};
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '*' || c == '_' || c == '`' || c == '~') {
      ++i;
      continue;
    }
    if (c != '[') {
      *kept++ = c;
      ++i;
      continue;
    }
    const size_t close = link_close_finder.find(text, i + 1);
    const size_t paren = close == std::string_view::npos ? close : paren_finder.find(text, close + 2);
    if (paren == std::string_view::npos) {
      ++i;  // not a link: the "[" alone is dropped
      continue;
    }
    const std::string_view link_text = text.substr(i + 1, close - i - 1);
    kept = std::copy(link_text.begin(), link_text.end(), kept);
    i = paren + 1;
  }
  plain.resize(static_cast<size_t>(kept - plain.data()));

  // 2. Trimmed; 3. the name itself.
  const std::string_view trimmed = trim_unicode(plain);
  name.resize(trimmed.size());
  char* const first = name.data();
  char* out = first;
  bool in_dash_run = false;
  for (char ch : trimmed) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alpha(c)) {
      *out++ = static_cast<char>(ascii_lower(c));
      in_dash_run = false;
    } else if (is_ascii_digit(c) || c == '_') {
      *out++ = ch;
      in_dash_run = false;
    } else if (c == ' ' || c == '\t' || c == '-') {
      if (out != first && !in_dash_run) {
        *out++ = '-';
        in_dash_run = true;
      }
    }
  }
  if (out != first && out[-1] == '-') --out;
  name.resize(static_cast<size_t>(out - first));
}

void fragment_pass(ConversionState& s, size_t trimmed_at_start) {
  std::string& out = s.render.output;
  const std::unordered_set<std::string_view> slugs(s.render.headingSlugs.begin(), s.render.headingSlugs.end());
  std::string rebuilt;
  size_t cursor = 0;
  bool changed = false;
  for (const auto& [recorded_start, recorded_end] : s.render.fragmentLinks) {
    if (recorded_start < trimmed_at_start) continue;
    const size_t start = recorded_start - trimmed_at_start;
    const size_t end = recorded_end - trimmed_at_start;
    // Ranges that later edits made stale, or that overlap a range already
    // replaced, stay as they are.
    if (start < cursor || end > out.size() || end <= start) continue;
    const std::string_view range = std::string_view(out).substr(start, end - start);
    if (range.front() != '[' || range.back() != ')') continue;
    const size_t marker = range.find("](#");
    if (marker == std::string_view::npos || marker + 3 >= range.size() - 1) continue;
    const std::string_view fragment = range.substr(marker + 3, range.size() - 1 - (marker + 3));
    if (!slugs.contains(fragment)) continue;
    if (!changed) {
      rebuilt.reserve(out.size());
      changed = true;
    }
    rebuilt.append(out, cursor, start - cursor);
    rebuilt.append(range.substr(1, marker - 1));
    cursor = end;
  }
  if (!changed) return;
  rebuilt.append(out, cursor, std::string::npos);
  out.swap(rebuilt);
}

}  // namespace brivel

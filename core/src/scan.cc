#include "scan.h"

#include <cstring>
#include <unordered_map>

#include "convert/output.h"
#include "convert/parse.h"
#include "convert/plugins.h"
#include "entities.h"

namespace brivel {

namespace {

// Byte classes of the text loop. A byte stops the copy of a plain run when
// its class intersects the mask of the contexts open now.
constexpr uint8_t kStop = 1;     // '<' and HTML white space
constexpr uint8_t kAmp = 2;      // '&': the run needs reference decoding
constexpr uint8_t kPipe = 4;     // '|' inside a table
constexpr uint8_t kTick = 8;     // '`' inside code or pre
constexpr uint8_t kBracket = 16; // '[' and ']' inside a link
constexpr uint8_t kGt = 32;      // '>' inside a block quote

constexpr std::array<uint8_t, 256> make_byte_classes() {
  std::array<uint8_t, 256> t{};
  t['<'] = kStop;
  t['\t'] = t['\n'] = t['\f'] = t['\r'] = t[' '] = kStop;
  t['&'] = kAmp;
  t['|'] = kPipe;
  t['`'] = kTick;
  t['['] = t[']'] = kBracket;
  t['>'] = kGt;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = make_byte_classes();

uint8_t escape_mask(uint8_t escape_flags) {
  uint8_t mask = kStop;
  if (escape_flags & kEscapeTable) mask |= kPipe;
  if (escape_flags & kEscapeCode) mask |= kTick;
  if (escape_flags & kEscapeLink) mask |= kBracket;
  if (escape_flags & kEscapeQuote) mask |= kGt;
  return mask;
}

void flush_text(ConversionState& s) {
  if (!s.textRun.empty()) text_event(s);
}

// Appends one white-space byte of text (outside script/style raw copy).
void append_space(ConversionState& s, char b) {
  if (s.afterClose) {
    s.afterClose = false;
    s.lastWasSpace = false;
    s.textRun.push_back(s.inPre ? b : ' ');
  } else if (s.inPre) {
    s.textRun.push_back(b);
  } else if (s.lastWasSpace) {
    return;
  } else {
    s.textRun.push_back(' ');
  }
  s.lastWasSpace = true;
  s.runHasSpace = true;
  if (s.inPre) {
    if (b == '\n') {
      s.preLineSpaces = 0;
    } else if (b == ' ' && s.preLineSpaces >= 0) {
      s.preLineSpaces = s.preLineSpaces < 3 ? s.preLineSpaces + 1 : -1;
    } else {
      s.preLineSpaces = -1;
    }
  }
}

// Appends one special text byte with the escapes the open contexts ask for.
void append_text_byte(ConversionState& s, unsigned char b) {
  s.runHasText = true;
  s.afterClose = false;
  s.lastWasSpace = false;
  switch (b) {
    case '&':
      s.runHasAmpersand = true;
      break;
    case '|':
      if (s.escapeFlags & kEscapeTable) s.textRun.push_back('\\');
      break;
    case '`':
      // Inside pre only a backquote that begins a code line could close the
      // fence; elsewhere in the code it is written as it is.
      if ((s.escapeFlags & kEscapeCode) && (!s.inPre || s.preLineSpaces >= 0)) s.textRun.push_back('\\');
      break;
    case '[':
    case ']':
      if (s.escapeFlags & kEscapeLink) s.textRun.push_back('\\');
      break;
    case '>':
      if (s.escapeFlags & kEscapeQuote) s.textRun.push_back('\\');
      break;
    default:
      break;
  }
  s.textRun.push_back(static_cast<char>(b));
  if (s.inPre) s.preLineSpaces = -1;
}

// Copies text bytes from p up to the next byte that needs attention;
// returns the new position.
size_t copy_text_run(ConversionState& s, std::string_view in, size_t p) {
  const uint8_t mask = escape_mask(s.escapeFlags);
  const size_t n = in.size();
  const size_t start = p;
  uint8_t seen = 0;
  while (p < n) {
    const uint8_t c = kByteClass[static_cast<unsigned char>(in[p])];
    if (c & mask) break;
    seen |= c;
    ++p;
  }
  if (p > start) {
    s.textRun.append(in.data() + start, p - start);
    s.runHasText = true;
    s.afterClose = false;
    s.lastWasSpace = false;
    if (seen & kAmp) s.runHasAmpersand = true;
    if (s.inPre) s.preLineSpaces = -1;
  }
  return p;
}

// Raw copy inside script and style: quoted strings are skipped whole so a
// "</script>" inside a string does not end the element. A single or double
// quote also ends at an unescaped line feed (no JavaScript or CSS string
// holds one), so an apostrophe in a comment cannot swallow the document.
size_t raw_copy(ConversionState& s, std::string_view in, size_t p) {
  const size_t n = in.size();
  const size_t start = p;
  while (p < n) {
    const char b = in[p];
    if (s.openQuote) {
      ++p;
      if (s.quoteEscape) {
        s.quoteEscape = false;
        continue;
      }
      if (b == '\\') {
        s.quoteEscape = true;
      } else if (b == s.openQuote || (b == '\n' && s.openQuote != '`')) {
        s.openQuote = 0;
        break;
      }
      continue;
    }
    if (b == '<') break;
    ++p;
    if (b == '"' || b == '\'' || b == '`') {
      s.openQuote = b;
      s.quoteEscape = false;
      break;
    }
  }
  if (p > start) {
    s.textRun.append(in.data() + start, p - start);
    s.runHasText = true;
    s.afterClose = false;
    s.lastWasSpace = false;
  }
  return p;
}

// Lower-cases a short name into buf; returns its view, or an empty view when
// the name is not 1 to 10 bytes long.
std::string_view lower_short(std::string_view name, char* buf) {
  if (name.empty() || name.size() > 10) return {};
  for (size_t i = 0; i < name.size(); ++i) buf[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(name[i])));
  return {buf, name.size()};
}

// Lower-cases a longer name; copies it only when it holds upper case.
std::string_view lower_long(ConversionState& s, std::string_view name) {
  bool upper = false;
  for (char c : name) upper |= (c >= 'A' && c <= 'Z');
  if (!upper) return name;
  s.nameScratch.assign(name);
  for (char& c : s.nameScratch) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s.nameScratch;
}

bool is_proper_prefix_of_cdata(std::string_view rest) {
  static constexpr std::string_view kCdata = "<![CDATA[";
  return rest.size() < kCdata.size() && kCdata.substr(0, rest.size()) == rest;
}

// A CDATA section under a "#cdata-section" override becomes an element of
// that name around its content.
void cdata_element(ConversionState& s, std::string_view content) {
  const TagOverride* ov = find_override(s, "#cdata-section");
  if (!ov) return;
  TagResolution res;
  res.known = ov->aliasKnown;
  res.tagId = ov->aliasTag;
  if (open_element_without_tag(s, "#cdata-section", res)) return;  // self-closing: content dropped
  ElementFrame& frame = s.elementStack.top();
  if (!content.empty()) {
    if (!frame.suppressed && !frame.dropsText) write_text(s, content, false);
    s.elementStack.top().childCount++;
    s.elementStack.top().textRunCount++;
  }
  close_element(s);
}

}  // namespace

TagEnd find_tag_end(std::string_view in, size_t from, char quote) {
  TagEnd end;
  const size_t n = in.size();
  for (size_t i = from; i < n; ++i) {
    const char b = in[i];
    end.quoteBeforeLast = quote;
    if (quote) {
      if (b == quote) quote = 0;
      continue;
    }
    if (b == '"' || b == '\'') {
      quote = b;
    } else if (b == '/' && i + 1 < n && in[i + 1] == '>') {
      end.found = true;
      end.lastMarkup = i;
      end.after = i + 2;
      end.selfClosing = true;
      return end;
    } else if (b == '>') {
      end.found = true;
      end.lastMarkup = i;
      end.after = i + 1;
      return end;
    }
  }
  return end;
}

namespace {

// Stores (name, value): a repeated name replaces the earlier value and keeps
// its place. Long lists get an index so a tag with very many attributes
// stays linear.
class AttributeSink {
 public:
  explicit AttributeSink(AttributeList& out) : out_(out) {}

  void store(std::string_view name, std::string_view value) {
    const std::string* existing = nullptr;
    size_t index = 0;
    if (!index_.empty() || out_.size() >= kIndexFrom) {
      if (index_.empty()) {
        for (size_t i = 0; i < out_.size(); ++i) index_.emplace(out_[i].first, i);
      }
      auto it = index_.find(std::string(name));
      if (it != index_.end()) {
        existing = &out_[it->second].first;
        index = it->second;
      }
    } else {
      for (size_t i = 0; i < out_.size(); ++i) {
        if (out_[i].first == name) {
          existing = &out_[i].first;
          index = i;
          break;
        }
      }
    }
    std::string& target = existing ? out_[index].second : append(name);
    target.clear();
    if (value.find('&') != std::string_view::npos) {
      decode_references(value, target);
    } else {
      target.assign(value);
    }
  }

 private:
  static constexpr size_t kIndexFrom = 32;

  std::string& append(std::string_view name) {
    out_.emplace_back(std::string(name), std::string());
    if (!index_.empty()) index_.emplace(out_.back().first, out_.size() - 1);
    return out_.back().second;
  }

  AttributeList& out_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

void parse_attributes(std::string_view text, AttributeList& out) {
  out.clear();
  enum class State { BeforeName, Name, AfterName, BeforeValue, QuotedValue, UnquotedValue };
  AttributeSink sink(out);
  std::string name;
  State state = State::BeforeName;
  size_t value_start = 0;
  char quote = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool ws = is_html_space(b);
    switch (state) {
      case State::BeforeName:
        if (!ws) {
          name.assign(1, static_cast<char>(ascii_lower(b)));
          state = State::Name;
        }
        break;
      case State::Name:
        if (ws) {
          state = State::AfterName;
        } else if (b == '=') {
          state = State::BeforeValue;
        } else {
          name.push_back(static_cast<char>(ascii_lower(b)));
        }
        break;
      case State::AfterName:
        if (ws) break;
        if (b == '=') {
          state = State::BeforeValue;
        } else {
          sink.store(name, {});
          name.assign(1, static_cast<char>(ascii_lower(b)));
          state = State::Name;
        }
        break;
      case State::BeforeValue:
        if (ws) break;
        if (b == '"' || b == '\'') {
          quote = static_cast<char>(b);
          value_start = i + 1;
          state = State::QuotedValue;
        } else {
          value_start = i;
          state = State::UnquotedValue;
        }
        break;
      case State::QuotedValue:
        if (static_cast<char>(b) == quote) {
          sink.store(name, text.substr(value_start, i - value_start));
          state = State::BeforeName;
        }
        break;
      case State::UnquotedValue:
        if (ws) {
          sink.store(name, text.substr(value_start, i - value_start));
          state = State::BeforeName;
        }
        break;
    }
  }
  switch (state) {
    case State::Name:
    case State::AfterName:
    case State::BeforeValue:
      sink.store(name, {});
      break;
    case State::UnquotedValue:
      sink.store(name, text.substr(value_start));
      break;
    case State::BeforeName:
    case State::QuotedValue:
      break;
  }
}

size_t scan_chunk(ConversionState& s, std::string_view in) {
  const size_t n = in.size();
  size_t p = 0;
  char name_buf[16];
  // A construct held back by the previous call starts this input; its
  // search resumes where that call gave up, so a comment or tag spanning
  // many chunks is not rescanned from its '<' each time.
  const HeldScan held = s.heldScan;
  s.heldScan = {};
  const auto resume_from = [&](size_t start, size_t overlap) {
    if (p != 0 || held.resume == 0) return start;
    const size_t at = held.resume > overlap ? held.resume - overlap : 0;
    return at > start ? at : start;
  };
  const auto hold = [&](size_t resume, char quote = 0) {
    s.heldScan.resume = resume;
    s.heldScan.quote = quote;
    return n - p;
  };
  while (p < n) {
    const auto b = static_cast<unsigned char>(in[p]);
    if (b == '<') {
      if (p + 1 == n) return n - p;
      const char next = in[p + 1];

      if (s.rawTextMode) {
        // Only the element's own end tag is markup inside raw text.
        if (next == '/' && (!s.quoteTracking || s.openQuote == 0)) {
          size_t q = p + 2;
          while (q < n && in[q] != '>' && !is_html_space(static_cast<unsigned char>(in[q]))) ++q;
          if (q == n) return n - p;
          const std::string_view lower = lower_short(in.substr(p + 2, q - p - 2), name_buf);
          const int id = lower.empty() ? kTagUnknown : lookup_tag(lower);
          const ElementFrame& top = s.elementStack.top();
          const bool closes = top.known ? (id != kTagUnknown && id == top.tagId) : id == kTagUnknown;
          if (closes) {
            flush_text(s);
            const EndTagResult r = end_tag(s, in, p, p + 2);
            if (!r.finished) return n - p;
            p = r.after;
            continue;
          }
        }
        // Any other '<' is text, never escaped.
        s.textRun.push_back('<');
        s.runHasText = true;
        s.afterClose = false;
        s.lastWasSpace = false;
        ++p;
        continue;
      }

      if (next == '!') {
        const std::string_view rest = in.substr(p);
        if (is_proper_prefix_of_cdata(rest)) return n - p;
        if (rest.substr(0, 9) == "<![CDATA[") {
          const size_t close = rest.find("]]>", resume_from(9, 2));
          if (close == std::string_view::npos) return hold(rest.size());
          flush_text(s);
          if (s.tagOverridesPresent) cdata_element(s, rest.substr(9, close - 9));
          p += close + 3;
          continue;
        }
        flush_text(s);
        if (rest.size() >= 4 && rest[2] == '-' && rest[3] == '-') {
          if (rest.size() < 7) return n - p;
          const size_t close = rest.find("-->", resume_from(4, 2));
          if (close == std::string_view::npos) return hold(rest.size());
          p += close + 3;
          continue;
        }
        const size_t from = p + resume_from(2, 0);
        const void* gt = std::memchr(in.data() + from, '>', n - from);
        if (!gt) return hold(n - p);
        p = static_cast<size_t>(static_cast<const char*>(gt) - in.data()) + 1;
        continue;
      }

      if (next == '/') {
        flush_text(s);
        const EndTagResult r = end_tag(s, in, p, p + resume_from(2, 0));
        if (!r.finished) return hold(n - p);
        p = r.after;
        continue;
      }

      // A start tag: the name runs to white space, '>' or '/'.
      size_t q = p + 1;
      while (q < n) {
        const auto c = static_cast<unsigned char>(in[q]);
        if (c == '>' || c == '/' || is_html_space(c)) break;
        ++q;
      }
      if (q == n) return n - p;
      if (q == p + 1) {
        append_text_byte(s, '<');
        ++p;
        continue;
      }
      const std::string_view raw_name = in.substr(p + 1, q - p - 1);
      const std::string_view lower = raw_name.size() <= 10 ? lower_short(raw_name, name_buf) : lower_long(s, raw_name);
      const TagResolution res = resolve_start_tag(s, lower);
      flush_text(s);
      const bool resuming = p == 0 && held.resume > q;
      const OpenResult r =
          open_element(s, lower, res, in, q, resuming ? held.resume : q, resuming ? held.quote : 0);
      if (!r.finished) return hold(n - p - 1, r.quoteBeforeLast);
      p = r.after;
      if (r.selfClosing) close_element(s);
      continue;
    }

    if (s.rawTextMode && s.quoteTracking) {
      p = raw_copy(s, in, p);
      continue;
    }
    if (is_html_space(b)) {
      append_space(s, static_cast<char>(b));
      ++p;
      continue;
    }
    const size_t after = copy_text_run(s, in, p);
    if (after == p) {
      append_text_byte(s, b);
      ++p;
    } else {
      p = after;
    }
  }
  return 0;
}

}  // namespace brivel

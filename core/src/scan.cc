#include "scan.h"

#include <cstring>
#include <optional>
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
constexpr uint8_t kPipe = 4;     // '|' inside a table
constexpr uint8_t kTick = 8;     // '`' inside code or pre
constexpr uint8_t kBracket = 16; // '[' and ']' inside a link
constexpr uint8_t kGt = 32;      // '>' inside a block quote
constexpr uint8_t kAmpersand = 64;  // '&': never stops a run, only noted

constexpr std::array<uint8_t, 256> make_byte_classes() {
  std::array<uint8_t, 256> t{};
  t['<'] = kStop;
  t['\t'] = t['\n'] = t['\f'] = t['\r'] = t[' '] = kStop;
  t['|'] = kPipe;
  t['`'] = kTick;
  t['['] = t[']'] = kBracket;
  t['>'] = kGt;
  t['&'] = kAmpersand;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = make_byte_classes();

// Whether '>' is escaped: inside a quote, but not in code, where a code
// span or block would show the backslash.
constexpr bool quote_escapes(uint8_t flags) { return (flags & kEscapeQuote) && !(flags & kEscapeCode); }

// The stop mask of every combination of the four escapeFlags bits.
constexpr std::array<uint8_t, 16> make_escape_masks() {
  std::array<uint8_t, 16> masks{};
  for (unsigned flags = 0; flags < 16; ++flags) {
    uint8_t mask = kStop;
    if (flags & kEscapeTable) mask |= kPipe;
    if (flags & kEscapeCode) mask |= kTick;
    if (flags & kEscapeLink) mask |= kBracket;
    if (quote_escapes(static_cast<uint8_t>(flags))) mask |= kGt;
    masks[flags] = mask;
  }
  return masks;
}
constexpr std::array<uint8_t, 16> kEscapeMasks = make_escape_masks();

uint8_t escape_mask(uint8_t escape_flags) { return kEscapeMasks[escape_flags & 15]; }

void flush_text(ConversionState& s) {
  if (!s.text.textRun.empty()) text_event(s);
}

// Appends one white-space byte of text (outside script/style raw copy).
void append_space(ConversionState& s, char b) {
  if (s.text.afterClose) {
    s.text.afterClose = false;
    s.text.lastWasSpace = false;
    s.text.textRun.push_back(s.text.inPre ? b : ' ');
  } else if (s.text.inPre) {
    s.text.textRun.push_back(b);
  } else if (s.text.lastWasSpace) {
    return;
  } else {
    s.text.textRun.push_back(' ');
  }
  s.text.lastWasSpace = true;
  s.text.runHasSpace = true;
  if (s.text.inPre) {
    if (b == '\n') {
      s.text.preLineSpaces = 0;
    } else if (b == ' ' && s.text.preLineSpaces >= 0) {
      s.text.preLineSpaces = s.text.preLineSpaces < 3 ? s.text.preLineSpaces + 1 : -1;
    } else {
      s.text.preLineSpaces = -1;
    }
  }
}

// Appends one special text byte with the escapes the open contexts ask for.
void append_text_byte(ConversionState& s, unsigned char b) {
  s.text.runHasText = true;
  s.text.afterClose = false;
  s.text.lastWasSpace = false;
  switch (b) {
    case '&':
      s.text.runHasAmpersand = true;
      break;
    case '|':
      if (s.text.escapeFlags & kEscapeTable) s.text.textRun.push_back('\\');
      break;
    case '`':
      // Inside pre only a backquote that begins a code line could close the
      // fence; elsewhere in the code it is written as it is.
      if ((s.text.escapeFlags & kEscapeCode) && (!s.text.inPre || s.text.preLineSpaces >= 0))
        s.text.textRun.push_back('\\');
      break;
    case '[':
    case ']':
      if (s.text.escapeFlags & kEscapeLink) s.text.textRun.push_back('\\');
      break;
    case '>':
      if (quote_escapes(s.text.escapeFlags)) s.text.textRun.push_back('\\');
      break;
    default:
      break;
  }
  s.text.textRun.push_back(static_cast<char>(b));
  if (s.text.inPre) s.text.preLineSpaces = -1;
}

#if defined(__SSE2__)
// The bit of every byte of the 16 at `data` that may stop a plain run: '<'
// and every byte up to the space (HTML white space, and the other control
// bytes, which the byte loop then reads past: in text they are too rare
// to be worth the four compares that would set them apart), and with
// `kContexts` the bytes the open contexts escape ('|', '`', '[', ']',
// '>'; those of closed contexts are given as '<', which stops anyway).
template <bool kContexts>
unsigned stop_bits(__m128i x, const __m128i* context_bytes) {
  __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                              _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x));
  if constexpr (kContexts) {
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(x, context_bytes[0]), _mm_cmpeq_epi8(x, context_bytes[1])));
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(x, context_bytes[2]), _mm_cmpeq_epi8(x, context_bytes[3])));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, context_bytes[4]));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The text loop of copy_text_run sixteen bytes at a time: returns the
// position of the first byte that may stop the run (no byte before it
// does), or a position near the end of the input from which the byte loop
// goes on. A single space
// between two plain bytes does not stop the run when `collapse` holds (its
// next byte is read, so the last block needs one byte after it).
// For every combination of the four escapeFlags bits, the five context
// bytes of stop_bits, each repeated over a block: read from here, not
// broadcast at every call.
struct alignas(16) ContextBlocks {
  uint8_t bytes[5][16];
};
constexpr std::array<ContextBlocks, 16> make_context_blocks() {
  std::array<ContextBlocks, 16> blocks{};
  for (unsigned flags = 0; flags < 16; ++flags) {
    const char wanted[5] = {(flags & kEscapeTable) ? '|' : '<', (flags & kEscapeCode) ? '`' : '<',
                            (flags & kEscapeLink) ? '[' : '<', (flags & kEscapeLink) ? ']' : '<',
                            quote_escapes(static_cast<uint8_t>(flags)) ? '>' : '<'};
    for (unsigned k = 0; k < 5; ++k) {
      for (unsigned b = 0; b < 16; ++b) blocks[flags].bytes[k][b] = static_cast<uint8_t>(wanted[k]);
    }
  }
  return blocks;
}
alignas(16) constexpr std::array<ContextBlocks, 16> kContextBlocks = make_context_blocks();
static_assert((kEscapeTable | kEscapeCode | kEscapeLink | kEscapeQuote) < 16, "the escape flags index the blocks");

template <bool kContexts>
size_t skip_plain_text(ConversionState& s, const char* data, size_t p, size_t n, bool collapse, uint8_t mask) {
  const __m128i* context_bytes = nullptr;
  if constexpr (kContexts) {
    context_bytes = reinterpret_cast<const __m128i*>(kContextBlocks[s.text.escapeFlags & 15].bytes);
  }
  while (p + 17 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const unsigned stops = stop_bits<kContexts>(x, context_bytes);
    unsigned real = stops;
    unsigned single = 0;
    if (stops != 0 && collapse) {
      const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))));
      // Stops of the bytes one further on: the next block's first byte is
      // the sixteenth.
      const unsigned next_stop = (kByteClass[static_cast<unsigned char>(data[p + 16])] & mask) != 0 ? 1u : 0u;
      const unsigned following = (stops >> 1) | (next_stop << 15);
      single = spaces & ~following;
      real = stops & ~single;
    }
    // Whether the run holds a '&' is noted on the way (it stops nothing).
    const unsigned ampersands = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
    if (real != 0) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(real));
      const unsigned before = (1u << at) - 1;
      if ((single & before) != 0) s.text.runHasSpace = true;
      if ((ampersands & before) != 0) s.text.runHasAmpersand = true;
      return p + at;
    }
    if (single != 0) s.text.runHasSpace = true;
    if (ampersands != 0) s.text.runHasAmpersand = true;
    p += 16;
  }
  return p;
}
#endif

// Copies text bytes from p up to the next byte that needs attention;
// returns the new position. Outside pre, white space between two words is
// collapsed here too (as append_space would, right after text).
size_t copy_text_run(ConversionState& s, std::string_view in, size_t p) {
  const uint8_t mask = escape_mask(s.text.escapeFlags);
  const size_t n = in.size();
  const char* const data = in.data();
  const bool collapse = !s.text.inPre;
  size_t segment = p;
  bool copied = false;
  bool ends_with_space = false;
  while (true) {
#if defined(__SSE2__)
    p = mask == kStop ? skip_plain_text<false>(s, data, p, n, collapse, mask)
                      : skip_plain_text<true>(s, data, p, n, collapse, mask);
#endif
    uint8_t classes = 0;  // of the bytes copied by this loop
    while (p < n) {
      const uint8_t c = kByteClass[static_cast<unsigned char>(data[p])];
      classes |= c;
      if (c & mask) {
        // A single space between two plain bytes stays as it is.
        const bool single_space = collapse && data[p] == ' ' && p + 1 < n &&
                                  !(kByteClass[static_cast<unsigned char>(data[p + 1])] & mask);
        if (!single_space) break;
        s.text.runHasSpace = true;
      }
      ++p;
    }
    if (p == segment) break;
    // '&' does not stop the copy: the block loop noted it, and the byte
    // loop's classes tell it (the class of the byte that stopped it, a
    // stop, is never kAmpersand).
    if (classes & kAmpersand) s.text.runHasAmpersand = true;
    s.text.textRun.append(data + segment, p - segment);
    copied = true;
    ends_with_space = false;
    if (!collapse || p == n || !is_html_space(static_cast<unsigned char>(data[p]))) break;
    s.text.textRun.push_back(' ');
    s.text.runHasSpace = true;
    ends_with_space = true;
    p = skip_html_space(data, p + 1, n);
    segment = p;
  }
  if (copied) {
    s.text.runHasText = true;
    s.text.afterClose = false;
    s.text.lastWasSpace = ends_with_space;
    if (s.text.inPre) s.text.preLineSpaces = -1;
  }
  return p;
}

// Raw copy inside script and style: quoted strings are skipped whole so a
// "</script>" inside a string does not end the element. A single or double
// quote also ends at an unescaped line feed (no JavaScript or CSS string
// holds one), so an apostrophe in a comment cannot swallow the document.
size_t raw_copy(ConversionState& s, std::string_view in, size_t p) {
  const size_t n = in.size();
  const char* const data = in.data();
  const size_t start = p;
  // Quoted strings one after the other, up to a '<' outside them or the
  // end of the input.
  while (p < n) {
    if (s.text.openQuote) {
      const char quote = s.text.openQuote;
      const char line_feed = quote == '`' ? quote : '\n';  // a template string holds line feeds
      if (s.text.quoteEscape) {
        s.text.quoteEscape = false;
        ++p;
        continue;
      }
      p = find_first_of4(data, p, n, quote, '\\', line_feed, quote);
      if (p == n) break;
      if (data[p++] == '\\') {
        s.text.quoteEscape = true;
        continue;
      }
      s.text.openQuote = 0;
      continue;
    }
    p = find_first_of4(data, p, n, '<', '"', '\'', '`');
    if (p == n || data[p] == '<') break;
    s.text.openQuote = data[p];
    s.text.quoteEscape = false;
    ++p;
  }
  if (p > start) {
    // Script and style text is dropped: unless an extraction record collects
    // it, a run of it is only ever tested for being empty and for its first
    // byte (finish_input), so the rest is not copied.
    const bool collected = s.plugins.pendingCount != 0 || !s.elements.elementStack.top().dropsText;
    const size_t copied = collected ? p - start : (s.text.textRun.empty() ? 1 : 0);
    s.text.textRun.append(data + start, copied);
    s.text.runHasText = true;
    s.text.afterClose = false;
    s.text.lastWasSpace = false;
  }
  return p;
}

// Lower-cases a short name into buf (16 bytes, zero past the name, ready
// for lookup_tag_padded); returns its view, or an empty view when the name
// is not 1 to 10 bytes long.
std::string_view lower_short(std::string_view name, char* buf) {
  if (name.empty() || name.size() > 10) return {};
  std::memset(buf, 0, 16);
  for (size_t i = 0; i < name.size(); ++i) buf[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(name[i])));
  return {buf, name.size()};
}

// Lower-cases a longer name; copies it only when it holds upper case.
std::string_view lower_long(ConversionState& s, std::string_view name) {
  bool upper = false;
  for (char c : name) upper |= (c >= 'A' && c <= 'Z');
  if (!upper) return name;
  s.text.nameScratch.assign(name);
  for (char& c : s.text.nameScratch) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s.text.nameScratch;
}

#if defined(__SSE2__)
// Sixteen bytes set, then sixteen clear: the mask of a name's first len
// bytes is read from 16 - len.
constexpr std::array<uint8_t, 32> make_name_mask_bytes() {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < 16; ++i) bytes[i] = 0xFF;
  return bytes;
}
alignas(32) constexpr std::array<uint8_t, 32> kNameMaskBytes = make_name_mask_bytes();
#endif

// A start tag's name read in one block: when the name that starts at `q`
// ends (at white space, '>' or '/') within the sixteen bytes there, sets q
// to its end, and for a name of at most ten bytes writes it lower-cased
// into buf (zero past the name), with its view and its table id; a longer
// one is left to the byte loop. Returns whether the name was read.
bool read_short_name(std::string_view in, size_t& q, char* buf, std::string_view& lower, int& id) {
#if defined(__SSE2__)
  if (q + 16 > in.size()) return false;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + q));
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x, _mm_set1_epi8('/'))),
                   html_space_bytes(x));
  const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(ends));
  if (bits == 0) return false;
  const auto len = static_cast<size_t>(std::countr_zero(bits));
  if (len > 10) return false;
  // 'A' to 'Z' (as signed bytes, so that no byte from 0x80 up is in range)
  // get their 0x20 bit; the bytes from the name's end on are cleared.
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
  const __m128i lowered = _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  // The first len bytes set: sixteen bytes of the table from 16 - len.
  const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNameMaskBytes.data() + 16 - len));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(buf), _mm_and_si128(lowered, kept));
  q += len;
  lower = std::string_view(buf, len);
  id = lookup_tag_zero_padded(buf, len);
  return true;
#else
  (void)in;
  (void)q;
  (void)buf;
  (void)lower;
  (void)id;
  return false;
#endif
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
  ElementFrame& frame = s.elements.elementStack.top();
  if (!content.empty()) {
    if (!frame.suppressed && !frame.dropsText) write_text(s, content, false);
    count_cdata_text(s);
  }
  close_element(s);
}

}  // namespace

namespace {

// Stores (name, value): a repeated name replaces the earlier value and keeps
// its place. Long lists get an index so a tag with very many attributes
// stays linear. With a record list, every attribute also goes there, the
// names `only` leaves out included. Names and values borrow the attribute
// text; a lower-cased name and a decoded value are copied into the list.
class AttributeSink {
 public:
  AttributeSink(AttributeList& out, const AttributeNames* only, ExtractedElements* records)
      : out_(out), only_(only), records_(records) {}

  // `name` borrows the text unless `name_copied` (then it is a scratch
  // copy the next name overwrites); `value` borrows the text.
  void store(std::string_view name, bool name_copied, std::string_view value) {
    // Whether the value holds a reference, found once for both lists; a
    // value decoded for the record list is copied from there.
    int references = -1;
    size_t record_start = 0;
    if (records_) {
      references = has_reference(value);
      record_start = store_record(name, value, references != 0);
    }
    if (only_ && !wanted(name)) return;
    size_t index = out_.size();
    if (index_ || out_.size() >= kIndexFrom) [[unlikely]] {
      index = indexed_place(name);
    } else {
      for (size_t i = 0; i < out_.size(); ++i) {
        if (out_[i].first == name) {
          index = i;
          break;
        }
      }
    }
    if (references < 0) references = has_reference(value);
    if (references != 0) {
      if (records_) {
        value = std::string_view(records_->values()).substr(record_start);
      } else {
        decoded_.clear();
        decode_references(value, decoded_);
        value = decoded_;
      }
    }
    if (index < out_.size()) {
      out_.set_value(index, value, references != 0);
    } else {
      out_.add(name, value, name_copied, references != 0);
      if (index_) index_->emplace(std::string(name), out_.size() - 1);
    }
  }

 private:
  static constexpr size_t kIndexFrom = 32;

  // Whether a value holds a '&' (values are short: no library call).
  static bool has_reference(std::string_view value) {
    return find_byte(value.data(), 0, value.size(), '&') != value.size();
  }

  // The place of `name` in a long list (out_.size() when absent), by the
  // index, built on first use.
  [[gnu::noinline]] size_t indexed_place(std::string_view name) {
    if (!index_) {
      index_.emplace();
      for (size_t i = 0; i < out_.size(); ++i) index_->emplace(std::string(out_[i].first), i);
    }
    auto it = index_->find(std::string(name));
    return it != index_->end() ? it->second : out_.size();
  }

  bool wanted(std::string_view name) const {
    // Length and first byte first: most names differ there.
    const auto same = [name](std::string_view kept) {
      return kept.size() == name.size() && kept[0] == name[0] && same_bytes(kept.data(), name.data(), name.size());
    };
    for (const std::string_view kept : only_->rule) {
      if (kept.empty()) break;
      if (same(kept)) return true;
    }
    if (only_->plugins) {
      for (const std::string& kept : *only_->plugins) {
        if (!kept.empty() && same(kept)) return true;
      }
    }
    return false;
  }

  // Appends the value to the record list's values; returns where it starts.
  size_t store_record(std::string_view name, std::string_view value, bool references) {
    std::string& values = records_->values();
    const size_t start = values.size();
    if (references) {
      decode_references(value, values);
    } else {
      values.append(value);
    }
    records_->setAttribute(name, start);
    return start;
  }

  AttributeList& out_;
  const AttributeNames* only_;
  ExtractedElements* records_;
  std::optional<std::unordered_map<std::string, size_t>> index_;
  std::string decoded_;
};

// Byte kinds of the attribute parser.
constexpr uint8_t kAttributeSpace = 1;    // HTML white space
constexpr uint8_t kAttributeNameEnd = 2;  // white space and '='
constexpr uint8_t kAttributeUpper = 4;    // 'A' to 'Z'

constexpr std::array<uint8_t, 256> make_attribute_bytes() {
  std::array<uint8_t, 256> t{};
  for (unsigned c : {'\t', '\n', '\f', '\r', ' '}) t[c] = kAttributeSpace | kAttributeNameEnd;
  t['='] = kAttributeNameEnd;
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = kAttributeUpper;
  return t;
}
constexpr std::array<uint8_t, 256> kAttributeByte = make_attribute_bytes();

}  // namespace

void parse_attributes(std::string_view text, AttributeList& out, const AttributeNames* only,
                      ExtractedElements* records) {
  out.clear();
  if (records) records->beginList();
  AttributeSink sink(out, only, records);
  std::string lowered;  // a name that holds upper case, lower-cased
  const char* const data = text.data();
  const size_t n = text.size();
  const auto kind = [&](size_t i) { return kAttributeByte[static_cast<unsigned char>(data[i])]; };
  const auto is_space_at = [&](size_t i) { return (kind(i) & kAttributeSpace) != 0; };
  size_t i = 0;
  while (true) {
    while (i < n && is_space_at(i)) ++i;
    if (i == n) return;
    // The name: its first byte is taken whatever it is (even '='); it then
    // runs to white space or '='.
    const size_t name_start = i++;
    uint8_t seen = kind(name_start);
    while (i < n) {
      const uint8_t k = kind(i);
      if (k & kAttributeNameEnd) break;
      seen |= k;
      ++i;
    }
    const bool upper = (seen & kAttributeUpper) != 0;
    std::string_view name = text.substr(name_start, i - name_start);
    if (upper) {
      lowered.assign(name);
      for (char& c : lowered) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      name = lowered;
    }
    while (i < n && is_space_at(i)) ++i;
    if (i == n || data[i] != '=') {
      sink.store(name, upper, {});  // no value; a byte after white space starts the next name
      if (i == n) return;
      continue;
    }
    ++i;  // '='
    while (i < n && is_space_at(i)) ++i;
    if (i == n) {
      sink.store(name, upper, {});
      return;
    }
    const char quote = data[i];
    if (quote == '"' || quote == '\'') {
      const size_t close = find_byte(data, i + 1, n, quote);
      if (close == n) return;  // an unclosed quoted value is dropped with its name
      sink.store(name, upper, text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t value_start = i;
      while (i < n && !is_space_at(i)) ++i;
      sink.store(name, upper, text.substr(value_start, i - value_start));
    }
  }
}

void keep_attributes(ConversionState& s) {
  ElementStack& stack = s.elements.elementStack;
  for (size_t i = s.text.attributesBorrowedFrom; i < stack.size(); ++i) stack[i].attributes.own();
  s.text.attributesBorrowedFrom = SIZE_MAX;
}

void set_code_line_empty(ConversionState& s, bool empty) { s.text.preLineSpaces = empty ? 0 : -1; }

size_t scan_chunk(ConversionState& s, std::string_view in) {
  const size_t n = in.size();
  size_t p = 0;
  char name_buf[16];
  // A construct held back by the previous call starts this input; its
  // search resumes where that call gave up, so a comment or tag spanning
  // many chunks is not rescanned from its '<' each time.
  const HeldScan held = s.text.heldScan;
  s.text.heldScan = {};
  const auto resume_from = [&](size_t start, size_t overlap) {
    if (p != 0 || held.resume == 0) return start;
    const size_t at = held.resume > overlap ? held.resume - overlap : 0;
    return at > start ? at : start;
  };
  const auto hold = [&](size_t resume, char quote = 0) {
    s.text.heldScan.resume = resume;
    s.text.heldScan.quote = quote;
    return n - p;
  };
  // A tag name that runs to the end of the input: the next call goes on
  // reading the name where this one stopped.
  const auto hold_name = [&]() {
    s.text.heldScan.resume = n - p;
    s.text.heldScan.inName = true;
    return n - p;
  };
  const auto name_from = [&](size_t start) { return p == 0 && held.inName ? held.resume : p + start; };
  while (p < n) {
    const auto b = static_cast<unsigned char>(in[p]);
    if (b == '<') {
      // Every event that writes follows a '<' (text is written when a tag
      // ends it): the output is measured here, and a conversion that has
      // passed a limit reads nothing further.
      if (s.stopped()) [[unlikely]] return 0;
      if (p + 1 == n) return n - p;
      const char next = in[p + 1];

      if (s.text.rawTextMode) {
        // Only the element's own end tag is markup inside raw text.
        if (next == '/' && (!s.text.quoteTracking || s.text.openQuote == 0)) {
          size_t q = name_from(2);
          while (q < n && in[q] != '>' && !is_html_space(static_cast<unsigned char>(in[q]))) ++q;
          if (q == n) return hold_name();
          const std::string_view lower = lower_short(in.substr(p + 2, q - p - 2), name_buf);
          const int id = lower.empty() ? kTagUnknown : lookup_tag_padded(name_buf, lower.size());
          const ElementFrame& top = s.elements.elementStack.top();
          const bool closes = top.known ? (id != kTagUnknown && id == top.tagId) : id == kTagUnknown;
          if (closes) {
            flush_text(s);
            const EndTagResult r = end_tag(s, in, p, p + resume_from(2, 0));
            if (!r.finished) return hold(n - p);
            p = r.after;
            continue;
          }
        }
        // Any other '<' is text, never escaped.
        s.text.textRun.push_back('<');
        s.text.runHasText = true;
        s.text.afterClose = false;
        s.text.lastWasSpace = false;
        ++p;
        continue;
      }

      // Start tags first: they are the most common markup after '<'.
      if (is_ascii_alpha(static_cast<unsigned char>(next))) {
        // A start tag: the name runs to white space, '>' or '/'.
        size_t q = name_from(1);
        std::string_view lower;
        int id = kTagUnknown;
        if (q != p + 1 || !read_short_name(in, q, name_buf, lower, id)) {
          while (q < n) {
            const auto c = static_cast<unsigned char>(in[q]);
            if (c == '>' || c == '/' || is_html_space(c)) break;
            ++q;
          }
          if (q == n) return hold_name();
          const std::string_view raw_name = in.substr(p + 1, q - p - 1);
          const bool short_name = raw_name.size() <= 10;
          lower = short_name ? lower_short(raw_name, name_buf) : lower_long(s, raw_name);
          if (short_name) id = lookup_tag_padded(name_buf, lower.size());
        }
        const TagResolution res = resolve_start_tag(s, lower, id);
        flush_text(s);
        const bool resuming = p == 0 && held.resume > q;
        const OpenResult r =
            open_element(s, lower, res, in, q, resuming ? held.resume : q, resuming ? held.quote : 0);
        if (!r.finished) return hold(n - p - 1, r.quoteBeforeLast);
        // The new element's attributes may borrow this input.
        const size_t opened = s.elements.elementStack.size() - 1;
        if (opened < s.text.attributesBorrowedFrom) s.text.attributesBorrowedFrom = opened;
        p = r.after;
        if (r.selfClosing) close_element(s);
        continue;
      }

      if (next == '/') {
        flush_text(s);
        const EndTagResult r = end_tag(s, in, p, p + resume_from(2, 0));
        if (!r.finished) return hold(n - p);
        p = r.after;
        continue;
      }

      if (next == '!') {
        const std::string_view rest = in.substr(p);
        if (is_proper_prefix_of_cdata(rest)) return n - p;
        if (rest.substr(0, 9) == "<![CDATA[") {
          const size_t close = rest.find("]]>", resume_from(9, 2));
          if (close == std::string_view::npos) return hold(rest.size());
          flush_text(s);
          if (s.switches.tagOverridesPresent) cdata_element(s, rest.substr(9, close - 9));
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

      if (next == '?') {
        // A processing instruction ("<?xml ...?>") is skipped to its first
        // '>', as HTML does.
        flush_text(s);
        const size_t from = p + resume_from(2, 0);
        const void* gt = std::memchr(in.data() + from, '>', n - from);
        if (!gt) return hold(n - p);
        p = static_cast<size_t>(static_cast<const char*>(gt) - in.data()) + 1;
        continue;
      }
      // Anything else is text: only a letter can start a tag name, so "I <3
      // NY", "1<2" and "a << b" are text.
      append_text_byte(s, '<');
      ++p;
      continue;
    }

    if (s.text.rawTextMode && s.text.quoteTracking) {
      p = raw_copy(s, in, p);
      continue;
    }
    if (is_html_space(b)) {
      append_space(s, static_cast<char>(b));
      ++p;
      // Outside pre the rest of a white-space run collapses into that space.
      if (!s.text.inPre) p = skip_html_space(in.data(), p, n);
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

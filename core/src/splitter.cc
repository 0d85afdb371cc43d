#include "splitter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text.h"

namespace brivel {

// ---------------------------------------------------------------------------
// SeparatorSearch

void SeparatorSearch::restart() {
  scanned_ = 0;
  backquote_run_ = 0;
  next_backquote_known_ = false;
  mark_ends_.clear();
  fence_line_cut_ = kNoCut;
  for (Backward* separator : {&blank_line_, &line_feed_, &space_}) {
    separator->searched = 0;
    separator->last_cut = kNoCut;
  }
}

// Reads bytes [scanned_, to) for backquotes. A run of m backquotes holds
// m / 3 fence marks (the left-to-right count takes three, then goes on
// after them), each ending at a known offset; a line feed right after a
// run of three or more ends a "```\n".
//
// The next backquote is looked for up to the end of the text, not just to
// `to`, and kept: windows end a few hundred bytes apart, and most of them
// are then passed without a search.
void SeparatorSearch::advance(size_t to) {
  const char* data = text_.data();
  bytes_scanned_ += to - scanned_;
  size_t i = scanned_;
  while (i < to) {
    if (backquote_run_ == 0) {
      if (!next_backquote_known_ || next_backquote_ < i) {
        const void* found = std::memchr(data + i, '`', text_.size() - i);
        next_backquote_ = found == nullptr ? text_.size() : static_cast<size_t>(static_cast<const char*>(found) - data);
        next_backquote_known_ = true;
      }
      if (next_backquote_ >= to) break;
      i = next_backquote_;
    }
    while (i < to && data[i] == '`') {
      if (++backquote_run_ % 3 == 0) mark_ends_.push_back(i + 1);
      ++i;
    }
    if (i < to) {
      if (data[i] == '\n' && backquote_run_ >= 3) fence_line_cut_ = i + 1;
      backquote_run_ = 0;
    }
  }
  scanned_ = to;
}

#if defined(__SSE2__)
namespace {

// Bit k set where data[k] == c, for the 16 bytes at `data`.
inline uint32_t match_mask(const char* data, char c) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

}  // namespace
#endif

// The cut after the last occurrence of `separator` that ends before
// `window_end`: bytes from the window end back to where the previous
// search stopped are searched, last first.
size_t SeparatorSearch::last_cut(Backward& separator, size_t window_end) {
  const char* data = text_.data();
  const size_t low = std::max(separator.searched, separator.doubled ? size_t{1} : size_t{0});
  size_t high = window_end;
  separator.searched = window_end;
  auto matches = [&](size_t q) { return data[q] == separator.byte && (!separator.doubled || data[q - 1] == separator.byte); };
#if defined(__SSE2__)
  while (high >= low + 64) {
    const size_t block = high - 64;
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) mask |= static_cast<uint64_t>(match_mask(data + block + 16 * k, separator.byte)) << (16 * k);
    // A pair ends where the byte before matches too (the byte before the
    // block lies in the text: block >= low >= 1 for pairs).
    if (separator.doubled) mask &= (mask << 1) | (data[block - 1] == separator.byte ? 1 : 0);
    bytes_scanned_ += 64;
    if (mask != 0) return separator.last_cut = block + 64 - static_cast<size_t>(std::countl_zero(mask));
    high = block;
  }
  while (high >= low + 16) {
    const size_t block = high - 16;
    uint32_t mask = match_mask(data + block, separator.byte);
    if (separator.doubled) mask &= match_mask(data + block - 1, separator.byte);
    bytes_scanned_ += 16;
    if (mask != 0) return separator.last_cut = block + 32 - static_cast<size_t>(std::countl_zero(mask));
    high = block;
  }
#endif
  while (high > low) {
    --high;
    ++bytes_scanned_;
    if (matches(high)) return separator.last_cut = high + 1;
  }
  return separator.last_cut;
}

// Whether an odd number of fence marks end at or before `cut`.
bool SeparatorSearch::in_fence(size_t cut) const {
  const auto marks = std::upper_bound(mark_ends_.begin(), mark_ends_.end(), cut) - mark_ends_.begin();
  return (marks & 1) != 0;
}

size_t SeparatorSearch::find_cut(size_t window_end, size_t last_chunk_end) {
  window_end = std::min(window_end, text_.size());
  if (window_end < scanned_) restart();
  advance(window_end);
  auto usable = [&](size_t cut) { return cut != kNoCut && cut > last_chunk_end && !in_fence(cut); };
  if (size_t cut = last_cut(blank_line_, window_end); usable(cut)) return cut;
  if (usable(fence_line_cut_)) return fence_line_cut_;
  if (size_t cut = last_cut(line_feed_, window_end); usable(cut)) return cut;
  if (size_t cut = last_cut(space_, window_end); usable(cut)) return cut;
  return kNoCut;
}

size_t SeparatorSearch::find_cut(size_t window_end, size_t last_chunk_end, std::span<const size_t> line_starts) {
  window_end = std::min(window_end, text_.size());
  if (window_end < scanned_) restart();
  advance(window_end);
  auto usable = [&](size_t cut) { return cut != kNoCut && cut > last_chunk_end && !in_fence(cut); };
  // The line starts up to the window end: a line start s is the cut after
  // the line feed at s - 1, and after a "\n\n" when s - 1 is one too (and
  // not the start of the text). Only those after the last chunk's end can
  // be used, and only the last of each kind counts.
  size_t k = line_starts.size();
  while (k > 0 && line_starts[k - 1] > window_end) --k;
  const size_t line_cut = k > 0 && line_starts[k - 1] != 0 ? line_starts[k - 1] : kNoCut;
  for (size_t j = k; j >= 2 && line_starts[j - 1] > last_chunk_end; --j) {
    const size_t start = line_starts[j - 1];
    if (line_starts[j - 2] == start - 1 && start - 1 != 0) {
      if (usable(start)) return start;
      break;
    }
  }
  if (usable(fence_line_cut_)) return fence_line_cut_;
  if (usable(line_cut)) return line_cut;
  if (size_t cut = last_cut(space_, window_end); usable(cut)) return cut;
  return kNoCut;
}

// ---------------------------------------------------------------------------
// The splitter

namespace {

constexpr std::string_view kOverlapError = "chunk_overlap must be less than chunk_size";

constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// trim_unicode for the texts of chunks, which mostly end in line feeds:
// ASCII white space comes off both ends here, and the general trim runs
// only when a byte outside ASCII is left at an end.
std::string_view trim_text(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80)) {
    return trim_unicode_slow(text);
  }
  return text;
}

// is_all_unicode_space, answered at the first byte for most texts.
inline bool is_blank(std::string_view text) {
  if (text.empty()) return true;
  const char first = text.front();
  if (static_cast<unsigned char>(first) < 0x80 && !is_ascii_space(first)) return false;
  return is_all_unicode_space(text);
}
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Level (1..6) of an ATX heading line, or 0: one to six "#" at the very
// start, one space, and at least one byte after it.
size_t heading_level(std::string_view line) {
  size_t hashes = 0;
  while (hashes < line.size() && hashes <= 6 && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return 0;
  if (line.size() <= hashes + 1 || line[hashes] != ' ') return 0;
  return hashes;
}

// The heading's text: what follows "# ", without emphasis and code marks,
// trimmed. A closing run of "#" stays. When no mark is removed, the text is
// a slice of the line and `offset` is set to where it starts in the line;
// else it is built in `storage`.
std::string_view heading_text(std::string_view line, size_t level, std::string& storage, size_t& offset) {
  const std::string_view rest = line.substr(level + 1);
  const bool marked = find_first_of4(rest.data(), 0, rest.size(), '*', '_', '`', '`') != rest.size();
  if (!marked) {
    const std::string_view text = trim_unicode(rest);
    offset = static_cast<size_t>(text.data() - line.data());
    return text;
  }
  storage.clear();
  for (char c : rest) {
    if (c != '*' && c != '_' && c != '`') storage.push_back(c);
  }
  return trim_unicode(storage);
}

bool is_thematic_break(std::string_view line) { return line == "---" || line == "***" || line == "___"; }

bool is_fence(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "```"; }

// heading_level for the line that starts at text[start] and runs to the
// next line feed; the line end need not be known.
size_t heading_level_at(std::string_view text, size_t start) {
  size_t hashes = 0;
  while (start + hashes < text.size() && hashes <= 6 && text[start + hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return 0;
  const size_t space = start + hashes;
  if (space + 1 >= text.size() || text[space] != ' ' || text[space + 1] == '\n') return 0;
  return hashes;
}

// Bit k set where data[k] is a line feed, for the 64 bytes at `data`.
inline uint64_t line_feed_mask(const char* data) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(data[k] == '\n') << k;
  return mask;
#endif
}

// The bytes a line must begin with to be a heading, a fence or a thematic
// break; every other line only counts for the size check.
constexpr std::array<bool, 256> kLineMarks = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : {'#', '`', '-', '*', '_'}) marks[c] = true;
  return marks;
}();

// Whether the line text[start, line_feed) may be a heading, a fence or a
// thematic break: it begins with '#' or '`', or it is three bytes long and
// begins with '-', '*' or '_' (a list item is not a break).
inline bool may_be_marked(const char* text, size_t start, size_t line_feed) {
  const char first = text[start];
  return first == '#' || first == '`' || (line_feed - start == 3 && (first == '-' || first == '*' || first == '_'));
}

class Splitter {
 public:
  // `text` starts `lead` bytes into the text given to the split (offsets
  // handed out count from there).
  Splitter(std::string_view text, size_t lead, const SplitterOptions& options, ChunkSink& sink)
      : text_(text), lead_(lead), options_(options), sink_(sink), search_(text) {
    for (uint8_t tag : options.headersToSplitOn) {
      if (tag >= 7 && tag <= 12) split_level_[tag - 6] = true;
    }
    // Room for typical Markdown (a line every 40 bytes or so, a heading
    // every few lines) without growing; forget_before keeps them short.
    line_starts_.reserve(std::min<size_t>(text.size() / 32 + 16, 4096));
    heading_lines_.reserve(std::min<size_t>(text.size() / 256 + 16, 4096));
  }

  void run() {
    frontmatter_end_ = find_frontmatter_end();
    const char* const data = text_.data();
    const size_t size = text_.size();
    line_starts_.push_back(0);
    // Line feeds are taken from a mask of 64 bytes at a time. Most lines
    // are plain text that ends before the chunk reaches its size: such a
    // line is not visited (its size check would find nothing to do), and
    // costs little more than its bit and its line start.
    size_t start = 0;
    size_t base = 0;
    size_t limit = size_limit();
    for (; base + 64 <= size; base += 64) {
      for (uint64_t mask = line_feed_mask(data + base); mask != 0; mask &= mask - 1) {
        const size_t line_feed = base + static_cast<size_t>(std::countr_zero(mask));
        line_starts_.push_back(line_feed + 1);
        // An empty line starts with its line feed, which is no mark. Lines
        // that are not marked only count for the size check.
        if (may_be_marked(data, start, line_feed) || line_feed >= limit) {
          visit_line(start, line_feed);
          limit = size_limit();
        }
        start = line_feed + 1;
      }
    }
    for (; base < size; ++base) {
      if (data[base] != '\n') continue;
      line_starts_.push_back(base + 1);
      if (may_be_marked(data, start, base) || base >= limit) {
        visit_line(start, base);
        limit = size_limit();
      }
      start = base + 1;
    }
    visit_line(start, size);
    emit_chunk(size, false);
  }

 private:
  // A line whose line feed lies before this offset ends inside the size
  // allowed to the chunk being collected: its size check would do nothing.
  size_t size_limit() const {
    return options_.returnEachLine ? static_cast<size_t>(-1) : chunk_start_ + options_.chunkSize;
  }

  // The line text_[start, end), `end` being its line feed or the end of
  // the text.
  [[gnu::noinline]] void visit_line(size_t start, size_t end) {
    if (start < end && kLineMarks[static_cast<unsigned char>(text_[start])]) {
      const bool delimiter = frontmatter_end_ != std::string_view::npos && (start == 0 || start == frontmatter_end_);
      scan_line(start, text_.substr(start, end - start), delimiter);
    } else if (!options_.returnEachLine) {
      size_check(start, end - start);
    }
  }

 private:
  // Start offset of the line that closes a leading front-matter block, or
  // npos: the first line is "---" (trimmed) and a later line is too.
  size_t find_frontmatter_end() const {
    const size_t first_end = text_.find('\n');
    if (first_end == std::string_view::npos || trim_unicode(text_.substr(0, first_end)) != "---") {
      return std::string_view::npos;
    }
    size_t start = first_end + 1;
    while (true) {
      const size_t line_feed = text_.find('\n', start);
      const size_t end = line_feed == std::string_view::npos ? text_.size() : line_feed;
      if (trim_unicode(text_.substr(start, end - start)) == "---") return start;
      if (line_feed == std::string_view::npos) return std::string_view::npos;
      start = line_feed + 1;
    }
  }

  void scan_line(size_t start, std::string_view line, bool frontmatter_delimiter) {
    // Only lines that begin with '#', '`', '-', '*' or '_' can be headings,
    // fences or thematic breaks.
    const char first = line.empty() ? '\0' : line[0];
    if (first == '#') {
      const size_t level = heading_level(line);
      if (level != 0) {
        // Heading lines are taken out of chunk contents wherever they are,
        // in fenced blocks too.
        heading_lines_.push_back(HeadingLine{start, start + line.size()});
        if (!in_code_block_ && !frontmatter_delimiter) record_heading(start, level, line);
      }
    } else if (first == '`' && is_fence(line)) {
      if (in_code_block_) {
        in_code_block_ = false;
      } else {
        const std::string_view language = trim_unicode(line.substr(3));
        if (!language.empty() && pending_code_.empty()) pending_code_ = language;
        in_code_block_ = true;
      }
    } else if ((first == '-' || first == '*' || first == '_') && !in_code_block_ && !frontmatter_delimiter &&
               is_thematic_break(line)) {
      emit_chunk(start, false);
    }
    // The size check follows every line, inside fenced blocks and on
    // front-matter delimiters too.
    if (!options_.returnEachLine) size_check(start, line.size());
  }

  void record_heading(size_t start, size_t level, std::string_view line) {
    if (split_level_[level]) {
      // The first heading of a level never cuts; later ones do, and close
      // every heading at that level or deeper.
      if (seen_level_[level]) {
        emit_chunk(start, false);
        std::erase_if(heading_stack_, [level](const HeadingInForce& entry) { return entry.level >= level; });
      }
      seen_level_[level] = true;
    }
    size_t offset = HeadingInForce::kNotInText;
    // A level has one heading in force at a time: the text of the one it
    // replaces is not needed any more.
    const std::string_view text = heading_text(line, level, heading_texts_[level], offset);
    if (offset != HeadingInForce::kNotInText) offset += lead_ + start;
    const uint32_t serial = ++heading_serial_;
    for (auto& entry : heading_stack_) {
      if (entry.level == level) {
        entry.text = text;
        entry.serial = serial;
        entry.offset = offset;
        return;
      }
    }
    heading_stack_.push_back(HeadingInForce{static_cast<uint8_t>(level), serial, text, offset});
  }

  void size_check(size_t start, size_t length) {
    const size_t line_end = std::min(start + length + 1, text_.size());
    if (line_end <= chunk_start_ || line_end - chunk_start_ <= options_.chunkSize) return;
    size_t window_end = std::min(chunk_start_ + options_.chunkSize, line_end);
    // Forward to the end of a character cut in two (never past the line
    // end, which only malformed UTF-8 could ask for).
    window_end = std::min(utf8_boundary_forward(text_, window_end), line_end);
    size_t cut = search_.find_cut(window_end, last_chunk_end_, line_starts_);
    if (cut == SeparatorSearch::kNoCut || cut <= chunk_start_) cut = line_end;
    emit_chunk(cut, true);
  }

  // The entry of the last line start at or before `offset`, for an offset
  // up to the start of the line after the one being scanned, counted back
  // from entry `k` (at or after the one sought). Entries count line feeds:
  // there are j - k of them between the starts of entries k and j.
  size_t line_entry(size_t offset, size_t k) const {
    while (k > 0 && line_starts_[k] > offset) --k;
    return k;
  }
  size_t line_entry(size_t offset) const { return line_entry(offset, line_starts_.size() - 1); }

  // The chunk start moves (never back) to `offset`, at or before line
  // start entry `k`.
  void move_chunk_start(size_t offset, size_t k) {
    chunk_start_ = offset;
    start_line_ = line_entry(offset, k);
  }

  // The lines of raw = text_[from, from + raw.size()) without its heading
  // lines, joined with line feeds and trimmed. When the lines kept that
  // hold more than white space are all in one run (no heading line between
  // them), that is a slice of `raw` and is returned as one; otherwise it is
  // built in scratch_.
  std::string_view strip_heading_lines(size_t from, std::string_view raw, bool& in_raw) {
    in_raw = true;
    const size_t to = from + raw.size();
    // The heading lines that start in raw, from the list made while
    // scanning; a first line that begins inside a text line is tested on
    // its own. A line cut short by the end of raw is tested again as cut.
    size_t next = heading_lines_.size();
    while (next > 0 && heading_lines_[next - 1].start >= from) --next;
    const bool partial_first = from != 0 && text_[from - 1] != '\n';

    size_t runs = 0;  // runs of kept lines that are not all white space
    std::string_view only_run;
    size_t kept_from = 0;  // start (in raw) of the run of kept lines now open
    auto close_run = [&](size_t end) {
      const std::string_view run = raw.substr(kept_from, end - kept_from);
      if (!is_blank(run) && runs++ == 0) only_run = run;
    };
    bool any_heading = false;
    bool first = true;
    while (true) {
      size_t start;  // in raw
      size_t line_end;  // in raw; raw.size() when the line runs to its end
      if (first && partial_first) {
        first = false;
        if (raw[0] != '#') continue;
        start = 0;
        line_end = std::min(raw.find('\n'), raw.size());
      } else if (next < heading_lines_.size() && heading_lines_[next].start < to) {
        start = heading_lines_[next].start - from;
        line_end = std::min(heading_lines_[next].end, to) - from;
        ++next;
      } else {
        break;
      }
      first = false;
      if (heading_level_at(raw, start) == 0) continue;
      any_heading = true;
      // Lines before the heading line, without the line feed that ends them.
      if (start > kept_from) close_run(start - 1);
      if (line_end >= raw.size()) {
        kept_from = raw.size() + 1;
        break;
      }
      kept_from = line_end + 1;
    }
    if (!any_heading) return trim_text(raw);
    if (kept_from <= raw.size()) close_run(raw.size());
    if (runs == 0) return {};
    if (runs == 1) return trim_text(only_run);

    in_raw = false;
    scratch_.clear();
    scratch_.reserve(raw.size());
    bool first_kept = true;
    size_t line_start = 0;
    while (true) {
      const size_t line_feed = raw.find('\n', line_start);
      const size_t line_end = line_feed == std::string_view::npos ? raw.size() : line_feed;
      const std::string_view line = raw.substr(line_start, line_end - line_start);
      if (heading_level(line) == 0) {
        if (!first_kept) scratch_.push_back('\n');
        scratch_.append(line);
        first_kept = false;
      }
      if (line_feed == std::string_view::npos) break;
      line_start = line_feed + 1;
    }
    return trim_text(scratch_);
  }

  void emit_chunk(size_t end, bool size_cut) {
    forget_before(chunk_start_);
    const size_t pos = std::min(end, text_.size());
    const size_t from = std::min(pos, chunk_start_);
    const std::string_view raw = text_.substr(from, pos - from);
    // A slice with nothing new after the last chunk but white space would
    // only repeat that chunk's overlap: skip it like a blank one.
    const size_t fresh = std::max(from, last_chunk_end_);
    if (fresh >= pos || is_blank(text_.substr(fresh, pos - fresh))) {
      move_chunk_start(pos, line_entry(pos));
      return;
    }

    ChunkView chunk;
    if (options_.stripHeaders) {
      chunk.content = strip_heading_lines(from, raw, chunk.content_in_text);
      if (chunk.content.empty()) {
        move_chunk_start(pos, line_entry(pos));
        return;
      }
    } else {
      chunk.content = trim_unicode_right(raw);
    }

    const size_t end_line = line_entry(pos);
    const auto line_feeds = static_cast<uint32_t>(end_line - start_line_);
    chunk.loc = ChunkLocation{next_line_, next_line_ + line_feeds};
    chunk.headers = heading_stack_;
    if (!pending_code_.empty()) chunk.code = pending_code_;
    if (options_.returnEachLine) {
      deliver_lines(chunk);
    } else {
      sink_.chunk(chunk);
    }
    pending_code_ = {};
    last_chunk_end_ = pos;

    if (size_cut && options_.chunkOverlap != 0) {
      const size_t overlap = std::min(raw.size() - 1, static_cast<size_t>(options_.chunkOverlap));
      move_chunk_start(std::min(utf8_boundary_forward(text_, pos - overlap), pos), end_line);
    } else {
      move_chunk_start(pos, end_line);
    }
    next_line_ += line_feeds;
  }

  // Drops the line starts and heading lines before `offset` now and then:
  // no slice starts before the chunk start, which never moves back.
  void forget_before(size_t offset) {
    constexpr size_t kKeep = 1024;
    if (line_starts_.size() > 2 * kKeep && line_starts_[line_starts_.size() / 2] < offset) {
      // The first half goes but its first entry (the start of the text).
      const size_t drop = line_starts_.size() / 2 - 1;
      line_starts_.erase(line_starts_.begin() + 1, line_starts_.begin() + 1 + static_cast<std::ptrdiff_t>(drop));
      start_line_ -= drop;
    }
    if (heading_lines_.size() > 2 * kKeep && heading_lines_[heading_lines_.size() / 2].start < offset) {
      heading_lines_.erase(heading_lines_.begin(),
                           heading_lines_.begin() + static_cast<std::ptrdiff_t>(heading_lines_.size() / 2));
    }
  }

  // One chunk per non-blank line of the content, numbered from the chunk's
  // first line.
  void deliver_lines(const ChunkView& parent) {
    const std::string_view content = parent.content;
    ChunkView piece = parent;
    uint32_t line = parent.loc.from;
    size_t start = 0;
    while (true) {
      const size_t line_feed = content.find('\n', start);
      const size_t end = line_feed == std::string_view::npos ? content.size() : line_feed;
      piece.content = content.substr(start, end - start);
      if (!is_blank(piece.content)) {
        piece.loc = ChunkLocation{line, line};
        sink_.chunk(piece);
      }
      if (line_feed == std::string_view::npos) break;
      start = line_feed + 1;
      ++line;
    }
  }

  std::string_view text_;
  size_t lead_;
  const SplitterOptions& options_;
  ChunkSink& sink_;
  SeparatorSearch search_;
  bool split_level_[7] = {};
  bool seen_level_[7] = {};
  size_t frontmatter_end_ = std::string_view::npos;
  size_t chunk_start_ = 0;
  size_t last_chunk_end_ = 0;
  uint32_t next_line_ = 1;
  uint32_t heading_serial_ = 0;
  bool in_code_block_ = false;
  std::string_view pending_code_;  // a slice of text_
  std::vector<HeadingInForce> heading_stack_;
  std::string heading_texts_[7];  // by level: the texts with marks taken out
  std::string scratch_;
  // Start offsets of the lines scanned so far and of the next one.
  std::vector<size_t> line_starts_;
  size_t start_line_ = 0;           // entry of the last line start at or before chunk_start_
  // The heading lines scanned so far: start offset, and the offset of the
  // line feed that ends the line (or the end of the text).
  struct HeadingLine {
    size_t start;
    size_t end;
  };
  std::vector<HeadingLine> heading_lines_;
};

// Copies each chunk into a MarkdownChunk.
class CollectingSink final : public ChunkSink {
 public:
  explicit CollectingSink(std::vector<MarkdownChunk>& chunks) : chunks_(chunks) {}

  void chunk(const ChunkView& view) override {
    MarkdownChunk& chunk = chunks_.emplace_back();
    chunk.content.assign(view.content);
    if (!view.headers.empty()) {
      auto& headers = chunk.headers.emplace();
      headers.reserve(view.headers.size());
      for (const HeadingInForce& heading : view.headers) {
        headers.emplace_back(std::string{'h', static_cast<char>('0' + heading.level)}, heading.text);
      }
    }
    if (view.code) chunk.code.emplace(*view.code);
    chunk.loc = view.loc;
  }

 private:
  std::vector<MarkdownChunk>& chunks_;
};

}  // namespace

SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options, ChunkSink& sink) {
  if (options.chunkOverlap >= options.chunkSize) return SplitStatus{std::string(kOverlapError)};
  std::string_view rest = text;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  rest = trim_unicode_left(rest);
  if (rest.empty()) return {};
  Splitter(rest, static_cast<size_t>(rest.data() - text.data()), options, sink).run();
  return {};
}

SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options,
                                std::vector<MarkdownChunk>& chunks) {
  if (options.chunkOverlap >= options.chunkSize) return SplitStatus{std::string(kOverlapError)};
  chunks.clear();
  CollectingSink sink(chunks);
  return split_markdown_text(text, options, sink);
}

}  // namespace brivel

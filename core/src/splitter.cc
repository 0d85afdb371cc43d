#include "splitter.h"

#include <algorithm>
#include <bit>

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
  fence_marks_ = 0;
  last_cut_.fill(kNoCut);
  last_cut_in_fence_.fill(false);
}

// Reads bytes [from, to) one at a time. A run of m backquotes holds m / 3
// fence marks (the left-to-right count takes three, then goes on after
// them), so the count of marks that end at or before a position is kept
// with the run length alone. Each separator ends with a line feed or a
// space, never with a backquote, so the mark count at the moment a
// separator is recorded is the count before its cut.
void SeparatorSearch::scan_bytes(size_t from, size_t to) {
  const char* data = text_.data();
  for (size_t i = from; i < to; ++i) {
    const char c = data[i];
    if (c == '`') {
      if (++backquote_run_ % 3 == 0) ++fence_marks_;
      continue;
    }
    backquote_run_ = 0;
    if (c == ' ') {
      record(3, i + 1);
    } else if (c == '\n') {
      record(2, i + 1);
      if (i >= 1 && data[i - 1] == '\n') record(0, i + 1);
      if (i >= 3 && data[i - 1] == '`' && data[i - 2] == '`' && data[i - 3] == '`') record(1, i + 1);
    }
  }
}

#if defined(__SSE2__)
namespace {

// Bit i set where block[i] == c, for the 64 bytes at `block`.
inline uint64_t match_mask(const __m128i (&block)[4], char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block[k], wanted)))) << (16 * k);
  }
  return mask;
}

// Offset just past the last set bit of a non-zero mask.
inline size_t past_last(uint64_t mask) { return 64 - static_cast<size_t>(std::countl_zero(mask)); }

}  // namespace
#endif

// Reads bytes [scanned_, to). 64 bytes at a time where SSE2 is there (the
// last block of a call masked to its end; bytes past `to` but inside the
// text may be loaded and are ignored): a block without a backquote leaves
// the mark count as it is, so only the last space, line feed and pair of
// line feeds in it matter, and "```\n" can only end on its first byte,
// right after a run of backquotes.
void SeparatorSearch::advance(size_t to) {
  bytes_scanned_ += to - scanned_;
  size_t i = scanned_;
#if defined(__SSE2__)
  const char* data = text_.data();
  for (; i < to && i + 64 <= text_.size(); i += 64) {
    const size_t length = std::min<size_t>(to - i, 64);
    const uint64_t wanted = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    __m128i block[4];
    for (int k = 0; k < 4; ++k) block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
    if ((match_mask(block, '`') & wanted) != 0) {
      scan_bytes(i, i + length);
      continue;
    }
    const uint64_t spaces = match_mask(block, ' ') & wanted;
    const uint64_t feeds = match_mask(block, '\n') & wanted;
    if (spaces != 0) record(3, i + past_last(spaces));
    if (feeds != 0) {
      record(2, i + past_last(feeds));
      const uint64_t feed_before = i >= 1 && data[i - 1] == '\n' ? 1 : 0;
      const uint64_t pairs = feeds & ((feeds << 1) | feed_before);
      if (pairs != 0) record(0, i + past_last(pairs));
      if ((feeds & 1) != 0 && backquote_run_ >= 3) record(1, i + 1);
    }
    backquote_run_ = 0;
  }
  if (i < to) scan_bytes(i, to);
#else
  scan_bytes(i, to);
#endif
  scanned_ = to;
}

size_t SeparatorSearch::find_cut(size_t window_end, size_t last_chunk_end) {
  window_end = std::min(window_end, text_.size());
  if (window_end < scanned_) restart();
  advance(window_end);
  for (size_t k = 0; k < kSeparatorCount; ++k) {
    const size_t cut = last_cut_[k];
    if (cut == kNoCut || last_cut_in_fence_[k] || cut <= last_chunk_end) continue;
    return cut;
  }
  return kNoCut;
}

// ---------------------------------------------------------------------------
// The splitter

namespace {

constexpr std::string_view kOverlapError = "chunk_overlap must be less than chunk_size";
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
// trimmed. A closing run of "#" stays.
std::string heading_text(std::string_view line, size_t level) {
  std::string text;
  for (char c : line.substr(level + 1)) {
    if (c != '*' && c != '_' && c != '`') text.push_back(c);
  }
  const std::string_view trimmed = trim_unicode(text);
  return std::string(trimmed);
}

bool is_thematic_break(std::string_view line) { return line == "---" || line == "***" || line == "___"; }

bool is_fence(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "```"; }

uint32_t count_line_feeds(std::string_view text) {
  const char* data = text.data();
  size_t i = 0;
  size_t count = 0;
#if defined(__SSE2__)
  // Per-byte counters (a match compares as -1, so subtracting counts it),
  // summed before any of them can pass 255.
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counters = _mm_setzero_si128();
    const size_t blocks = std::min<size_t>((text.size() - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < text.size(); ++i) count += data[i] == '\n' ? 1 : 0;
  return static_cast<uint32_t>(count);
}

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

// Finds the line feeds of a text left to right, 64 bytes at a time where
// SSE2 is there (most lines are shorter than that).
class LineFeedFinder {
 public:
  explicit LineFeedFinder(std::string_view text) : text_(text) {}

  // The first line feed at or after `from`, or npos; `from` never
  // decreases from one call to the next.
  size_t next(size_t from) {
#if defined(__SSE2__)
    while (from + 64 <= text_.size()) {
      if (from < block_ || from >= block_ + 64) {
        block_ = from;
        mask_ = 0;
        const __m128i line_feed = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + from + 16 * k));
          mask_ |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed))))
                   << (16 * k);
        }
      }
      const uint64_t ahead = mask_ & (~uint64_t{0} << (from - block_));
      if (ahead != 0) return block_ + static_cast<size_t>(std::countr_zero(ahead));
      from = block_ + 64;
    }
#endif
    return text_.find('\n', from);
  }

 private:
  std::string_view text_;
  size_t block_ = std::string_view::npos;  // start of the 64 bytes in mask_
  uint64_t mask_ = 0;
};

class Splitter {
 public:
  Splitter(std::string_view text, const SplitterOptions& options, ChunkSink& sink)
      : text_(text), options_(options), sink_(sink), search_(text) {
    for (uint8_t tag : options.headersToSplitOn) {
      if (tag >= 7 && tag <= 12) split_level_[tag - 6] = true;
    }
  }

  void run() {
    const size_t frontmatter_end = find_frontmatter_end();
    LineFeedFinder line_feeds(text_);
    size_t start = 0;
    while (true) {
      const size_t line_feed = line_feeds.next(start);
      const size_t end = line_feed == std::string_view::npos ? text_.size() : line_feed;
      const bool delimiter = frontmatter_end != std::string_view::npos && (start == 0 || start == frontmatter_end);
      scan_line(start, text_.substr(start, end - start), delimiter);
      if (line_feed == std::string_view::npos) break;
      start = line_feed + 1;
    }
    emit_chunk(text_.size(), false);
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
    if (is_fence(line)) {
      if (in_code_block_) {
        in_code_block_ = false;
      } else {
        const std::string_view language = trim_unicode(line.substr(3));
        if (!language.empty() && pending_code_.empty()) pending_code_.assign(language);
        in_code_block_ = true;
      }
    } else if (!in_code_block_ && !frontmatter_delimiter) {
      const size_t level = heading_level(line);
      if (level != 0) {
        record_heading(start, level, line);
      } else if (is_thematic_break(line)) {
        emit_chunk(start, false);
      }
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
    std::string text = heading_text(line, level);
    const uint32_t serial = ++heading_serial_;
    for (auto& entry : heading_stack_) {
      if (entry.level == level) {
        entry.text = std::move(text);
        entry.serial = serial;
        return;
      }
    }
    heading_stack_.push_back(HeadingInForce{static_cast<uint8_t>(level), serial, std::move(text)});
  }

  void size_check(size_t start, size_t length) {
    const size_t line_end = std::min(start + length + 1, text_.size());
    if (line_end <= chunk_start_ || line_end - chunk_start_ <= options_.chunkSize) return;
    size_t window_end = std::min(chunk_start_ + options_.chunkSize, line_end);
    // Forward to the end of a character cut in two (never past the line
    // end, which only malformed UTF-8 could ask for).
    window_end = std::min(utf8_boundary_forward(text_, window_end), line_end);
    size_t cut = search_.find_cut(window_end, last_chunk_end_);
    if (cut == SeparatorSearch::kNoCut || cut <= chunk_start_) cut = line_end;
    emit_chunk(cut, true);
  }

  // The lines of `raw` without its heading lines, joined with line feeds
  // and trimmed. When the lines kept that hold more than white space are
  // all in one run (no heading line between them), that is a slice of
  // `raw` and is returned as one; otherwise it is built in scratch_.
  std::string_view strip_heading_lines(std::string_view raw, bool& in_raw) {
    in_raw = true;
    size_t runs = 0;  // runs of kept lines that are not all white space
    std::string_view only_run;
    size_t kept_from = 0;  // start of the run of kept lines now open
    auto close_run = [&](size_t end) {
      const std::string_view run = raw.substr(kept_from, end - kept_from);
      if (!is_all_unicode_space(run) && runs++ == 0) only_run = run;
    };
    bool any_heading = false;
    for (size_t hash = raw.find('#'); hash != std::string_view::npos; hash = raw.find('#', hash + 1)) {
      if (hash != 0 && raw[hash - 1] != '\n') continue;
      if (heading_level_at(raw, hash) == 0) continue;
      any_heading = true;
      // Lines before the heading line, without the line feed that ends them.
      if (hash > kept_from) close_run(hash - 1);
      const size_t line_feed = raw.find('\n', hash);
      if (line_feed == std::string_view::npos) {
        kept_from = raw.size() + 1;
        break;
      }
      kept_from = line_feed + 1;
      hash = line_feed;
    }
    if (!any_heading) return trim_unicode(raw);
    if (kept_from <= raw.size()) close_run(raw.size());
    if (runs == 0) return {};
    if (runs == 1) return trim_unicode(only_run);

    in_raw = false;
    scratch_.clear();
    bool first = true;
    size_t line_start = 0;
    while (true) {
      const size_t line_feed = raw.find('\n', line_start);
      const size_t line_end = line_feed == std::string_view::npos ? raw.size() : line_feed;
      const std::string_view line = raw.substr(line_start, line_end - line_start);
      if (heading_level(line) == 0) {
        if (!first) scratch_.push_back('\n');
        scratch_.append(line);
        first = false;
      }
      if (line_feed == std::string_view::npos) break;
      line_start = line_feed + 1;
    }
    return trim_unicode(scratch_);
  }

  void emit_chunk(size_t end, bool size_cut) {
    const size_t pos = std::min(end, text_.size());
    const size_t from = std::min(pos, chunk_start_);
    const std::string_view raw = text_.substr(from, pos - from);
    // A slice with nothing new after the last chunk but white space would
    // only repeat that chunk's overlap: skip it like a blank one.
    const size_t fresh = std::max(from, last_chunk_end_);
    if (fresh >= pos || is_all_unicode_space(text_.substr(fresh, pos - fresh))) {
      chunk_start_ = pos;
      return;
    }

    ChunkView chunk;
    if (options_.stripHeaders) {
      chunk.content = strip_heading_lines(raw, chunk.content_in_text);
      if (chunk.content.empty()) {
        chunk_start_ = pos;
        return;
      }
    } else {
      chunk.content = trim_unicode_right(raw);
    }

    const uint32_t line_feeds = count_line_feeds(raw);
    chunk.loc = ChunkLocation{next_line_, next_line_ + line_feeds};
    chunk.headers = heading_stack_;
    if (!pending_code_.empty()) chunk.code = pending_code_;
    if (options_.returnEachLine) {
      deliver_lines(chunk);
    } else {
      sink_.chunk(chunk);
    }
    pending_code_.clear();
    last_chunk_end_ = pos;

    if (size_cut && options_.chunkOverlap != 0) {
      const size_t overlap = std::min(raw.size() - 1, static_cast<size_t>(options_.chunkOverlap));
      chunk_start_ = std::min(utf8_boundary_forward(text_, pos - overlap), pos);
    } else {
      chunk_start_ = pos;
    }
    next_line_ += line_feeds;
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
      if (!is_all_unicode_space(piece.content)) {
        piece.loc = ChunkLocation{line, line};
        sink_.chunk(piece);
      }
      if (line_feed == std::string_view::npos) break;
      start = line_feed + 1;
      ++line;
    }
  }

  std::string_view text_;
  const SplitterOptions& options_;
  ChunkSink& sink_;
  SeparatorSearch search_;
  bool split_level_[7] = {};
  bool seen_level_[7] = {};
  size_t chunk_start_ = 0;
  size_t last_chunk_end_ = 0;
  uint32_t next_line_ = 1;
  uint32_t heading_serial_ = 0;
  bool in_code_block_ = false;
  std::string pending_code_;
  std::vector<HeadingInForce> heading_stack_;
  std::string scratch_;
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
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = trim_unicode_left(text);
  if (text.empty()) return {};
  Splitter(text, options, sink).run();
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

#include "splitter.h"

#include <algorithm>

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

// Reads bytes [scanned_, to). A run of m backquotes holds m / 3 fence marks
// (the left-to-right count takes three, then goes on after them), so the
// count of marks that end at or before a position is kept with the run
// length alone. Each separator ends with a line feed or a space, never with
// a backquote, so the mark count at the moment a separator is recorded is
// the count before its cut.
void SeparatorSearch::advance(size_t to) {
  const char* data = text_.data();
  bytes_scanned_ += to - scanned_;
  for (size_t i = scanned_; i < to; ++i) {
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
  return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

class Splitter {
 public:
  Splitter(std::string_view text, const SplitterOptions& options, std::vector<MarkdownChunk>& chunks)
      : text_(text), options_(options), chunks_(chunks), search_(text) {
    for (uint8_t tag : options.headersToSplitOn) {
      if (tag >= 7 && tag <= 12) split_level_[tag - 6] = true;
    }
  }

  void run() {
    const size_t frontmatter_end = find_frontmatter_end();
    size_t start = 0;
    while (true) {
      const size_t line_feed = text_.find('\n', start);
      const size_t end = line_feed == std::string_view::npos ? text_.size() : line_feed;
      const bool delimiter = frontmatter_end != std::string_view::npos && (start == 0 || start == frontmatter_end);
      scan_line(start, text_.substr(start, end - start), delimiter);
      if (line_feed == std::string_view::npos) break;
      start = line_feed + 1;
    }
    emit_chunk(text_.size(), false);
    if (options_.returnEachLine) expand_lines();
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
    const auto tag = static_cast<uint8_t>(level + 6);
    if (split_level_[level]) {
      // The first heading of a level never cuts; later ones do, and close
      // every heading at that level or deeper.
      if (seen_level_[level]) {
        emit_chunk(start, false);
        std::erase_if(heading_stack_, [tag](const auto& entry) { return entry.first >= tag; });
      }
      seen_level_[level] = true;
    }
    std::string text = heading_text(line, level);
    for (auto& entry : heading_stack_) {
      if (entry.first == tag) {
        entry.second = std::move(text);
        return;
      }
    }
    heading_stack_.emplace_back(tag, std::move(text));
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

    MarkdownChunk chunk;
    if (options_.stripHeaders) {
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
      const std::string_view content = trim_unicode(scratch_);
      if (content.empty()) {
        chunk_start_ = pos;
        return;
      }
      chunk.content.assign(content);
    } else {
      chunk.content.assign(trim_unicode_right(raw));
    }

    const uint32_t line_feeds = count_line_feeds(raw);
    chunk.loc = ChunkLocation{next_line_, next_line_ + line_feeds};
    if (!heading_stack_.empty()) {
      auto& headers = chunk.headers.emplace();
      headers.reserve(heading_stack_.size());
      for (const auto& [tag, text] : heading_stack_) {
        headers.emplace_back(std::string{'h', static_cast<char>('0' + (tag - 6))}, text);
      }
    }
    if (!pending_code_.empty()) {
      chunk.code = std::move(pending_code_);
      pending_code_.clear();
    }
    chunks_.push_back(std::move(chunk));
    last_chunk_end_ = pos;

    if (size_cut && options_.chunkOverlap != 0) {
      const size_t overlap = std::min(raw.size() - 1, static_cast<size_t>(options_.chunkOverlap));
      chunk_start_ = std::min(utf8_boundary_forward(text_, pos - overlap), pos);
    } else {
      chunk_start_ = pos;
    }
    next_line_ += line_feeds;
  }

  // One chunk per non-blank line of every chunk's content, numbered from
  // the parent's first line.
  void expand_lines() {
    std::vector<MarkdownChunk> parents;
    parents.swap(chunks_);
    for (const auto& parent : parents) {
      const uint32_t first_line = parent.loc ? parent.loc->from : 1;
      const std::string_view content = parent.content;
      uint32_t piece = 0;
      size_t start = 0;
      while (true) {
        const size_t line_feed = content.find('\n', start);
        const size_t end = line_feed == std::string_view::npos ? content.size() : line_feed;
        const std::string_view line = content.substr(start, end - start);
        if (!is_all_unicode_space(line)) {
          MarkdownChunk chunk;
          chunk.content.assign(line);
          chunk.headers = parent.headers;
          chunk.code = parent.code;
          chunk.loc = ChunkLocation{first_line + piece, first_line + piece};
          chunks_.push_back(std::move(chunk));
        }
        if (line_feed == std::string_view::npos) break;
        start = line_feed + 1;
        ++piece;
      }
    }
  }

  std::string_view text_;
  const SplitterOptions& options_;
  std::vector<MarkdownChunk>& chunks_;
  SeparatorSearch search_;
  bool split_level_[7] = {};
  bool seen_level_[7] = {};
  size_t chunk_start_ = 0;
  size_t last_chunk_end_ = 0;
  uint32_t next_line_ = 1;
  bool in_code_block_ = false;
  std::string pending_code_;
  std::vector<std::pair<uint8_t, std::string>> heading_stack_;
  std::string scratch_;
};

}  // namespace

SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options,
                                std::vector<MarkdownChunk>& chunks) {
  if (options.chunkOverlap >= options.chunkSize) return SplitStatus{std::string(kOverlapError)};
  chunks.clear();
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = trim_unicode_left(text);
  if (text.empty()) return {};
  Splitter(text, options, chunks).run();
  return {};
}

}  // namespace brivel

// Header-aware splitting of Markdown text into chunks for retrieval systems:
// cuts at repeated headings and thematic breaks, and by size at preferred
// separators (outside fenced blocks) with overlap. Offsets are bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel {

struct SplitterOptions {
  std::vector<uint8_t> headersToSplitOn{8, 9, 10, 11, 12};  // TagIds of h2..h6
  uint32_t chunkSize = 1000;
  uint32_t chunkOverlap = 200;
  bool returnEachLine = false;
  bool stripHeaders = true;
};

struct ChunkLocation {
  uint32_t from = 0;
  uint32_t to = 0;
};

struct MarkdownChunk {
  std::string content;
  // ("h1".."h6", heading text) in stack order; absent with no heading in force.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::string> code;
  std::optional<ChunkLocation> loc;
};

// A heading in force while a chunk is cut: its level (1..6), its text, and
// a number that changes whenever a heading is recorded, so a reader of many
// chunks can tell a heading it has already seen from a new one. When the
// text stands as it is in the text given to the split, `offset` is where
// (else kNotInText). `text` is a slice of the text given to the split or
// of the splitter's own buffer, valid only during the call that delivers
// the chunk.
struct HeadingInForce {
  static constexpr size_t kNotInText = static_cast<size_t>(-1);
  uint8_t level = 0;
  uint32_t serial = 0;
  std::string_view text;
  size_t offset = kNotInText;
};

// A chunk as the splitter cuts it, before anything is copied. `content` is
// a slice of the text given to the splitter when `content_in_text` is set,
// else of the splitter's own buffer; like `headers`, it is valid only during
// the call that delivers it. `code` is always a slice of the text.
struct ChunkView {
  std::string_view content;
  bool content_in_text = true;
  std::span<const HeadingInForce> headers;  // stack order; empty with none in force
  std::optional<std::string_view> code;
  ChunkLocation loc;
};

// Receives the chunks of a split, in order.
class ChunkSink {
 public:
  virtual void chunk(const ChunkView& chunk) = 0;

 protected:
  ~ChunkSink() = default;
};

// Empty error = success. The only failure is an overlap not smaller than
// the chunk size: "chunk_overlap must be less than chunk_size".
struct SplitStatus {
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

// Splits `text` into `chunks` (cleared first; left untouched on failure).
SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options,
                                std::vector<MarkdownChunk>& chunks);

// The same split, handing each chunk to `sink` as it is cut (nothing is
// delivered on failure).
SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options, ChunkSink& sink);

// The search behind a size cut. For a window end it finds, for each
// separator in order of preference ("\n\n", "```\n", "\n", " "), the last
// occurrence lying wholly before the window end anywhere in the text; the
// cut just after it is rejected when an odd number of "```" (counted left
// to right from the start of the text, without overlaps) precede it, or
// when it is not after `last_chunk_end`. The first cut not rejected is the
// answer, kNoCut when there is none.
//
// It reads the text forward once for the backquotes (fence marks and
// "```\n"), and for each other separator searches backward from the window
// end only down to where the previous search of that separator ended, so
// window ends that never decrease (as in the splitter) cost linear time in
// all; a smaller window end restarts the search from the start of the text.
class SeparatorSearch {
 public:
  static constexpr size_t kNoCut = static_cast<size_t>(-1);

  explicit SeparatorSearch(std::string_view text) : text_(text) { restart(); }

  size_t find_cut(size_t window_end, size_t last_chunk_end);

  // The same answer, the cuts after "\n\n" and "\n" taken from the line
  // starts of the text instead of a search: `line_starts` holds, in
  // increasing order, offsets just after line feeds (and maybe 0 first),
  // among them every one in (last_chunk_end, window_end]. The splitter
  // knows them from its scan, and a few lines cost less to look at than
  // the bytes they hold. (Calls of the other form after this one search
  // back to where they last stopped.)
  size_t find_cut(size_t window_end, size_t last_chunk_end, std::span<const size_t> line_starts);

  // Bytes read by the search since construction (a measure of the work
  // done).
  size_t bytes_scanned() const { return bytes_scanned_; }

 private:
  // A separator found by searching backward: "\n\n", "\n" or " ".
  struct Backward {
    char byte;
    bool doubled;               // the byte twice
    size_t searched = 0;        // occurrences ending before this are known
    size_t last_cut = kNoCut;   // cut after the last of them
  };

  void restart();
  void advance(size_t to);
  size_t last_cut(Backward& separator, size_t window_end);
  bool in_fence(size_t cut) const;

  std::string_view text_;
  size_t scanned_ = 0;          // bytes [0, scanned_) have been read forward
  size_t backquote_run_ = 0;    // backquotes just before scanned_
  // With no run open: the first backquote at or after scanned_ (the end of
  // the text for none), when known.
  size_t next_backquote_ = 0;
  bool next_backquote_known_ = false;
  size_t bytes_scanned_ = 0;
  std::vector<size_t> mark_ends_;    // offset just after each "```" counted
  size_t fence_line_cut_ = kNoCut;   // cut after the last "```\n"
  Backward blank_line_{'\n', true};
  Backward line_feed_{'\n', false};
  Backward space_{' ', false};
};

}  // namespace brivel

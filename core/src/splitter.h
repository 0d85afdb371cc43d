// Header-aware splitting of Markdown text into chunks for retrieval systems:
// cuts at repeated headings and thematic breaks, and by size at preferred
// separators (outside fenced blocks) with overlap. Offsets are bytes.
#pragma once

#include <cstdint>
#include <optional>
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

// Empty error = success. The only failure is an overlap not smaller than
// the chunk size: "chunk_overlap must be less than chunk_size".
struct SplitStatus {
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

SplitStatus split_markdown_text(std::string_view text, const SplitterOptions& options,
                                std::vector<MarkdownChunk>& chunks);

}  // namespace brivel

#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brivel::testing {

std::string to_markdown(std::string_view html, const ConvertOptions& options) {
  return convert_document(html, options).markdown;
}

std::string stream_markdown(std::string_view html, size_t chunk_size, const ConvertOptions& options) {
  auto stream = create_stream(options);
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t end = std::min(html.size(), pos + std::max<size_t>(chunk_size, 1));
    while (end < html.size() && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) ++end;
    out += feed_copy(*stream, html.substr(pos, end - pos));
    pos = end;
  }
  out += finish_stream(*stream);
  return out;
}

std::string feed_copy(MarkdownStreamState& stream, std::string_view chunk) {
  std::string copy(chunk);
  std::string out = feed_chunk(stream, copy);
  std::fill(copy.begin(), copy.end(), '\x01');
  return out;
}

std::string trim_end(std::string_view text) { return std::string(trim_unicode_right(text)); }

std::vector<std::pair<std::string, std::string>> corpus_pages() {
  std::vector<std::pair<std::string, std::string>> pages;
  std::error_code ec;
  std::filesystem::path dir(BRIVEL_CORPUS_DIR);
  if (!std::filesystem::is_directory(dir, ec)) return pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    pages.emplace_back(entry.path().filename().string(), buffer.str());
  }
  // Directory iteration has no specified order; sorting by file name makes runs repeatable.
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace brivel::testing

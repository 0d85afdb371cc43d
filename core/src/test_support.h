// Helpers shared by the core's tests: conversion in one piece and in
// chunks, and access to the corpus of real pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brivel.h"

namespace brivel::testing {

// The Markdown of a one-shot conversion.
std::string to_markdown(std::string_view html, const ConvertOptions& options = {});

// The concatenated pieces of a stream fed chunks of `chunk_size` bytes
// (never cutting a character), followed by finish. Each chunk is a copy
// that is overwritten once fed, as a caller may reuse its buffer.
std::string stream_markdown(std::string_view html, size_t chunk_size, const ConvertOptions& options = {});

// Feeds `chunk` to the stream from a copy overwritten once fed.
std::string feed_copy(MarkdownStreamState& stream, std::string_view chunk);

// The stream output with trailing white space removed.
std::string trim_end(std::string_view text);

// (file name, contents) of every corpus page; empty when the corpus folder
// is not there.
std::vector<std::pair<std::string, std::string>> corpus_pages();

}  // namespace brivel::testing

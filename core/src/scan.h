// The streaming HTML scanner. It reads bytes strictly forward, collects
// text into the state's text run (collapsing white space and escaping
// the few Markdown characters that need it), and raises the element and
// text events of convert/parse. Whatever cannot be decided before the chunk
// ends is returned as a tail (always starting at a '<') for the driver to
// put in front of the next chunk.
//
// The views handed to the events borrow the chunk; whatever outlives the
// call (frame names, attributes, the tail) is copied.
//
// Writes the state's text group (TextRunState); reads the others.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "state.h"

namespace brivel {

struct TagEnd {
  bool found = false;
  size_t lastMarkup = 0;  // position of the tag's last markup byte
  size_t after = 0;       // position just after the tag
  bool selfClosing = false;
  char quoteBeforeLast = 0;  // not found: the open quote before the input's last byte
};

// Scans `input` to its end; returns the length of the tail (the last bytes
// of `input` that must be scanned again with the next chunk).
size_t scan_chunk(ConversionState& state, std::string_view input);

// What the renderer wrote on the current code line inside pre: `empty`
// when the line holds nothing yet (white space was dropped, a line feed
// ended it), else markup stands on it and a backquote that follows cannot
// close the fence.
void set_code_line_empty(ConversionState& state, bool empty);

// Finds the end of a start tag, walking from `from` (just after the name).
// `quote` is the quote open at `from` (0 for none), for resuming a search.
TagEnd find_tag_end(std::string_view input, size_t from, char quote = 0);

// A set of attribute names: those a tag's rule reads and those the plugins
// test. Empty names in `rule` end it.
struct AttributeNames {
  std::span<const std::string_view> rule;
  const std::vector<std::string>* plugins = nullptr;
};

// Parses the attribute text of a start tag into `out` (cleared first),
// whose views borrow `text` where they can (see AttributeList). With
// `only`, just the attributes of those names are kept (each with the value
// the whole list would give it). With `records`, all of them also go to
// the record list as a new element's list (ExtractedElements::beginList).
void parse_attributes(std::string_view text, AttributeList& out, const AttributeNames* only = nullptr,
                      ExtractedElements* records = nullptr);

// In a stream at the end of a chunk: the attribute lists of the elements
// opened since the last call stop borrowing the chunk (AttributeList::own).
void keep_attributes(ConversionState& state);

}  // namespace brivel

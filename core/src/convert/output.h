// Markdown rendering: the built-in rule of every known tag (TagHandler),
// the opening and closing markup, and the two writers that append markup
// and text to ConversionState::output, merging newlines and spaces at its
// end. Lists, block quotes, code fences, tables, links, images, the clean
// repairs and line wrapping are kept here too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "../types.h"

namespace brivel {

struct TagHandler {
  bool present = false;  // html, path, object and caption have no handler
  bool isSelfClosing = false;
  bool rawText = false;
  bool collapsesInnerWhiteSpace = false;
  bool isInline = false;
  bool spacingSet = false;
  uint8_t spacing[2] = {2, 2};
  bool dropsText = false;
  bool needsAttributes = false;
};

// The built-in rule of a known tag.
const TagHandler& tag_handler(TagId tag);

// What the plugin steps decided at an element's open.
struct OpenDecision {
  bool skipMarkup = false;
  bool filteredOut = false;
};

// Rendering at element open. The new frame is on top of the stack, its
// counters raised. Runs the pending pre-fence check, the opening markup
// (built-in or override) with its spacing, and the list, table, link,
// heading-anchor and collapse bookkeeping.
void output_open(ConversionState& state, const OpenDecision& decision);

// Runs while the closing element is still on top of the stack, before the
// pop: the link-text fallback (title, then aria-label).
void output_close_prepare(ConversionState& state);

// Rendering at element close. `frame` has left the stack; the per-tag
// counters still include it. Writes the closing markup (unless suppressed)
// and runs the code-block, collapse and list bookkeeping.
void output_close(ConversionState& state, ElementFrame& frame);

// Appends one text run (already decoded and white-space processed).
void write_text(ConversionState& state, std::string_view text, bool leading_trim);

// The fragment-link pass over the finished, trimmed one-shot output.
// `trimmed_at_start` is the number of bytes the leading trim removed.
void fragment_pass(ConversionState& state, size_t trimmed_at_start);

}  // namespace brivel

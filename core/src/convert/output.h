// Markdown rendering: the built-in rule of every known tag (TagHandler),
// the opening and closing markup, and the two writers that append markup
// and text to the output, merging newlines and spaces at its
// end. Lists, block quotes, code fences, tables, links, images, the clean
// repairs and line wrapping are kept here too.
//
// Writes the state's render group (RenderState) and the renderer's fields
// of a frame; reads the others. The functions below the line "What the
// other modules may ask of the output" are the only way others change it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../state.h"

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
  // With needsAttributes: every attribute name the rule reads.
  std::array<std::string_view, 3> attributeNames{};
};

// The built-in rule of a known tag.
extern const std::array<TagHandler, kTagCount> kTagHandlers;
inline const TagHandler& tag_handler(TagId tag) { return kTagHandlers[tag]; }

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
// pop: the link-text fallback (title, then aria-label) of a link that got
// no text.
void link_text_fallback(ConversionState& state, ElementFrame& link);
inline void output_close_prepare(ConversionState& state) {
  if (state.elements.elementStack.empty()) return;
  ElementFrame& f = state.elements.elementStack.top();
  if (f.known && f.tagId == kA && !f.suppressed && !f.skipMarkup && f.textRunCount == 0) link_text_fallback(state, f);
}

// Rendering at element close. `frame` has left the stack; the per-tag
// counters still include it. Writes the closing markup (unless suppressed)
// and runs the code-block, collapse and list bookkeeping.
void output_close(ConversionState& state, ElementFrame& frame);

// Appends one text run (already decoded and white-space processed).
void write_text(ConversionState& state, std::string_view text, bool leading_trim);

// ---------------------------------------------------------------------------
// What the other modules may ask of the output; nothing else writes it.

// Whether the output is empty or ends with a line feed.
inline bool output_at_line_start(const ConversionState& state) {
  return state.render.output.empty() || state.render.output.back() == '\n';
}

// Appends a block another module built whole (the front matter): as it
// is, with no merging, and as the last piece written.
void write_block(ConversionState& state, std::string_view block);

// The finish step of a one-shot conversion: the output trimmed of white
// space at both ends, with the fragment pass run, moved out of the state.
std::string finish_markdown(ConversionState& state);

// Where the output before `end` (returned by a stream) may be cut so that
// everything the writers still look back at stays: the trailing line feeds
// and last byte, the column of the current line, an open link whose close
// may still edit it (`hold_link`) or a heading. The cut is at a line feed
// before the last non-white-space byte, or without wrapping right before
// that byte when no line feed is near; moved back to such a link or
// heading; 0 when there is none.
inline constexpr size_t kMidLineCutAfter = 32 * 1024;
size_t output_cut_before(const ConversionState& state, size_t end, bool hold_link);

// Drops output[0, cut), which a stream has returned; the positions the
// writers keep move with it, and document offsets stay true.
void drop_output_front(ConversionState& state, size_t cut);

// A range of the finished output to keep (document offsets). `closeUp`:
// it goes on the line the range before it ends, as the text was cut out
// of a line between them.
struct KeptRange {
  size_t from = 0;
  size_t to = 0;
  bool closeUp = false;
};

// Keeps only the given ranges of the finished output, in the order given,
// for the content choice. A range is a run of whole blocks, or closes up
// a line: at a block join the white space on both sides goes and one blank
// line stands between; a line closes up with at most one space where the
// cut was. Fragment links move with their text; those outside every range
// are forgotten.
void keep_output_ranges(ConversionState& state, const std::vector<KeptRange>& ranges);

// The fragment-link pass over the finished, trimmed one-shot output.
// `trimmed_at_start` is the number of bytes the leading trim removed.
void fragment_pass(ConversionState& state, size_t trimmed_at_start);

// ---------------------------------------------------------------------------
// The writer's building blocks, shared with links.cc.

// Appends one piece of markup after the newlines `newlines` asks for,
// merging them with the line feeds that already end the output, trimming
// the last written piece and inserting a separating space where needed.
// `element` is the element whose markup this is (nullptr: none). When
// `text_follows` is set the caller appends the closing text itself right
// after this call: white space moved out of the closing element is then
// returned (a space or a line feed, 0 for none) instead of being written.
char write_markup_now(ConversionState& state, const ElementFrame* element, bool entering, bool inline_flag,
                      unsigned newlines, std::string_view text, bool from_override, bool text_follows);
inline char write_markup(ConversionState& state, const ElementFrame* element, bool entering, bool inline_flag,
                         unsigned newlines, std::string_view text, bool from_override, bool text_follows = false) {
  // Most elements write nothing: with no markup, no pending trim and no
  // unwrapped link waiting, and the newlines wanted already ending the
  // output (or none wanted, or none allowed at its start), only the flag
  // changes.
  if (text.empty() && !text_follows && !state.render.trailingTrimPending && state.render.unwrapHoles.empty()) {
    const std::string& out = state.render.output;
    const size_t n = out.size();
    if (newlines == 0 || n == 0 || (out[n - 1] == '\n' && (newlines == 1 || (n >= 2 && out[n - 2] == '\n' && newlines == 2)))) {
      state.render.lastMarkupInline = inline_flag;
      return 0;
    }
  }
  return write_markup_now(state, element, entering, inline_flag, newlines, text, from_override, text_follows);
}

// Appends to the output; inside a block quote a line that gets its first
// byte (other than a line feed) starts with the containers' prefix.
void put_output(ConversionState& state, std::string_view text);

// Writes white space returned by write_markup after the closing text.
void append_moved_space(ConversionState& state, char moved);

// Whether a text run that starts with `first` needs a separating space
// after the current end of the output.
bool space_needed_before_text(const ConversionState& state, char first);

// Edits behind the end of the output go through these two, so that the
// wrapping column cache stays true.
void shrink_output(ConversionState& state, size_t new_size);

// Takes the "[" of links unwrapped since the last call out of the output.
// Called before anything that records a place in the output or reads
// more of it than its trailing white space; cheap when there is nothing
// to do.
void settle_unwraps_now(ConversionState& state);
inline void settle_unwraps(ConversionState& state) {
  if (!state.render.unwrapHoles.empty()) [[unlikely]] settle_unwraps_now(state);
}
// settle_unwraps_now when the trailing white space reaches back to one.
void settle_unwraps_before_trim(ConversionState& state);
void erase_output_byte(ConversionState& state, size_t pos);

// Frames remember output positions as offsets from the start of the
// document, which stay true when a stream drops output it has returned:
// the mark of the current end, and the output position of a mark (0 when
// the mark lies in the dropped part).
inline size_t document_offset(const ConversionState& state) {
  return state.render.outputDropped + state.render.output.size();
}
inline size_t output_position(const ConversionState& state, size_t mark) {
  return mark > state.render.outputDropped ? mark - state.render.outputDropped : 0;
}

// Whether the element has a "language-X" or "lang-X" class token; sets
// `language` to the first one's X.
bool class_language(const ElementFrame& frame, std::string_view& language);

// The language of a code block: a class token of the code element, then of
// the pre; a data-lang or data-language attribute of either; then a
// "highlight-source-X" class token of the element around the pre. Either
// frame may be null; the pre must be on the stack.
std::string_view code_language(const ConversionState& state, const ElementFrame* code, const ElementFrame* pre);

// The class token prefix of syntax-highlighter wrappers around a pre.
inline constexpr std::string_view kHighlightSourcePrefix = "highlight-source-";

}  // namespace brivel

// The plugin steps run by the element and text events: Tailwind classes,
// the filter with the hidden-content test, main-content isolation, front
// matter, extraction, and the tag-override lookups.
//
// Writes the state's plugin group (PluginState), the plugin switches while
// the state is built (plugins_decide) and the plugins' fields of a frame;
// reads the others. Output goes through the renderer (write_block).
#pragma once

#include <string>
#include <string_view>

#include "../state.h"
#include "output.h"

namespace brivel {

// Sets the plugin switches from switches.options and parses the selectors
// once (state build, before the state exists).
void plugins_decide(ConversionSwitches& switches);

// Sizes the plugins' state for the switches (state build).
void plugins_init(ConversionState& state, size_t capacity_hint);

// The plugin decisions at element open, in their fixed order (Tailwind
// classes, the filter with the hidden-content test, main-content
// isolation, front matter), and the element's suppressed flag and Tailwind
// style. `frame` is the new element, not yet pushed; its parent is the
// current top of the stack.
OpenDecision plugins_open(ConversionState& state, ElementFrame& frame);

// What an element's frame knows of the filter's selectors for itself and
// its ancestors (ElementFrame::excludeScope and includeScope).
inline constexpr uint8_t kScopeUnknown = 0;
inline constexpr uint8_t kScopeNo = 1;
inline constexpr uint8_t kScopeYes = 2;

// Whether the filter drops an element opened now whatever its own
// attributes say: it lies inside a hidden or an excluded element.
inline bool plugins_inside_filtered_out(const ConversionState& state) {
  return state.switches.filterEnabled &&
         (state.plugins.hiddenActive ||
          (!state.elements.elementStack.empty() && state.elements.elementStack.top().excludeScope == kScopeYes));
}

// After the push of an element a record can be made of: opens an
// extraction record for every extraction selector that matches it. The
// record list holds its whole attribute list as its last list
// (ExtractedElements::beginList).
void plugins_open_pushed(ConversionState& state);

// Whether main-content isolation drops a text run delivered now.
bool plugins_isolation_drops_text(const ConversionState& state);

// Captures the run as the page title when it is the text of a title inside
// head (then nothing else happens to it). `run` is the collected,
// undecoded run; the title keeps its decoded, trimmed form.
bool plugins_capture_title_in_head(ConversionState& state, std::string_view run);
inline bool plugins_capture_title(ConversionState& state, std::string_view run) {
  return state.plugins.inHead && plugins_capture_title_in_head(state, run);
}

// Tailwind wrapping or hiding of a decoded run, then its append to every
// pending extraction record. May rewrite `run` and set `drop_text`.
void plugins_text_styled_or_pending(ConversionState& state, std::string& run, bool& drop_text);
inline void plugins_text(ConversionState& state, std::string& run, bool& drop_text) {
  if (state.switches.tailwindEnabled || state.plugins.pendingCount != 0)
    plugins_text_styled_or_pending(state, run, drop_text);
}

// Before the pop: completes the extraction records of the top element.
void plugins_complete_extractions(ConversionState& state);
inline void plugins_close_before_pop(ConversionState& state) {
  if (state.plugins.pendingCount != 0) plugins_complete_extractions(state);
}

// After the pop: end of a hidden subtree, end of main, and the front
// matter block written at the close of head.
void plugins_close_steps(ConversionState& state, const ElementFrame& popped);
inline void plugins_close(ConversionState& state, const ElementFrame& popped) {
  // Only these close steps have anything to do.
  if (state.plugins.hiddenActive || state.switches.isolateMainEnabled || state.plugins.inHead || popped.tailwindStyle) {
    plugins_close_steps(state, popped);
  }
}

// The override whose name equals `name`, or nullptr. Only meaningful when
// tagOverridesPresent.
const TagOverride* find_override(const ConversionState& state, std::string_view name);

// The override named after the kTagTable name of `tag`, or nullptr.
const TagOverride* find_override_by_tag(const ConversionState& state, TagId tag);

// The override of an element: by its stored name, else its kTagTable name.
const TagOverride* find_frame_override(const ConversionState& state, const ElementFrame& frame);

// The record list, for the element events to read a candidate element's
// attributes straight into (ExtractedElements::beginList): the attribute
// text is parsed once, for the plugins and the record alike.
inline ExtractedElements& plugins_record_list(ConversionState& state) { return state.plugins.extractedElements; }

// The plugins' part of a one-shot result: the extraction records (moved
// out of the state) and the front matter list.
void plugins_result(ConversionState& state, ConversionResult& result);

// The returned front matter list of a one-shot conversion.
std::vector<std::pair<std::string, std::string>> frontmatter_result(const ConversionState& state);

}  // namespace brivel

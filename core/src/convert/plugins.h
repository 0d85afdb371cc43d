// The plugin steps run by the element and text events: Tailwind classes,
// the filter with the hidden-content test, main-content isolation, front
// matter, extraction, and the tag-override lookups.
#pragma once

#include <string>
#include <string_view>

#include "../types.h"
#include "output.h"

namespace brivel {

// Sets the plugin switches and parses the selectors once (state build).
void plugins_init(ConversionState& state);

// Whether some enabled plugin needs every element's attributes.
inline bool plugins_need_attributes(const ConversionState& s) {
  return s.tailwindEnabled || s.filterEnabled || s.extractionEnabled || s.tagOverridesPresent ||
         s.frontmatterEnabled;
}

// Open steps before the push (Tailwind, filter with the hidden test,
// isolation, front matter) and the suppressed flag. `frame` is the new
// element, not yet pushed; the parent is the current top of the stack.
OpenDecision plugins_open(ConversionState& state, ElementFrame& frame);

// Open step after the push: extraction records for the new top element.
void plugins_open_pushed(ConversionState& state);

// Text step 2: main-content isolation may drop the run.
bool plugins_isolation_drops_text(const ConversionState& state);

// Text step 3: the run is captured as the page title (then nothing else
// happens to it). `run` is the collected, undecoded run.
bool plugins_capture_title(ConversionState& state, std::string_view run);

// Text steps 4 and 5: Tailwind wrapping or hiding, and the extraction
// append. May rewrite `run` and set `drop_text`.
void plugins_text(ConversionState& state, std::string& run, bool& drop_text);

// Close step 1, before the pop: completes the extraction records of the
// top element.
void plugins_close_before_pop(ConversionState& state);

// Close steps 3 to 5, after the pop: hidden subtree end, end of main, front
// matter block at the close of head.
void plugins_close(ConversionState& state, const ElementFrame& popped);

// The override whose name equals `name`, or nullptr. Only meaningful when
// tagOverridesPresent.
const TagOverride* find_override(const ConversionState& state, std::string_view name);

// The override named after the kTagTable name of `tag`, or nullptr.
const TagOverride* find_override_by_tag(const ConversionState& state, TagId tag);

// The returned front matter list of a one-shot conversion.
std::vector<std::pair<std::string, std::string>> frontmatter_result(const ConversionState& state);

}  // namespace brivel

// Element events and text handling: implied closes at element open,
// forgiving end-tag matching, per-tag open counters, scanner modes that
// depend on open elements, and the text event with its white-space,
// dropping and counting rules. Hands over to the plugin steps and to the
// renderer at fixed points of each event.
//
// Writes the state's element group (ElementState) and, with the scanner,
// its text group (TextRunState): the events switch the scanner's modes as
// elements open and close. Reads the others.
#pragma once

#include <cstddef>
#include <string_view>

#include "../state.h"

namespace brivel {

// How a start tag's name was resolved.
struct TagResolution {
  bool known = false;
  bool fromTable = false;  // found in kTagTable (not through an override alias)
  TagId tagId = 0;
};

// Resolves a lower-cased start-tag name: the table first (`table_id`, its
// lookup_tag result), then (when tag overrides are present) an override
// alias.
TagResolution resolve_override_alias(const ConversionState& state, std::string_view lower_name);
inline TagResolution resolve_start_tag(const ConversionState& state, std::string_view lower_name, int table_id) {
  if (table_id != kTagUnknown) {
    TagResolution res;
    res.known = true;
    res.fromTable = true;
    res.tagId = static_cast<TagId>(table_id);
    return res;
  }
  return resolve_override_alias(state, lower_name);
}

struct OpenResult {
  bool finished = false;
  size_t after = 0;
  bool selfClosing = false;
  char quoteBeforeLast = 0;  // not finished: quote state for resuming
};

// Opens an element. `input` is the scanner's input and `after_name` the
// position just after the tag name; the search for the tag's end starts at
// `search_from` with `search_quote` open (a resumed search). Not finished:
// nothing has changed.
OpenResult open_element(ConversionState& state, std::string_view lower_name, const TagResolution& resolution,
                        std::string_view input, size_t after_name, size_t search_from, char search_quote);

// Opens an element whose start tag has already been consumed (CDATA under
// a "#cdata-section" override); attributes are empty.
bool open_element_without_tag(ConversionState& state, std::string_view lower_name,
                              const TagResolution& resolution);

// Closes the top element with all plugin and rendering steps.
void close_element(ConversionState& state);

struct EndTagResult {
  bool finished = false;
  size_t after = 0;
};

// An end tag whose "</" starts at p; its '>' is searched from `search_from`.
EndTagResult end_tag(ConversionState& state, std::string_view input, size_t p, size_t search_from);

// Delivers state.text.textRun as one text run and leaves it empty.
void text_event_now(ConversionState& state);
inline void text_event(ConversionState& state) {
  // White space alone between blocks, in an element that has seen no
  // text yet, is dropped (most runs of a page are such).
  TextRunState& t = state.text;
  if (!t.runHasText && !t.inPre && !state.switches.frontmatterEnabled && !state.elements.elementStack.empty() &&
      state.elements.elementStack.top().textRunCount == 0) {
    t.runHasSpace = false;
    t.runContinues = false;
    t.textRun.clear();
    return;
  }
  text_event_now(state);
}

// In a stream at the end of a chunk: writes the part of the text run being
// collected that its rest cannot change, so that long text flows out
// before the run ends; the rest stays collected as the same run.
void flow_text_run(ConversionState& state);

// The end of the input: delivers `held_back` (what the scanner held back
// at the end of the last chunk) as the last text run unless it is an
// unfinished tag, and leaves the run empty.
void last_text_event(ConversionState& state, std::string_view held_back);

// A "#cdata-section" element got its content as one text child.
inline void count_cdata_text(ConversionState& state) {
  ElementFrame& top = state.elements.elementStack.top();
  top.childCount++;
  top.textRunCount++;
}

// Counts one delivered text run on the open frames from the text anchor up
// to the top (also used when an image stands for text).
void count_text_run(ConversionState& state);

}  // namespace brivel

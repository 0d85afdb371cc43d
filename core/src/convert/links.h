// Links and images: the two halves of a link, URL resolution of href and
// src, the clean repairs made at the link close, and heading anchors for
// the fragment pass.
//
// Part of the renderer: writes the state's render group (RenderState) and
// the renderer's fields of a frame; reads the others.
#pragma once

#include <string>
#include <string_view>

#include "../state.h"

namespace brivel {

// Finds a link's href and title in one pass over its attributes, for the
// lookups of its open and close (frame.linkAttributes).
void note_link_attributes(ElementFrame& frame);

// A link's href and title: as noted, or looked up when not noted.
const std::string_view* link_href(const ElementFrame& frame);
const std::string_view* link_title(const ElementFrame& frame);

// Whether the emptyLinks repair drops this link at its open ("#" and
// "javascript:" hrefs).
bool link_dropped_at_open(const ConversionState& state, const ElementFrame& frame);

// After the opening markup `text` of a rendered link was written: notes
// whether the link wrote its own "[" and where it is.
void link_opened(ConversionState& state, ElementFrame& frame, std::string_view text);

// Whether the close of the open link that wrote the "[" at linkStart may
// still edit the output from there (cut it back, unwrap it, make it an
// autolink): a stream holds its output back from the "[" only while so.
bool open_link_may_change(ConversionState& state);

// The close of a link that is not suppressed: the clean repairs, then
// "](url)" with an optional title or an autolink, or the override's exit
// text when `override_exit` is given. `frame` has left the stack.
void link_close(ConversionState& state, ElementFrame& frame, bool inline_flag, unsigned newlines,
                const std::string* override_exit);

// The markup of an image, built into state.render.renderScratch. False when the
// emptyImages repair drops the image.
bool image_markup(ConversionState& state, const ElementFrame& frame, std::string_view& markup);

// At the close of a heading whose anchor is pending: records the anchor
// name of the text written since headingStart.
void heading_anchor_close(ConversionState& state);

// The anchor name of a rendered heading text: markup stripped, links
// reduced to their text, lower-cased, runs of white space and "-" turned
// into one "-", other bytes dropped.
void heading_anchor_name(std::string_view text, std::string& name);

}  // namespace brivel

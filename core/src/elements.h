// The open elements. The converter never builds a tree: what it keeps of
// the document's structure is the stack of elements open at the current
// byte, one ElementFrame each, reused from a pool so that opening an
// element allocates nothing in the steady state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags.h"
#include "text.h"

namespace brivel {

// Emphasis markers and visibility from Tailwind utility classes.
struct TailwindStyle {
  std::optional<std::string> prefix;  // prefix and suffix are both set or both absent
  std::optional<std::string> suffix;
  bool hidden = false;
};

// The searches of the implied closes that walk down the stack.
inline constexpr size_t kImpliedSearchCount = 5;

// The fields of an open element that hold no storage, so that a reused
// frame is reset by one assignment. See ElementFrame.
struct ElementFrameFields {
  bool hasName = false;      // unknown tags and tags known through an alias
  bool known = false;
  TagId tagId = 0;           // meaningful only when known
  uint32_t depthAtOpen = 0;
  uint32_t siblingIndex = 0;
  uint32_t childCount = 0;
  uint32_t textRunCount = 0;  // not 0 once the element has seen text (only that is read)
  // With textRunCount set: every frame from this index up to this one has
  // seen text (kept by the text counting walk; UINT32_MAX when unknown).
  uint32_t textFloor = UINT32_MAX;
  bool suppressed = false;  // plugins: the element's content is dropped
  // Rule fields copied at open.
  bool isInline = false;
  bool dropsText = false;
  bool rawText = false;
  bool collapsesInnerWhiteSpace = false;
  bool spacingSet = false;
  uint8_t spacing[2] = {0, 0};
  // Rendering bookkeeping of this element (the renderer's, but skipMarkup,
  // which the element events copy from the plugins' decision).
  bool skipMarkup = false;          // opening markup was not written (plugins)
  bool raisedCollapse = false;      // raised collapseDepth at open
  bool raisedSpanCollapse = false;  // raised spanCollapseDepth at open
  bool wroteLinkBracket = false;    // this link's own "[" was written
  bool linkDropped = false;         // emptyLinks dropped this link at its open
  // Plugins: whether a filter exclude (include) selector matches this
  // element or an ancestor: 0 not yet known, 1 no, 2 yes. Kept once known, since neither
  // the frame nor the frames below it change while it is open.
  uint8_t excludeScope = 0;
  uint8_t includeScope = 0;
  // A link's href (low four bits) and title (high four bits), found in one
  // pass at its open (links.h, note_link_attributes): 0 not looked for, 15
  // absent, else the attribute's index plus one.
  uint8_t linkAttributes = 0;
  size_t outputMark = 0;            // document offset right after the opening markup
  // For each search of the implied closes (parse.cc): the index of the
  // nearest frame from this one down that ends the search (a frame it looks
  // for or one that stops it), or UINT32_MAX; set when the frame is pushed.
  uint32_t impliedCloseNearest[kImpliedSearchCount] = {};
};

// One open element. The element events (convert/parse.cc) fill a frame at
// open; after that each module writes only its own fields, named in the
// comments: the plugins their decision (suppressed), Tailwind style and
// filter scopes, the renderer its bookkeeping. The fields read on every
// byte of text come first. Aligned so that its size is a multiple of 16:
// indexing the stack is then a scaled add rather than a multiply.
struct alignas(16) ElementFrame : ElementFrameFields {
  AttributeList attributes;  // empty when attributes were not parsed
  std::string name;          // stored name; meaningful only when hasName
  std::unique_ptr<TailwindStyle> tailwindStyle;  // plugins

  // Resets every field for reuse (the plain ones to `fields`); keeps the
  // storage of strings and lists.
  void reset(const ElementFrameFields& fields = ElementFrameFields{}) {
    static_cast<ElementFrameFields&>(*this) = fields;
    attributes.clear();
    name.clear();
    tailwindStyle.reset();
  }
};

// frameName: the stored name, else the kTagTable name, else "".
inline std::string_view frame_name(const ElementFrame& frame) {
  if (frame.hasName) return frame.name;
  if (frame.known) return kTagTable[frame.tagId];
  return {};
}

// The open-element stack. Slots past size() are the frame pool: a popped
// frame keeps its storage (and stays readable as popped() until the next
// push) so that opening an element allocates nothing in the steady state.
class ElementStack {
 public:
  ElementStack() { slots_.reserve(32); }
  size_t size() const { return size_; }
  // Frames held, open or pooled.
  size_t capacity() const { return slots_.capacity(); }
  bool empty() const { return size_ == 0; }
  // Frames held, in use or pooled.
  size_t slots() const { return slots_.size(); }
  ElementFrame& operator[](size_t i) { return slots_[i]; }
  const ElementFrame& operator[](size_t i) const { return slots_[i]; }
  ElementFrame& top() { return slots_[size_ - 1]; }
  const ElementFrame& top() const { return slots_[size_ - 1]; }
  // The slot the next push will use, reset to `fields`; push() makes it
  // the top.
  ElementFrame& prepare(const ElementFrameFields& fields) {
    if (size_ == slots_.size()) [[unlikely]] slots_.emplace_back();
    ElementFrame& frame = slots_[size_];
    frame.reset(fields);
    return frame;
  }
  void push() { ++size_; }
  void pop() { --size_; }
  // The frame popped last (valid until the next prepare()).
  ElementFrame& popped() { return slots_[size_]; }

 private:
  std::vector<ElementFrame> slots_;
  size_t size_ = 0;
};

}  // namespace brivel

#include "elements.h"

namespace brivel {

void ElementFrame::reset() {
  attributes.clear();
  name.clear();
  hasName = false;
  known = false;
  tagId = 0;
  tailwindStyle.reset();
  depthAtOpen = 0;
  siblingIndex = 0;
  childCount = 0;
  textRunCount = 0;
  textFloor = UINT32_MAX;
  suppressed = false;
  isInline = false;
  dropsText = false;
  rawText = false;
  collapsesInnerWhiteSpace = false;
  spacingSet = false;
  spacing[0] = spacing[1] = 0;
  skipMarkup = false;
  raisedCollapse = false;
  raisedSpanCollapse = false;
  wroteLinkBracket = false;
  linkDropped = false;
  excludeScope = 0;
  includeScope = 0;
}

ElementFrame& ElementStack::prepare() {
  if (size_ == slots_.size()) slots_.emplace_back();
  ElementFrame& frame = slots_[size_];
  frame.reset();
  return frame;
}

}  // namespace brivel

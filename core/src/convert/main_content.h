// Main-content choice. The document converts once as usual; meanwhile every
// block element leaves one compact record: what it holds itself (text and
// link text lengths, commas, images, what its class and id say, all worked
// out at open, no strings kept) and the range of Markdown it produced. The
// output is written in document order, so a block's Markdown is one
// contiguous range. After the pass, linear walks over the records sum the
// subtrees, score them, pick the content container and the siblings that
// belong with it, and the returned Markdown is their ranges, with
// boilerplate blocks inside them (share bars, related lists, comment
// threads) cut out at block boundaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivel {

struct ConversionState;
struct ElementFrame;

// ContentBlock::hints: what an element's class, id, role and a few other
// attributes say, worked out once at its open.
inline constexpr uint16_t kHintPositive = 1;    // article, content, post, story, ...
inline constexpr uint16_t kHintNegative = 2;    // comment, share, related, promo, sidebar, ...
inline constexpr uint16_t kHintUnlikely = 4;    // menus, footers, comment threads, social bars, ...
inline constexpr uint16_t kHintMaybe = 8;       // article, body, content, main: an unlikely word does not count
inline constexpr uint16_t kHintHidden = 16;     // hidden attribute, aria-hidden="true", display:none
inline constexpr uint16_t kHintByline = 32;     // byline, author, dateline; a rel="author" link in it
inline constexpr uint16_t kHintArticleBody = 64;  // itemprop="articleBody", role="main"/"article"
inline constexpr uint16_t kHintNavRole = 128;   // role navigation, menu, complementary, dialog, ...
inline constexpr uint16_t kHintDate = 256;      // holds a time element

// ContentBlock::flags.
inline constexpr uint16_t kBlockCuttable = 1;   // opened at a block boundary: its range can be cut out
inline constexpr uint16_t kBlockSentence = 2;   // its own text holds a full stop
inline constexpr uint16_t kBlockUnlikely = 4;   // dropped before scoring, unless that leaves too little
inline constexpr uint16_t kBlockInsideUnlikely = 8;
inline constexpr uint16_t kBlockHidden = 16;    // never content
inline constexpr uint16_t kBlockInsideHidden = 32;
inline constexpr uint16_t kBlockInline = 64;    // an inline element that hides itself: its range is cut out

inline constexpr uint32_t kNoBlock = UINT32_MAX;

// The most records a document gets: a hundred times those of the largest
// pages seen (some 15 MB of them). A document with more block elements
// than that is no article page; its records are let go, and the whole
// page is returned.
inline constexpr size_t kMaxContentRecords = size_t{1} << 18;

// One block element. Records are made at open, so they stand in document
// order (a parent before its children, a subtree contiguous), and filled in
// at close. They hold what the element itself holds; subtree totals are
// summed after the pass, once per way of choosing.
struct ContentBlock {
  size_t start = 0;  // document offsets of the block's Markdown
  size_t end = 0;
  uint32_t parent = kNoBlock;  // record index of the enclosing block
  uint32_t after = 0;          // index past the last record of the subtree
  // Text runs whose nearest block is this one: characters, those inside
  // links, commas.
  uint32_t chars = 0;
  uint32_t linkChars = 0;
  uint32_t commas = 0;
  // Inline elements whose nearest block is this one: images, form
  // controls, embedded frames and players.
  uint16_t images = 0;
  uint16_t inputs = 0;
  uint16_t embeds = 0;
  uint16_t hints = 0;
  uint16_t flags = 0;
  int8_t weight = 0;  // class and id words: +25 / -25 each
  uint8_t tag = 0;    // TagId when known
  bool known = false;
  uint32_t classHash = 0;  // of the class attribute's value, 0 without one
};

// The hint bits found in a class value, kept by the value's hash and length.
struct ClassHintSlot {
  uint32_t hash = 0;  // 0: empty (hashes of values are never 0)
  uint32_t size = 0;
  uint16_t hints = 0;
};

// The main-content part of the conversion state.
struct MainContentState {
  std::vector<ContentBlock> blocks;
  std::vector<uint32_t> open;  // records of the open block elements, innermost last
  // The depths at open of the hiding inline elements whose records are in
  // `open`, innermost last.
  std::vector<uint32_t> openInline;
  // Where the front matter block was written (both 0 when it was not).
  size_t frontmatterStart = 0;
  size_t frontmatterEnd = 0;
  std::string scratch;  // a lower-cased attribute value (reused)
  std::array<ClassHintSlot, 64> classHints{};
  bool inPageLink = false;  // the open link points into the page ("#...")
  bool overflow = false;    // past kMaxContentRecords: no more records, no choice
};

// The attribute names main_content_open reads.
inline constexpr std::string_view kMainContentAttributes[] = {"class", "id",    "role",     "hidden",
                                                             "aria-hidden", "style", "itemprop", "rel"};

// After the push of an element, before its opening markup is written.
void main_content_open(ConversionState& state);

// A text run that was written, as written.
void main_content_text(ConversionState& state, const char* text, size_t size);

// After the closing markup of `frame` was written.
void main_content_close(ConversionState& state, const ElementFrame& frame);

// After the last close: has the renderer keep only the chosen content (the
// front matter block first, when one was written); the whole page, but for
// what head wrote, when no paragraph gives a choice; the whole page as it
// is past kMaxContentRecords.
void main_content_choose(ConversionState& state);

}  // namespace brivel

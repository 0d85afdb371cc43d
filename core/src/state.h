// Everything the converter knows about the document at a given moment: it
// never builds a tree, so this is the whole model of one conversion (the
// open-element stack, the text run being collected, per-tag open counters,
// the Markdown written so far and the plugin state).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "elements.h"
#include "options.h"
#include "results.h"
#include "tags.h"
#include "text.h"

namespace brivel {

struct PluginSetup;

// escapeFlags bits: contexts that make the scanner escape text bytes.
inline constexpr uint8_t kEscapeTable = 1;
inline constexpr uint8_t kEscapeCode = 2;
inline constexpr uint8_t kEscapeLink = 4;
inline constexpr uint8_t kEscapeQuote = 8;

// pluginAttributeNeed values.
inline constexpr uint8_t kPluginsReadNone = 0;
inline constexpr uint8_t kPluginsReadNamed = 1;
inline constexpr uint8_t kPluginsReadAll = 2;

// cleanFlags bits.
inline constexpr uint8_t kCleanEmptyLinks = 1;
inline constexpr uint8_t kCleanFragments = 2;
inline constexpr uint8_t kCleanRedundantLinks = 4;
inline constexpr uint8_t kCleanSelfLinkHeadings = 8;
inline constexpr uint8_t kCleanEmptyImages = 16;
inline constexpr uint8_t kCleanEmptyLinkText = 32;

// How far the scan of a held-back construct got.
struct HeldScan {
  size_t resume = 0;
  char quote = 0;
  bool inName = false;  // the search stopped inside the tag name
};

// A pending extraction record: its names and attributes are already in
// the record list; its text is collected here.
struct PendingExtraction {
  uint32_t selector = 0;  // name indexes in the record list
  uint32_t tagName = 0;
  uint32_t attributesBegin = 0;
  uint32_t attributesEnd = 0;
  std::string text;
  size_t depth = 0;  // stack length right after the element was pushed
};

struct ConversionState {
  // Options and switches: the caller's options, or the state's own copy
  // of them (ownedOptions) when the state may outlive the call.
  const ConvertOptions* options = nullptr;
  std::unique_ptr<const ConvertOptions> ownedOptions;
  uint32_t wrapWidth = 0;
  uint8_t cleanFlags = 0;
  bool cleanUrls = false;
  bool pluginsActive = false;
  bool tailwindEnabled = false;
  bool isolateMainEnabled = false;
  bool frontmatterEnabled = false;
  bool filterEnabled = false;
  // The filter is on, and neither Tailwind classes nor main-content
  // isolation decide an element's markup (see plugins_open).
  bool filterAlone = false;
  // No plugin decides an element's markup: no filter, Tailwind classes or
  // main-content isolation.
  bool markupUndecided = false;
  bool extractionEnabled = false;
  bool tagOverridesPresent = false;
  bool processChildren = true;
  // The compiled selectors (null without plugins), and copies of the parts
  // read on every element.
  std::shared_ptr<const PluginSetup> pluginSetup;
  uint8_t pluginAttributeNeed = 0;
  bool extractionOtherTags = false;  // the setup's extractionOtherTags is not empty
  bool extractionUntagged = false;
  bool extractionSelectorsPresent = false;
  std::bitset<kTagCount> extractionTags;
  // Whether extraction records are made: not in a stream, which never
  // returns them.
  bool extractionRecorded = true;

  // Scanner and text state.
  std::string textRun;
  bool runHasAmpersand = false;
  bool runHasText = false;
  bool runHasSpace = false;
  bool lastWasSpace = false;
  bool afterClose = false;
  bool rawTextMode = false;
  bool quoteTracking = false;
  char openQuote = 0;          // raw text of script/style: 0, '"', '\'' or '`'
  bool quoteEscape = false;    // previous byte inside the quote was a backslash
  bool inPre = false;
  uint8_t escapeFlags = 0;
  bool hasTextAnchor = false;
  size_t textAnchor = 0;
  std::vector<size_t> textAnchorStack;
  // Inside pre: spaces (0..3) since the last line feed of the code, or -1
  // once the line holds anything else (a backquote there is not escaped).
  int preLineSpaces = 0;
  AttributeList scratchAttributes;  // attributes of the tag being opened
  std::string scratchText;          // decoding buffer, reused
  std::string nameScratch;          // lower-cased copy of a long tag name
  // Where the search of a construct held back at the end of the previous
  // chunk gave up (offset into the next input; 0 = nothing held), and the
  // quote open there.
  HeldScan heldScan;

  // Elements.
  ElementStack elementStack;
  std::array<uint8_t, kTagCount> tagCounts{};
  uint32_t elementDepth = 0;

  // Rendering.
  std::string output;
  size_t lastWriteLength = 0;
  bool lastMarkupInline = false;
  bool trailingTrimPending = false;
  std::string listIndent;
  std::vector<uint8_t> listIndentWidths;
  bool preFencePending = false;
  bool preFenceOpen = false;
  std::string preLanguage;
  uint8_t collapseDepth = 0;
  uint8_t spanCollapseDepth = 0;
  size_t columnIndex = 0;
  std::vector<uint8_t> columnAlignments;
  bool headerRowDone = false;
  size_t linkStart = 0;
  bool linkBracketOpen = false;  // a link that wrote its own "[" is open
  bool dropLink = false;
  bool headingAnchorPending = false;
  size_t headingStart = 0;
  std::vector<std::string> headingSlugs;
  std::vector<std::pair<size_t, size_t>> fragmentLinks;
  // Set when the writer moved white space out of a closing inline element;
  // the next text run drops its leading white space.
  bool movedTrailingSpace = false;
  // Set right after a line break's markup outside pre.
  bool afterLineBreak = false;
  std::string renderScratch;  // markup being built (reused)
  // Line wrapping: the column at output length wrapColumnAt (SIZE_MAX: unknown).
  size_t wrapColumnAt = SIZE_MAX;
  size_t wrapColumn = 0;

  // Plugins.
  bool hiddenActive = false;
  uint32_t hiddenDepth = 0;
  bool mainFound = false;
  bool mainClosed = false;
  bool headingFound = false;
  uint32_t headingDepth = 0;
  bool footerReached = false;
  bool inHead = false;
  std::optional<std::string> title;
  std::vector<std::pair<std::string, std::string>> metaEntries;
  // The pending records are the first pendingCount entries; those past it
  // keep their text buffers for the next records.
  std::vector<PendingExtraction> pendingExtractions;
  size_t pendingCount = 0;
  ExtractedElements extractedElements;
  std::vector<uint32_t> extractionSelectorNames;  // name index + 1 of each selector, 0 until used
  std::vector<uint32_t> extractionTagNames;       // the same, of each kTagTable name
  // Styles of closed elements, reused by the next styled element.
  std::vector<std::unique_ptr<TailwindStyle>> tailwindStylePool;

  // Streaming.
  size_t streamEmitted = 0;
  // Bytes a stream has dropped from the front of the output after returning
  // them (the output then no longer starts with the document's start).
  size_t outputDropped = 0;

  uint8_t count(TagId tag) const { return tagCounts[tag]; }
};

}  // namespace brivel
// Everything the converter knows about the document at a given moment: it
// never builds a tree, so this is the whole model of one conversion. The
// state is grouped by the module that writes it: the switches (decided from
// the options when the state is built, constant afterwards), the scanner's
// text run, the element stack, the renderer, the plugins and the stream.
// A module writes its own group and reads the others; where one module
// must change another's group on purpose, the owner offers a named
// function for it (output.h's write_block and drop_output_front, parse.h's
// last_text_event, plugins.h's plugins_record_list). New state goes into
// the group of the module that writes it.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "convert/main_content.h"
#include "elements.h"
#include "options.h"
#include "results.h"
#include "tags.h"
#include "text.h"

namespace brivel {

struct PluginSetup;
struct ConversionStateStorage;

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
// the record list. Every pending record gets every text run from its open
// on, so the runs are kept once, in PluginState::extractionText, and a
// record's text is that text from textStart on.
struct PendingExtraction {
  uint32_t selector = 0;  // name indexes in the record list
  uint32_t tagName = 0;
  uint32_t attributesBegin = 0;
  uint32_t attributesEnd = 0;
  size_t textStart = 0;
  size_t depth = 0;  // stack length right after the element was pushed
};

// The tag overrides of a conversion, by name: known tags in a table by
// TagId, other names (custom elements, "#cdata-section") in a list that is
// searched in turn while short and through a hash map once long, so that a
// lookup costs the same whatever the number of overrides. Points into the
// options the state reads.
struct OverrideIndex {
  static constexpr size_t kScanned = 8;  // names searched in turn, at most
  // Not set until a conversion with overrides clears it (see start_state
  // in convert/mod.cc): read only when there are overrides, and a state
  // built for every call would otherwise clear it every time.
  std::array<const TagOverride*, kTagCount> byTag;
  std::vector<const TagOverride*> others;
  std::unordered_map<std::string_view, const TagOverride*> othersByName;  // when others is long
};

// The meta names the front matter collects beyond the built-in ones, and
// where each collected name sits in metaEntries: searched in turn while
// short, hashed once long.
struct MetaIndex {
  static constexpr size_t kScanned = 8;
  std::unordered_set<std::string_view> fields;      // when metaFields is long
  std::unordered_map<std::string, size_t> entries;  // when metaEntries is long; rebuilt after a sort
};

// Decided from the options when the state is built (convert/mod.cc and
// plugins_decide in convert/plugins.cc), constant afterwards: the state
// holds them as a const member.
struct ConversionSwitches {
  // The caller's options, or the state's own copy of them (ownedOptions)
  // when the state may outlive the call.
  const ConvertOptions* options = nullptr;
  std::unique_ptr<const ConvertOptions> ownedOptions;
  uint32_t wrapWidth = 0;
  uint8_t cleanFlags = 0;
  bool cleanUrls = false;
  bool pluginsActive = false;
  bool tailwindEnabled = false;
  bool isolateMainEnabled = false;
  // The content choice (convert/main_content.cc), and whether it is the only
  // plugin that reads attributes: inline elements then need none parsed.
  bool mainContentEnabled = false;
  bool mainContentReadsAlone = false;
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
  // Some selector has a combinator: every element's memo bits are set at
  // open (the setup's memoWords is not 0).
  bool selectorMemo = false;
  // The setup's extractionReadsAncestors.
  bool extractionReadsAncestors = false;
  std::bitset<kTagCount> extractionTags;
  // Whether extraction records are made: not in a stream, which never
  // returns them.
  bool extractionRecorded = true;
  // The options' bound on the Markdown, copied for the scanner's test.
  size_t markdownLimit = SIZE_MAX;
};

// The scanner's text run and modes: written by scan.cc and by the text
// and element events of convert/parse.cc, which switch the scanner's
// modes as elements open and close (pre, raw text, escaping contexts).
struct TextRunState {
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
  // Inside pre: spaces (0..3) since the last line feed of the code, or -1
  // once the line holds anything else (a backquote there is not escaped).
  int preLineSpaces = 0;
  AttributeList scratchAttributes;  // attributes of the tag being opened
  // The lowest stack index of an element opened since keep_attributes last
  // ran (SIZE_MAX: none), whose attributes may borrow the input.
  size_t attributesBorrowedFrom = SIZE_MAX;
  std::string scratchText;          // decoding buffer, reused
  std::string nameScratch;          // lower-cased copy of a long tag name
  // Where the search of a construct held back at the end of the previous
  // chunk gave up (offset into the next input; 0 = nothing held), and the
  // quote open there.
  HeldScan heldScan;
  // A stream writes the completed part of a long text run at the end of a
  // chunk (flow_text_run, parse.cc): runContinues marks the rest, still
  // collected in textRun, as the same run; writingContinuation is set while
  // write_text writes such a rest.
  bool runContinues = false;
  bool writingContinuation = false;
  bool writingFlowPart = false;  // text_event is writing a run's first part
  // What flow_text_run learnt of the run being collected, so that a run it
  // cannot cut yet is not searched again from its start at every chunk:
  // the bytes before flowSearched hold no usable break, those before
  // flowBlank only white space. Both start again after a cut; a run that
  // ended in between may leave them behind for the next, which can only
  // delay that run's first cut, never make a wrong one.
  size_t flowSearched = 0;
  size_t flowBlank = 0;
};

// The open elements and their counters: written by the element events of
// convert/parse.cc alone (push, pop, implied closes). Other modules write
// only their own fields of a frame (see ElementFrame).
struct ElementState {
  ElementStack elementStack;
  std::array<uint8_t, kTagCount> tagCounts{};
  uint32_t elementDepth = 0;
  // The frame whose text runs are being counted (an index into the stack),
  // and the anchors of the frames below it.
  bool hasTextAnchor = false;
  size_t textAnchor = 0;
  std::vector<size_t> textAnchorStack;

  uint8_t count(TagId tag) const { return tagCounts[tag]; }
};

// The Markdown being written and what the writers remember about it:
// written by convert/output.cc and convert/links.cc. Others change it only
// through the functions output.h declares for them.
struct RenderState {
  std::string output;
  // Bytes dropped from the front of the output after a stream returned
  // them (the output then no longer starts with the document's start): a
  // document offset is an output offset plus this.
  size_t outputDropped = 0;
  // Set when such a drop took the front of the last piece written, which
  // then starts the output; lastPieceCutBytes is how much of it went.
  bool lastPieceCut = false;
  size_t lastPieceCutBytes = 0;
  size_t lastWriteLength = 0;
  // What the text run being written has written so far, over all its parts
  // (see TextRunState::runContinues): the last piece is the whole run.
  size_t runWritten = 0;
  bool lastMarkupInline = false;
  bool trailingTrimPending = false;
  // Lists.
  std::string listIndent;
  std::vector<uint8_t> listIndentWidths;
  // The pending fence of pre.
  bool preFencePending = false;
  bool preFenceOpen = false;
  std::string preLanguage;
  uint8_t collapseDepth = 0;
  uint8_t spanCollapseDepth = 0;
  // Tables.
  size_t columnIndex = 0;
  std::vector<uint8_t> columnAlignments;
  bool headerRowDone = false;
  // Links and headings.
  size_t linkStart = 0;
  bool linkBracketOpen = false;  // a link that wrote its own "[" is open
  size_t linkFrame = 0;          // with linkBracketOpen: that link's index on the stack
  // Open links that wrote their own "[": counted here exactly, where the
  // per-tag counter stops at 255.
  uint32_t openBracketLinks = 0;
  // What a stream learnt of that link's text (offsets after its "["): how
  // far it has looked, and where the last character that is not white
  // space ends there; and the lowest output length a shrink has left since
  // (SIZE_MAX: none), below which it looks again.
  size_t linkScanned = 0;
  size_t linkTextEnd = 0;
  size_t shrunkTo = SIZE_MAX;
  bool dropLink = false;
  bool headingAnchorPending = false;
  size_t headingStart = 0;
  std::vector<std::string> headingSlugs;
  // The "[" of links unwrapped inside a heading, not yet taken out of the
  // output (settle_unwraps does, all in one pass): nested in-page links
  // would otherwise shift the heading's text once per link. The largest is
  // unwrapHoleMax.
  std::vector<size_t> unwrapHoles;
  size_t unwrapHoleMax = 0;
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
  // Block quotes (those whose markup is written) and list items open now,
  // by stack index, innermost last.
  std::vector<uint32_t> quoteFrames;
  std::vector<uint32_t> itemFrames;
  // While a quote is open, every line starts with the continuation prefix
  // of the containers open (quote markers and item indentation, outermost
  // first), written with the line's first byte that is not a line feed.
  // The prefix is kept while the containers stay the same, with the stack
  // index of each container and the prefix length up to its part.
  std::string linePrefix;
  std::vector<std::pair<uint32_t, uint32_t>> linePrefixParts;
  bool linePrefixValid = false;
  // The fewest elements open since content was last written inside a
  // quote: the containers below it are open on both sides of a blank line.
  size_t lineLowDepth = 0;
  // A quote closed (or, in a list item, a code block or table): the next
  // content starts after a blank line, indented inside a list item.
  bool blankLineBeforeContent = false;
  // Line feeds of code in a table cell not yet written (as "<br>"): those
  // that end the code are dropped.
  uint32_t cellCodeBreaks = 0;
};

// The plugins' state: written by convert/plugins.cc alone.
struct PluginState {
  // Hidden content (the filter).
  bool hiddenActive = false;
  uint32_t hiddenDepth = 0;
  // Main-content isolation.
  bool mainFound = false;
  bool mainClosed = false;
  bool headingFound = false;
  uint32_t headingDepth = 0;
  bool footerReached = false;
  // Front matter.
  bool inHead = false;
  std::optional<std::string> title;
  std::vector<std::pair<std::string, std::string>> metaEntries;
  MetaIndex metaIndex;
  // The bytes of the front matter blocks written so far.
  size_t frontmatterWritten = 0;
  OverrideIndex overrideIndex;
  // Extraction. The pending records are the first pendingCount entries,
  // extractionText the text runs seen since the oldest of them opened, and
  // pendingTextBytes the text they hold together.
  std::vector<PendingExtraction> pendingExtractions;
  size_t pendingCount = 0;
  std::string extractionText;
  size_t pendingTextBytes = 0;
  ExtractedElements extractedElements;
  std::vector<uint32_t> extractionSelectorNames;  // name index + 1 of each selector, 0 until used
  std::vector<uint32_t> extractionTagNames;       // the same, of each kTagTable name
  // Complex selectors: the memo of the open elements, 2 * memoWords words
  // each by stack index (see MemoStep); the words of popped frames are
  // reused.
  std::vector<uint64_t> selectorMemo;
  // Tailwind: styles of closed elements, reused by the next styled element.
  std::vector<std::unique_ptr<TailwindStyle>> tailwindStylePool;
  // The content choice: one record per block element (written by
  // convert/main_content.cc; the front matter range by plugins.cc).
  MainContentState mainContent;
};

// The limit a conversion stopped at: set by the module that reaches it
// (note_limit; the Markdown's is measured by stopped()), after which the
// scanner reads no further and the writers' work is discarded.
struct LimitState {
  LimitHit limitHit = LimitHit::kNone;
  // The output length past which the Markdown may pass its limit: the
  // limit plus what a stream has returned (kept by take_new_markdown), so
  // that the scanner's test is one comparison; 0 once a limit is reached
  // (so that the test fails from then on: an output still empty then has
  // written nothing to stop, and the drivers ask limitHit itself).
  size_t outputBound = SIZE_MAX;
};

// The stream's bookkeeping: written by the streaming driver (convert/mod.cc).
struct StreamState {
  // How much of the output (past its leading white space) has been returned.
  size_t streamEmitted = 0;
  // With the content choice, finish returned it (a second finish returns
  // nothing).
  bool contentReturned = false;
};

// The memory a finished one-shot conversion leaves for the next one: the
// buffers that every conversion needs, emptied, with nothing of their
// document. Taken by the next state built with them (see convert/mod.h).
struct StateBuffers {
  std::string textRun;
  std::string scratchText;
  std::optional<ElementStack> elementStack;  // its frame pool, empty of frames in use
  std::vector<size_t> textAnchorStack;
  std::string output;
  std::vector<uint8_t> listIndentWidths;
  std::string renderScratch;
  // The memory of the state itself (a few kilobytes, past the allocator's
  // quick sizes), built anew in place by the next conversion.
  std::unique_ptr<ConversionStateStorage> stateStorage;
};

struct ConversionState {
  // Room for a document whose Markdown is expected to take `capacity_hint`
  // bytes, so that the common document grows no buffer.
  ConversionState(ConversionSwitches decided, size_t capacity_hint) : switches(std::move(decided)) {
    render.output.reserve(capacity_hint);
    elements.textAnchorStack.reserve(16);
    render.listIndentWidths.reserve(8);
  }
  // The same, in the memory of `kept` (which is left empty).
  ConversionState(ConversionSwitches decided, size_t capacity_hint, StateBuffers& kept);

  const ConversionSwitches switches;
  TextRunState text;
  ElementState elements;
  RenderState render;
  PluginState plugins;
  LimitState limits;
  StreamState stream;

  // Notes the first limit reached.
  void note_limit(LimitHit hit) {
    if (limits.limitHit == LimitHit::kNone) limits.limitHit = hit;
    limits.outputBound = 0;
  }
  // Whether the conversion must stop: a limit was reached earlier, or the
  // output has just passed its bound (which is noted then).
  bool stopped() {
    if (render.output.size() > limits.outputBound) [[unlikely]] {
      note_markdown_limit();
      return limits.limitHit != LimitHit::kNone;
    }
    return false;
  }
  // Measures the Markdown held as the caller will see it: without the
  // white space at its ends, and in a stream without what was returned
  // (convert/mod.cc).
  void note_markdown_limit();
};

// Room for one ConversionState, not built.
struct ConversionStateStorage {
  alignas(ConversionState) std::byte bytes[sizeof(ConversionState)];
};

}  // namespace brivel

// The document model of one conversion. The converter never builds a tree:
// everything it knows about the document at a given moment lives in one
// ConversionState (the open-element stack, the text run being collected,
// per-tag open counters, the Markdown written so far and the plugin state).
// Known tags are identified by a TagId, their position in kTagTable; the
// numbers are part of the public interface (headersToSplitOn uses them).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selector.h"
#include "text.h"

namespace brivel {

using TagId = uint8_t;
inline constexpr size_t kTagCount = 109;

enum Tag : TagId {
  kHtml = 0,
  kHead = 1,
  kDetails = 2,
  kSummary = 3,
  kTitle = 4,
  kMeta = 5,
  kBr = 6,
  kH1 = 7,
  kH2 = 8,
  kH3 = 9,
  kH4 = 10,
  kH5 = 11,
  kH6 = 12,
  kHr = 13,
  kStrong = 14,
  kB = 15,
  kEm = 16,
  kI = 17,
  kDel = 18,
  kSub = 19,
  kSup = 20,
  kIns = 21,
  kBlockquote = 22,
  kCode = 23,
  kUl = 24,
  kLi = 25,
  kA = 26,
  kImg = 27,
  kTable = 28,
  kThead = 29,
  kTr = 30,
  kTh = 31,
  kTd = 32,
  kOl = 33,
  kPre = 34,
  kP = 35,
  kDiv = 36,
  kSpan = 37,
  kTbody = 38,
  kTfoot = 39,
  kForm = 40,
  kNav = 41,
  kLabel = 42,
  kButton = 43,
  kBody = 44,
  kCenter = 45,
  kKbd = 46,
  kFooter = 47,
  kPath = 48,
  kSvg = 49,
  kArticle = 50,
  kSection = 51,
  kScript = 52,
  kStyle = 53,
  kLink = 54,
  kArea = 55,
  kBase = 56,
  kCol = 57,
  kEmbed = 58,
  kInput = 59,
  kKeygen = 60,
  kParam = 61,
  kSource = 62,
  kTrack = 63,
  kWbr = 64,
  kSelect = 65,
  kTextarea = 66,
  kOption = 67,
  kFieldset = 68,
  kLegend = 69,
  kAudio = 70,
  kVideo = 71,
  kCanvas = 72,
  kIframe = 73,
  kMap = 74,
  kDialog = 75,
  kMeter = 76,
  kProgress = 77,
  kTemplate = 78,
  kAbbr = 79,
  kMark = 80,
  kQ = 81,
  kSamp = 82,
  kSmall = 83,
  kNoscript = 84,
  kNoframes = 85,
  kXmp = 86,
  kPlaintext = 87,
  kAside = 88,
  kU = 89,
  kCite = 90,
  kDfn = 91,
  kVar = 92,
  kTime = 93,
  kBdo = 94,
  kRuby = 95,
  kRt = 96,
  kRp = 97,
  kDd = 98,
  kDt = 99,
  kAddress = 100,
  kDl = 101,
  kFigure = 102,
  kObject = 103,
  kMain = 104,
  kHeader = 105,
  kFigcaption = 106,
  kCaption = 107,
  kDatalist = 108
};

inline constexpr std::array<std::string_view, kTagCount> kTagTable = {
    "html",
    "head",
    "details",
    "summary",
    "title",
    "meta",
    "br",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "hr",
    "strong",
    "b",
    "em",
    "i",
    "del",
    "sub",
    "sup",
    "ins",
    "blockquote",
    "code",
    "ul",
    "li",
    "a",
    "img",
    "table",
    "thead",
    "tr",
    "th",
    "td",
    "ol",
    "pre",
    "p",
    "div",
    "span",
    "tbody",
    "tfoot",
    "form",
    "nav",
    "label",
    "button",
    "body",
    "center",
    "kbd",
    "footer",
    "path",
    "svg",
    "article",
    "section",
    "script",
    "style",
    "link",
    "area",
    "base",
    "col",
    "embed",
    "input",
    "keygen",
    "param",
    "source",
    "track",
    "wbr",
    "select",
    "textarea",
    "option",
    "fieldset",
    "legend",
    "audio",
    "video",
    "canvas",
    "iframe",
    "map",
    "dialog",
    "meter",
    "progress",
    "template",
    "abbr",
    "mark",
    "q",
    "samp",
    "small",
    "noscript",
    "noframes",
    "xmp",
    "plaintext",
    "aside",
    "u",
    "cite",
    "dfn",
    "var",
    "time",
    "bdo",
    "ruby",
    "rt",
    "rp",
    "dd",
    "dt",
    "address",
    "dl",
    "figure",
    "object",
    "main",
    "header",
    "figcaption",
    "caption",
    "datalist"
};

static_assert(kTagTable[kH1] == "h1" && kTagTable[kH6] == "h6" && kTagTable[kDatalist] == "datalist");

inline constexpr int kTagUnknown = -1;

// The TagId of a name already lower-cased (ASCII letters only), or
// kTagUnknown. Exact match: no prefix, no trimming. Names of length 0 or
// longer than 10 bytes are never known.
int lookup_tag(std::string_view lower_name);
// The same for the name of `len` bytes at `name16`, from which 16 bytes can
// be read (those past `len` are ignored): no copy of the name is made.
int lookup_tag_padded(const char* name16, size_t len);

// ---------------------------------------------------------------------------
// Options, as decoded from JavaScript.

struct CleanOptions {
  bool urls = false;
  bool fragments = false;
  bool emptyLinks = false;
  bool blankLines = false;
  bool redundantLinks = false;
  bool selfLinkHeadings = false;
  bool emptyImages = false;
  bool emptyLinkText = false;
};

struct FilterOptions {
  std::optional<std::vector<std::string>> include;
  std::optional<std::vector<std::string>> exclude;
  std::optional<bool> processChildren;
};

struct FrontmatterOptions {
  std::optional<std::vector<std::pair<std::string, std::string>>> additionalFields;
  std::optional<std::vector<std::string>> metaFields;
};

// One tag override, keyed by its tag name.
struct TagOverride {
  std::string name;
  std::optional<std::string> enter;
  std::optional<std::string> exit;
  bool aliasKnown = false;  // alias named exactly a kTagTable entry
  TagId aliasTag = 0;       // meaningful only when aliasKnown
  bool spacingSet = false;  // spacing had at least two entries
  uint8_t spacing[2] = {0, 0};
  std::optional<bool> isInline;
  std::optional<bool> isSelfClosing;             // stored, no effect
  std::optional<bool> collapsesInnerWhiteSpace;  // stored, no effect
};

struct PluginOptions {
  std::optional<std::vector<std::string>> extraction;  // selector strings
  std::optional<std::vector<TagOverride>> tagOverrides;
  std::optional<FilterOptions> filter;
  std::optional<FrontmatterOptions> frontmatter;
  bool isolateMain = false;
  bool tailwind = false;
};

struct ConvertOptions {
  std::optional<uint32_t> wrapWidth;
  std::optional<std::string> origin;
  bool cleanUrls = false;
  std::optional<CleanOptions> clean;
  std::optional<PluginOptions> plugins;
};

// ---------------------------------------------------------------------------
// Results.

class ExtractedElements;

// An input iterator over the elements owner[0], owner[1], ... of a list that
// makes its elements on demand (views, returned by value).
template <typename Owner, typename Value>
class IndexIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  IndexIterator() = default;
  IndexIterator(const Owner* owner, size_t index) : owner_(owner), index_(index) {}
  Value operator*() const { return (*owner_)[index_]; }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++index_;
    return before;
  }
  bool operator==(const IndexIterator& other) const { return index_ == other.index_; }

 private:
  const Owner* owner_ = nullptr;
  size_t index_ = 0;
};

// (name, value) of an extracted attribute, viewing the record list's text.
using ExtractedAttribute = std::pair<std::string_view, std::string_view>;

// The attributes of one extraction record, in the element's order (a
// repeated name once, at its first place, with its last value).
class ExtractedAttributes {
 public:
  using iterator = IndexIterator<ExtractedAttributes, ExtractedAttribute>;

  ExtractedAttributes(const ExtractedElements& owner, uint32_t begin, uint32_t end)
      : owner_(&owner), begin_(begin), end_(end) {}
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  ExtractedAttribute operator[](size_t i) const;
  ExtractedAttribute front() const { return (*this)[0]; }
  ExtractedAttribute back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
  // The value of the attribute named `name`, or nullopt.
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  const ExtractedElements* owner_;
  uint32_t begin_;
  uint32_t end_;
};

// One extraction record, viewing the text of the list it belongs to.
struct ExtractedElement {
  std::string_view selector;
  std::string_view tagName;
  std::string_view textContent;
  ExtractedAttributes attributes;
};

// The extraction records of a conversion, in the order they were completed,
// held packed: every name (selectors, tag and attribute names) once in a
// name table, every text and attribute value in one string, and small
// records of indexes and offsets. Element i is read as an ExtractedElement.
class ExtractedElements {
 public:
  struct Record {
    uint32_t selector;  // name indexes
    uint32_t tagName;
    size_t textStart;  // offsets into values()
    size_t textEnd;
    uint32_t attributesBegin;  // range of attributes()
    uint32_t attributesEnd;
  };
  struct Attribute {
    uint32_t name;
    size_t valueStart;
    size_t valueEnd;
  };

  using iterator = IndexIterator<ExtractedElements, ExtractedElement>;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  ExtractedElement operator[](size_t i) const {
    const Record& r = records_[i];
    return {name(r.selector), name(r.tagName), value(r.textStart, r.textEnd),
            ExtractedAttributes(*this, r.attributesBegin, r.attributesEnd)};
  }
  ExtractedElement front() const { return (*this)[0]; }
  ExtractedElement back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // The packed form, for bindings that build their own objects.
  const std::string& names() const { return names_; }
  const std::vector<uint32_t>& nameEnds() const { return nameEnds_; }
  std::string& values() { return values_; }
  const std::string& values() const { return values_; }
  const std::vector<Record>& records() const { return records_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }

  std::string_view name(uint32_t index) const {
    const uint32_t start = index == 0 ? 0 : nameEnds_[index - 1];
    return std::string_view(names_).substr(start, nameEnds_[index] - start);
  }
  std::string_view value(size_t start, size_t end) const {
    return std::string_view(values_).substr(start, end - start);
  }

  // Building, by the converter. The index of `name` in the name table,
  // added when first seen.
  uint32_t intern(std::string_view name);
  // Appends a value; returns its start (its end is values().size()).
  size_t appendValue(std::string_view text) {
    const size_t start = values_.size();
    values_.append(text);
    return start;
  }
  uint32_t attributeCount() const { return static_cast<uint32_t>(attributes_.size()); }
  // One element's attribute list, read straight from its tag: after
  // beginList, each setAttribute gives a name and the value appended to
  // values() from `valueStart` on. A name already in the list takes the
  // new value at its first place. dropList removes the list (the element
  // turned out to make no record), and its values unless a record was
  // completed since: its text, even an empty one, lies at or after them.
  void beginList() {
    listBegin_ = attributeCount();
    listValues_ = values_.size();
    listRecords_ = records_.size();
    ++listSerial_;
  }
  void setAttribute(std::string_view name, size_t valueStart);
  void dropList() {
    attributes_.resize(listBegin_);
    if (records_.size() == listRecords_) values_.resize(listValues_);
  }
  uint32_t listBegin() const { return listBegin_; }
  // Room for a document whose Markdown is expected to take `bytes`.
  void reserve(size_t bytes) {
    values_.reserve(bytes / 4);
    records_.reserve(bytes / 256);
    attributes_.reserve(bytes / 128);
  }
  void addRecord(const Record& record) { records_.push_back(record); }

 private:
  // A name's key: its bytes when it has eight or fewer (with its length,
  // the key tells it apart from every other name), else its first and last
  // four.
  static uint64_t key_of(std::string_view name);
  struct Slot {
    uint64_t key = 0;
    uint32_t size = 0;
    uint32_t index = 0;  // name index + 1; 0 for a free slot
  };
  static size_t slot_of(uint64_t key, size_t size, size_t mask) {
    return static_cast<size_t>(((key ^ size) * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  void grow();

  std::string names_;
  std::vector<uint32_t> nameEnds_;
  std::vector<Slot> slots_;  // open addressing, by slot_of
  std::string values_;
  std::vector<Record> records_;
  std::vector<Attribute> attributes_;
  // The list being read: where it starts, and per name the serial of the
  // last list that used it and its place there.
  uint32_t listBegin_ = 0;
  size_t listValues_ = 0;
  size_t listRecords_ = 0;
  uint32_t listSerial_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> placeOfName_;
};

inline ExtractedAttribute ExtractedAttributes::operator[](size_t i) const {
  const ExtractedElements::Attribute& a = owner_->attributes()[begin_ + i];
  return {owner_->name(a.name), owner_->value(a.valueStart, a.valueEnd)};
}

struct ConversionResult {
  std::string markdown;
  std::optional<ExtractedElements> extracted;
  std::optional<std::vector<std::pair<std::string, std::string>>> frontmatter;
};

// ---------------------------------------------------------------------------
// Elements.

// Emphasis markers and visibility from Tailwind utility classes.
struct TailwindStyle {
  std::optional<std::string> prefix;  // prefix and suffix are both set or both absent
  std::optional<std::string> suffix;
  bool hidden = false;
};

// The searches of the implied closes that walk down the stack.
inline constexpr size_t kImpliedSearchCount = 5;

// One open element.
struct ElementFrame {
  AttributeList attributes;  // empty when attributes were not parsed
  std::string name;          // stored name; meaningful only when hasName
  bool hasName = false;      // unknown tags and tags known through an alias
  bool known = false;
  TagId tagId = 0;           // meaningful only when known
  std::unique_ptr<TailwindStyle> tailwindStyle;
  uint32_t depthAtOpen = 0;
  uint32_t siblingIndex = 0;
  uint32_t childCount = 0;
  uint32_t textRunCount = 0;
  // With textRunCount set: every frame from this index up to this one has
  // seen text (kept by the text counting walk; UINT32_MAX when unknown).
  uint32_t textFloor = UINT32_MAX;
  bool suppressed = false;
  // Rule fields copied at open.
  bool isInline = false;
  bool dropsText = false;
  bool rawText = false;
  bool collapsesInnerWhiteSpace = false;
  bool spacingSet = false;
  uint8_t spacing[2] = {0, 0};
  // Rendering bookkeeping of this element.
  bool skipMarkup = false;          // opening markup was not written (plugins)
  bool raisedCollapse = false;      // raised collapseDepth at open
  bool raisedSpanCollapse = false;  // raised spanCollapseDepth at open
  bool wroteLinkBracket = false;    // this link's own "[" was written
  size_t outputMark = 0;            // document offset right after the opening markup
  // Whether a filter exclude (include) selector matches this element or an
  // ancestor: 0 not yet known, 1 no, 2 yes. Kept once known, since neither
  // the frame nor the frames below it change while it is open.
  uint8_t excludeScope = 0;
  uint8_t includeScope = 0;
  // For each search of the implied closes (parse.cc): the index of the
  // nearest frame from this one down that ends the search (a frame it looks
  // for or one that stops it), or UINT32_MAX; set when the frame is pushed.
  uint32_t impliedCloseNearest[kImpliedSearchCount] = {};

  // Resets every field for reuse; keeps the storage of strings and lists.
  void reset();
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
  bool empty() const { return size_ == 0; }
  ElementFrame& operator[](size_t i) { return slots_[i]; }
  const ElementFrame& operator[](size_t i) const { return slots_[i]; }
  ElementFrame& top() { return slots_[size_ - 1]; }
  const ElementFrame& top() const { return slots_[size_ - 1]; }
  // The slot the next push will use, reset; push() makes it the top.
  ElementFrame& prepare();
  void push() { ++size_; }
  void pop() { --size_; }
  // The frame popped last (valid until the next prepare()).
  ElementFrame& popped() { return slots_[size_]; }
  // Attribute entries of reused slots, kept for their strings' storage
  // (parse_attributes takes them back).
  AttributeList& attribute_pool() { return attributePool_; }

 private:
  std::vector<ElementFrame> slots_;
  size_t size_ = 0;
  AttributeList attributePool_;
};

// A selector list tested as a whole ("does any of them match?"), its tests
// sorted by kind so that the common ones are quick: tag names (a kTagTable
// name by its TagId), class and id names, then the others one by one.
struct SelectorGroup {
  bool empty = true;
  std::bitset<kTagCount> tableTags;    // tag selectors naming a kTagTable entry
  std::vector<std::string> tagNames;   // every tag selector's name
  std::vector<std::string> classNames;
  std::vector<std::string> ids;
  std::vector<const Selector*> others;  // into the list the group was built from
  bool matchesAll = false;              // a `*` alone
  // Selectors of two compounds or more, and the first of their memo bits
  // (see PluginSetup::memoSteps).
  struct Complex {
    const ComplexSelector* selector;
    uint32_t firstBit;
  };
  std::vector<Complex> complex;
};

// One compound of a complex selector that is not its last: what an open
// element's memo bit `b` (the index of the step) says is whether the
// element matches the selector up to this compound, with the element as
// the compound's subject. The element's second bit b says whether it or
// an ancestor does. With these bits on its parent, an element's own bits
// and the whole selector's answer are a bit test and one compound match
// each, whatever the depth.
struct MemoStep {
  const Selector* compound;
  Combinator combinator = Combinator::Descendant;  // joins the previous step to this one
  bool first = false;                              // the selector's first compound
};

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

// What the plugin options compile to: the parsed selectors and the tests
// built from them. Conversions with equal selector options share one.
struct PluginSetup {
  // The attributes the enabled plugins read on every element: kPluginsReadNone,
  // kPluginsReadNamed (those in pluginAttributeNames) or kPluginsReadAll.
  uint8_t pluginAttributeNeed = 0;
  std::vector<std::string> pluginAttributeNames;
  // With kPluginsReadNamed: says when a tag's attribute text cannot hold
  // anything the plugins test, so that its attributes need not be parsed.
  AttributeScreen pluginAttributeScreen;
  std::vector<SelectorEntry> includeSelectors;
  std::vector<SelectorEntry> excludeSelectors;
  SelectorGroup includeGroup;  // built from includeSelectors
  SelectorGroup excludeGroup;  // built from excludeSelectors
  std::vector<SelectorEntry> extractionSelectors;
  // The kTagTable tags an extraction selector names, and the names outside
  // the table that one names: only elements of those names can match them.
  std::bitset<kTagCount> extractionTags;
  std::vector<std::string> extractionOtherTags;
  // Whether an extraction selector names no tag (".price", "[data-id]"): it
  // can only match an element whose attribute text passes this screen.
  bool extractionUntagged = false;
  AttributeScreen extractionScreen;
  // The steps of every complex selector of the three lists, and the memo
  // words an open element holds for them: memoWords for its own bits, as
  // many after them for "it or an ancestor".
  std::vector<MemoStep> memoSteps;
  size_t memoWords = 0;
  // For each alternative of each extraction entry, in order: the first
  // memo bit of a complex one.
  std::vector<uint32_t> extractionFirstBits;
  // Whether a complex extraction selector tests the attributes of an
  // element's ancestors: then every element's attributes are looked at.
  bool extractionReadsAncestors = false;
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
  // The memo of the open elements, 2 * memoWords words each by stack
  // index (see MemoStep); the words of popped frames are reused.
  std::vector<uint64_t> selectorMemo;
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

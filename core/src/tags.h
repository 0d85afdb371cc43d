// The tags the converter knows by name. A known tag is identified by a
// TagId, its position in kTagTable; the numbers are part of the public
// interface (headersToSplitOn uses them). Everything else about a tag (how
// it renders, what it implies) is decided by the modules that use the id.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

namespace tag_lookup {

// kTagTable as a perfect hash: each name's bytes, packed into two words
// (little-endian, zero past the name), are multiplied into one of 512
// slots that no other name takes, so a lookup hashes the words, reads the
// slot's id and compares that name's words once: no loop and no probing.
struct Key {
  uint64_t low = 0;    // bytes 0 to 7
  uint64_t high = 0;   // bytes 8 and 9
  uint64_t len = 0;
};

inline constexpr uint64_t kMultiplier = 0xe5cd91b029e9b359ull;
inline constexpr unsigned kSlotBits = 9;
inline constexpr uint8_t kEmpty = 0xFF;

constexpr unsigned slot_of(uint64_t low, uint64_t high) {
  return static_cast<unsigned>(((low ^ (high << 48)) * kMultiplier) >> (64 - kSlotBits));
}

constexpr Key key_of(std::string_view name) {
  Key key;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint64_t>(static_cast<unsigned char>(name[i]));
    if (i < 8) {
      key.low |= byte << (8 * i);
    } else {
      key.high |= byte << (8 * (i - 8));
    }
  }
  key.len = name.size();
  return key;
}

struct Table {
  std::array<Key, kTagCount> keys{};
  std::array<uint8_t, size_t{1} << kSlotBits> ids{};
  bool perfect = true;
  constexpr Table() {
    for (auto& id : ids) id = kEmpty;
    for (size_t id = 0; id < kTagCount; ++id) {
      keys[id] = key_of(kTagTable[id]);
      uint8_t& slot = ids[slot_of(keys[id].low, keys[id].high)];
      if (slot != kEmpty) perfect = false;
      slot = static_cast<uint8_t>(id);
    }
  }
};

inline constexpr Table kTable;
static_assert(kTable.perfect, "every known tag name has a slot of its own");
static_assert(kTagCount < kEmpty);

// The id of the name whose packed words are `low` and `high` (zero past
// its `len` bytes, len from 1 to 10), or kTagUnknown.
inline int find(uint64_t low, uint64_t high, size_t len) {
  const uint8_t id = kTable.ids[slot_of(low, high)];
  if (id == kEmpty) return kTagUnknown;
  const Key& key = kTable.keys[id];
  return ((key.low ^ low) | (key.high ^ high) | (key.len ^ len)) == 0 ? id : kTagUnknown;
}

}  // namespace tag_lookup

// The TagId of a name already lower-cased (ASCII letters only), or
// kTagUnknown. Exact match: no prefix, no trimming. Names of length 0 or
// longer than 10 bytes are never known.
int lookup_tag(std::string_view lower_name);

// The same for the name of `len` bytes at `name16`, from which 16 bytes can
// be read (those past `len` are ignored): no copy of the name is made.
inline int lookup_tag_padded(const char* name16, size_t len) {
  if (len == 0 || len > 10) return kTagUnknown;
  uint64_t low = 0;
  uint64_t high = 0;
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t high16;
    std::memcpy(&low, name16, 8);
    std::memcpy(&high16, name16 + 8, 2);
    if (len < 8) low &= (uint64_t{1} << (8 * len)) - 1;
    high = len >= 10 ? high16 : len == 9 ? (high16 & 0xFFu) : 0;
  } else {
    const tag_lookup::Key key = tag_lookup::key_of(std::string_view(name16, len));
    low = key.low;
    high = key.high;
  }
  return tag_lookup::find(low, high, len);
}

// The same for a name whose 16 bytes at `name16` are zero past its `len`
// bytes (len from 1 to 10): the words are read as they stand.
inline int lookup_tag_zero_padded(const char* name16, size_t len) {
  if constexpr (std::endian::native != std::endian::little) return lookup_tag_padded(name16, len);
  uint64_t low;
  uint16_t high;
  std::memcpy(&low, name16, 8);
  std::memcpy(&high, name16 + 8, 2);
  return tag_lookup::find(low, high, len);
}

}  // namespace brivel

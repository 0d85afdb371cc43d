// What a conversion returns: the Markdown, the extraction records and the
// front matter entries. The records are held packed, so that a document
// with thousands of them costs a few buffers, not thousands of strings;
// bindings read the packed form directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"

namespace brivel {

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

// The limit a conversion stopped at (Limits, options.h).
enum class LimitHit : uint8_t { kNone, kMarkdown, kExtracted, kFrontmatter };

// "brivel: ..." naming the limit passed and its value.
std::string limit_message(LimitHit hit, const Limits& limits);

struct ConversionResult {
  // Set when the conversion stopped at a limit; nothing else is then
  // meaningful.
  LimitHit limitHit = LimitHit::kNone;
  std::string markdown;
  std::optional<ExtractedElements> extracted;
  std::optional<std::vector<std::pair<std::string, std::string>>> frontmatter;
};

}  // namespace brivel

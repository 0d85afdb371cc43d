// What the plugin options compile to: built when a state is built, and
// shared by conversions in a row with equal selector options (plugins.cc
// keeps the last one made on a thread). The plugins read it, and the
// element events read the attribute screen to skip attribute parsing.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "../selector.h"
#include "../tags.h"

namespace brivel {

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
  // For each extraction entry: its compound when it is one compound alone
  // (most are), else nullptr.
  std::vector<const Selector*> extractionCompounds;
  // Whether a complex extraction selector tests the attributes of an
  // element's ancestors: then every element's attributes are looked at.
  bool extractionReadsAncestors = false;
  // The content choice reads an inline element's attributes only when
  // they may hide it (a style or hidden attribute).
  AttributeScreen mainContentHidingScreen;
};

}  // namespace brivel

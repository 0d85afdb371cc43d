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
  // The content choice reads an inline element's attributes only when
  // they may hide it (a style or hidden attribute).
  AttributeScreen mainContentHidingScreen;
};

}  // namespace brivel

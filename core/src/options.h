// The options of one conversion, as decoded from JavaScript by the binding
// (or built by hand in the core's tests). The converter reads them once,
// when it builds its state (state.h), and keeps
// a pointer to them only for the parts it reads later (origin, overrides).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tags.h"

namespace brivel {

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
  bool mainContent = false;
};

// Bounds on what one conversion may build, in bytes. A conversion that
// would pass one stops and reports which (LimitHit, results.h); the
// defaults sit far above any real page and below the longest string a
// JavaScript engine makes.
struct Limits {
  // The Markdown held at once: a one-shot conversion's whole result, a
  // stream's output not yet returned or still open to edits.
  size_t markdown = size_t{256} << 20;
  // The extraction records: their text, attribute values and a fixed
  // share for each record, pending records' text included.
  size_t extracted = size_t{256} << 20;
  // The front matter blocks written into the Markdown, all together.
  size_t frontmatter = size_t{16} << 20;
};

struct ConvertOptions {
  std::optional<uint32_t> wrapWidth;
  std::optional<std::string> origin;
  bool cleanUrls = false;
  std::optional<CleanOptions> clean;
  std::optional<PluginOptions> plugins;
  Limits limits;
};

}  // namespace brivel

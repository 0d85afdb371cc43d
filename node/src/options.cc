#include "options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "napi_util.h"

namespace brivel {

namespace {

// Hands `value`, field `key` of the record `record`, to `read` unless it is
// undefined (or a failure is recorded already). A failure while reading it
// gets the suffix " on <record>.<key>", and each enclosing field adds its
// own on the way out.
template <typename Read>
void read_value(napi_env env, napi_value value, const char* record, const char* key, Read&& read) {
  if (type_of(env, value) == napi_undefined) return;
  read(value);
  if (failed()) {
    std::string& message = recorded_failure().message;
    message += " on ";
    message += record;
    message += '.';
    message += key;
  }
}

// read_value for field `key` of the record held in `object`, looked up by
// name; a failure of the lookup itself (a throwing getter, a record that is
// not an object) belongs to the enclosing field.
template <typename Read>
void read_field(napi_env env, napi_value object, const char* record, const char* key, Read&& read) {
  read_value(env, get_property(env, object, key), record, key, std::forward<Read>(read));
}

// A nested record must be able to hold properties: `null` (a present field)
// fails here rather than in its first lookup.
void require_object(napi_env env, napi_value value) {
  if (is_nullish(env, value)) fail_type(env, napi_object_expected, "an object", value);
}

// A map-valued option lists the keys of an object; a primitive would list
// the characters of a string (or nothing), so it is refused.
void require_map_object(napi_env env, napi_value value) {
  const napi_valuetype type = type_of(env, value);
  if (type != napi_object && type != napi_function) fail_type(env, napi_object_expected, "an object", value);
}

template <typename Element>
std::vector<Element> read_array(napi_env env, napi_value array, Element (*read)(napi_env, napi_value)) {
  const uint32_t length = read_array_length(env, array);
  std::vector<Element> result;
  // A sparse array can claim a length it has no elements for; its first
  // element then fails the type check, so reserve only a bounded amount.
  result.reserve(std::min<uint32_t>(length, 1024));
  for (uint32_t i = 0; i < length; ++i) {
    Element element = read(env, read_element(env, array, i));
    if (failed()) return {};
    result.push_back(std::move(element));
  }
  return result;
}

std::vector<std::string> read_string_array(napi_env env, napi_value array) {
  return read_array<std::string>(env, array, read_string);
}

uint8_t read_byte(napi_env env, napi_value value) {
  const uint32_t number = read_uint32(env, value);
  if (number > 255) fail(napi_generic_failure, std::to_string(number) + " does not fit in a byte (0-255)");
  return static_cast<uint8_t>(number);
}

// A string map: (name, value) pairs in the object's own enumeration order.
std::vector<std::pair<std::string, std::string>> read_string_map(napi_env env, napi_value object) {
  require_map_object(env, object);
  std::vector<napi_value> keys;
  std::vector<std::string> names = read_property_names(env, object, keys);
  std::vector<std::pair<std::string, std::string>> result;
  result.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    napi_value value;
    napi_status status = napi_get_property(env, object, keys[i], &value);
    if (status != napi_ok) fail_call(env, status, "Failed to get property `" + names[i] + "`");
    std::string text = read_string(env, value);
    if (failed()) return {};
    result.emplace_back(std::move(names[i]), std::move(text));
  }
  return result;
}

CleanOptions read_clean(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "CleanOptionsNapi";
  CleanOptions clean;
  const std::pair<const char*, bool*> fields[] = {
      {"urls", &clean.urls},
      {"fragments", &clean.fragments},
      {"emptyLinks", &clean.emptyLinks},
      {"blankLines", &clean.blankLines},
      {"redundantLinks", &clean.redundantLinks},
      {"selfLinkHeadings", &clean.selfLinkHeadings},
      {"emptyImages", &clean.emptyImages},
      {"emptyLinkText", &clean.emptyLinkText},
  };
  // Named members rather than a structured binding: clang before 16 cannot
  // capture a binding in a lambda.
  for (const auto& field : fields) {
    bool* flag = field.second;
    read_field(env, object, kRecord, field.first, [&](napi_value v) { *flag = read_bool(env, v); });
  }
  return clean;
}

FilterOptions read_filter(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "FilterOptions";
  FilterOptions filter;
  read_field(env, object, kRecord, "include", [&](napi_value v) { filter.include = read_string_array(env, v); });
  read_field(env, object, kRecord, "exclude", [&](napi_value v) { filter.exclude = read_string_array(env, v); });
  read_field(env, object, kRecord, "processChildren",
             [&](napi_value v) { filter.processChildren = read_bool(env, v); });
  return filter;
}

FrontmatterOptions read_frontmatter(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "FrontmatterOptions";
  FrontmatterOptions frontmatter;
  read_field(env, object, kRecord, "additionalFields",
             [&](napi_value v) { frontmatter.additionalFields = read_string_map(env, v); });
  read_field(env, object, kRecord, "metaFields",
             [&](napi_value v) { frontmatter.metaFields = read_string_array(env, v); });
  return frontmatter;
}

std::vector<std::string> read_extraction(napi_env env, napi_value object) {
  require_object(env, object);
  std::optional<std::vector<std::string>> selectors;
  read_field(env, object, "ExtractionOptions", "selectors",
             [&](napi_value v) { selectors = read_string_array(env, v); });
  if (failed()) return {};
  if (!selectors) {
    fail(napi_invalid_arg, "Missing field `selectors`");
    return {};
  }
  return std::move(*selectors);
}

TagOverride read_tag_override(napi_env env, napi_value object, std::string name) {
  require_object(env, object);
  constexpr const char* kRecord = "TagOverrideNapi";
  TagOverride entry;
  entry.name = std::move(name);
  read_field(env, object, kRecord, "enter", [&](napi_value v) { entry.enter = read_string(env, v); });
  read_field(env, object, kRecord, "exit", [&](napi_value v) { entry.exit = read_string(env, v); });
  read_field(env, object, kRecord, "spacing", [&](napi_value v) {
    // Every entry must fit in a byte; only the first two are used.
    std::vector<uint8_t> spacing = read_array<uint8_t>(env, v, read_byte);
    if (spacing.size() >= 2) {
      entry.spacingSet = true;
      entry.spacing[0] = spacing[0];
      entry.spacing[1] = spacing[1];
    }
  });
  read_field(env, object, kRecord, "isInline", [&](napi_value v) { entry.isInline = read_bool(env, v); });
  read_field(env, object, kRecord, "isSelfClosing", [&](napi_value v) { entry.isSelfClosing = read_bool(env, v); });
  read_field(env, object, kRecord, "collapsesInnerWhiteSpace",
             [&](napi_value v) { entry.collapsesInnerWhiteSpace = read_bool(env, v); });
  read_field(env, object, kRecord, "alias", [&](napi_value v) {
    // Resolved once, by exact comparison with the tag table: "STRONG" does
    // not name `strong`. An alias that names no known tag is ignored.
    const int tag = lookup_tag(read_string(env, v));
    if (tag != kTagUnknown) {
      entry.aliasKnown = true;
      entry.aliasTag = static_cast<TagId>(tag);
    }
  });
  return entry;
}

std::vector<TagOverride> read_tag_overrides(napi_env env, napi_value object) {
  require_map_object(env, object);
  std::vector<napi_value> keys;
  std::vector<std::string> names = read_property_names(env, object, keys);
  std::vector<TagOverride> result;
  result.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    napi_value value;
    napi_status status = napi_get_property(env, object, keys[i], &value);
    if (status != napi_ok) fail_call(env, status, "Failed to get property `" + names[i] + "`");
    TagOverride entry = read_tag_override(env, value, std::move(names[i]));
    if (failed()) return {};
    result.push_back(std::move(entry));
  }
  return result;
}

PluginOptions read_plugins(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "PluginOptions";
  PluginOptions plugins;
  read_field(env, object, kRecord, "filter", [&](napi_value v) { plugins.filter = read_filter(env, v); });
  read_field(env, object, kRecord, "isolateMain", [&](napi_value v) { plugins.isolateMain = read_bool(env, v); });
  read_field(env, object, kRecord, "mainContent", [&](napi_value v) { plugins.mainContent = read_bool(env, v); });
  read_field(env, object, kRecord, "frontmatter",
             [&](napi_value v) { plugins.frontmatter = read_frontmatter(env, v); });
  read_field(env, object, kRecord, "tailwind", [&](napi_value v) { plugins.tailwind = read_bool(env, v); });
  read_field(env, object, kRecord, "extraction",
             [&](napi_value v) { plugins.extraction = read_extraction(env, v); });
  read_field(env, object, kRecord, "tagOverrides",
             [&](napi_value v) { plugins.tagOverrides = read_tag_overrides(env, v); });
  return plugins;
}

// A byte count of `limits`: a whole number from 1 up to 2^53 (where the
// numbers of JavaScript stop being exact). Infinity stands for no bound.
size_t read_byte_limit(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status == napi_number_expected) fail_type(env, status, "a number", value);
  if (!check(env, status, "Failed to read a number")) return 0;
  if (number == std::numeric_limits<double>::infinity()) return std::numeric_limits<size_t>::max();
  if (!(number >= 1 && number <= 9007199254740992.0) || number != std::floor(number)) {
    fail(napi_invalid_arg, "Expected a whole number of bytes from 1 to 2^53 or Infinity, received " +
                               describe_value(env, value));
  }
  return static_cast<size_t>(number);
}

Limits read_limits(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "Limits";
  Limits limits;
  read_field(env, object, kRecord, "markdown", [&](napi_value v) { limits.markdown = read_byte_limit(env, v); });
  read_field(env, object, kRecord, "extracted", [&](napi_value v) { limits.extracted = read_byte_limit(env, v); });
  read_field(env, object, kRecord, "frontmatter",
             [&](napi_value v) { limits.frontmatter = read_byte_limit(env, v); });
  return limits;
}

}  // namespace

ConvertOptions decode_convert_options(napi_env env, napi_value value) {
  ConvertOptions options;
  if (is_nullish(env, value)) return options;
  constexpr const char* kRecord = "HtmlToMarkdownOptions";
  read_field(env, value, kRecord, "origin", [&](napi_value v) { options.origin = read_string(env, v); });
  read_field(env, value, kRecord, "cleanUrls", [&](napi_value v) { options.cleanUrls = read_bool(env, v); });
  read_field(env, value, kRecord, "clean", [&](napi_value v) { options.clean = read_clean(env, v); });
  read_field(env, value, kRecord, "plugins", [&](napi_value v) { options.plugins = read_plugins(env, v); });
  read_field(env, value, kRecord, "wrapWidth", [&](napi_value v) { options.wrapWidth = read_uint32(env, v); });
  read_field(env, value, kRecord, "limits", [&](napi_value v) { options.limits = read_limits(env, v); });
  return options;
}

namespace {

// The splitter's fields in the order they are read, each value given by
// `value_of(index, key)`.
template <typename ValueOf>
SplitterOptionsInput decode_splitter_fields(napi_env env, ValueOf&& value_of) {
  constexpr const char* kRecord = "SplitterOptionsNapi";
  SplitterOptionsInput input;
  size_t index = 0;
  const auto field = [&](const char* key, auto&& read) { read_value(env, value_of(index++, key), kRecord, key, read); };
  field(kSplitterFields[0], [&](napi_value v) { input.headersToSplitOn = read_array<uint32_t>(env, v, read_uint32); });
  field(kSplitterFields[1], [&](napi_value v) { input.returnEachLine = read_bool(env, v); });
  field(kSplitterFields[2], [&](napi_value v) { input.stripHeaders = read_bool(env, v); });
  field(kSplitterFields[3], [&](napi_value v) { input.chunkSize = read_uint32(env, v); });
  field(kSplitterFields[4], [&](napi_value v) { input.chunkOverlap = read_uint32(env, v); });
  return input;
}

}  // namespace

std::optional<SplitterOptionsInput> decode_splitter_options(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return std::nullopt;
  return decode_splitter_fields(env, [&](size_t, const char* key) { return get_property(env, value, key); });
}

SplitterOptionsInput decode_splitter_values(napi_env env, napi_value object, size_t read,
                                            const napi_value (&values)[kSplitterFields.size()]) {
  return decode_splitter_fields(env, [&](size_t index, const char* key) {
    return index < read ? values[index] : get_property(env, object, key);
  });
}

SplitterOptions build_splitter_options(const std::optional<SplitterOptionsInput>& input) {
  SplitterOptions options;
  if (!input) return options;
  if (input->headersToSplitOn) {
    options.headersToSplitOn.clear();
    options.headersToSplitOn.reserve(input->headersToSplitOn->size());
    for (uint32_t value : *input->headersToSplitOn) {
      if (value > 255) {
        fail(napi_invalid_arg, "headersToSplitOn value " + std::to_string(value) + " exceeds the range 0-255");
        return options;
      }
      options.headersToSplitOn.push_back(static_cast<uint8_t>(value));
    }
  }
  if (input->returnEachLine) options.returnEachLine = *input->returnEachLine;
  if (input->stripHeaders) options.stripHeaders = *input->stripHeaders;
  if (input->chunkSize) options.chunkSize = *input->chunkSize;
  if (input->chunkOverlap) options.chunkOverlap = *input->chunkOverlap;
  return options;
}

}  // namespace brivel

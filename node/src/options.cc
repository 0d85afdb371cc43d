#include "options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "napi_util.h"
#include "selector.h"

namespace brivel {

namespace {

// Hands `value`, field `key` of the record `record`, to `read` unless it is
// undefined or null (a field known to be absent), or a failure is recorded
// already. A failure while reading it
// gets the suffix " on <record>.<key>", and each enclosing field adds its
// own on the way out.
template <typename Read>
void read_value(napi_env env, napi_value value, const char* record, const char* key, Read&& read) {
  if (value == nullptr || type_of(env, value) == napi_undefined) return;
  read(value);
  if (failed()) {
    std::string& message = recorded_failure().message;
    message += " on ";
    message += record;
    message += '.';
    message += key;
  }
}

// A record being read, and what is known of its prototype (looked up once,
// when a field first needs it).
struct OwnFields {
  explicit OwnFields(napi_value record) : object(record) {}
  napi_value object;
  napi_value prototype = nullptr;
  bool prototypeKnown = false;
};

// Field `key` of the record, unless its value comes from the prototype
// chain: an option is never inherited (after `Object.prototype.origin =
// ...`, `{}` still has no origin). The value is looked up first (a getter
// runs), and only a value that is not undefined costs more: when the
// prototype chain has nothing under the key (asked without running a getter
// there), as is all but always the case, the value is the record's own;
// else the record is asked. A value the record
// answers without holding it anywhere (a Proxy's get trap) is kept.
napi_value get_own_property(napi_env env, OwnFields& fields, const char* key) {
  napi_value value = get_property(env, fields.object, key);
  if (type_of(env, value) == napi_undefined) return value;
  if (!fields.prototypeKnown) {
    napi_value prototype;
    check(env, napi_get_prototype(env, fields.object, &prototype), "Failed to get a prototype");
    fields.prototype = type_of(env, prototype) == napi_null ? nullptr : prototype;
    fields.prototypeKnown = true;
  }
  if (fields.prototype == nullptr) return value;
  bool inherited = false;
  check(env, napi_has_named_property(env, fields.prototype, key, &inherited), "Failed to look up a property");
  if (!inherited) return value;
  napi_value name;
  check(env, napi_create_string_utf8(env, key, NAPI_AUTO_LENGTH, &name), "Failed to create a property name");
  bool own = false;
  check(env, napi_has_own_property(env, fields.object, name, &own), "Failed to look up a property");
  if (!own) check(env, napi_get_undefined(env, &value), "Failed to get undefined");
  return value;
}

// read_value for field `key` of the record, looked up by name among its own
// properties; a failure of the lookup itself (a throwing getter, a record
// that is not an object) belongs to the enclosing field.
template <typename Read>
void read_field(napi_env env, OwnFields& fields, const char* record, const char* key, Read&& read) {
  read_value(env, get_own_property(env, fields, key), record, key, std::forward<Read>(read));
}

// The own enumerable string-keyed property names of an object (not those
// of its prototypes), with the keys themselves in `keys`.
std::vector<std::string> read_own_property_names(napi_env env, napi_value object, std::vector<napi_value>& keys) {
  // After a failure (the object was refused), nothing is asked of it.
  if (failed()) return {};
  napi_value names;
  const auto filter = static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols);
  napi_status status =
      napi_get_all_property_names(env, object, napi_key_own_only, filter, napi_key_numbers_to_strings, &names);
  if (status == napi_object_expected) fail_type(env, status, "an object", object);
  check(env, status, "Failed to get property names");
  const uint32_t count = read_array_length(env, names);
  std::vector<std::string> result;
  result.reserve(count);
  keys.clear();
  keys.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key = read_element(env, names, i);
    result.push_back(read_string(env, key));
    keys.push_back(key);
  }
  return result;
}

// What a record-valued switch (clean, filter, frontmatter, extraction,
// tagOverrides) says: `false` and `null` turn it off, `true` turns it on
// with its defaults, and anything else is read as the record.
enum class Switch : uint8_t { Off, Defaults, Record };

Switch read_switch(napi_env env, napi_value value, napi_valuetype type) {
  switch (type) {
    case napi_null: return Switch::Off;
    case napi_boolean: return read_bool(env, value) ? Switch::Defaults : Switch::Off;
    default: return Switch::Record;
  }
}

// A whole number from 0 to `max`. Anything else, a fraction, a negative
// number or one past the range, fails: Node-API's own conversion would
// wrap 2^32 to 0.
uint32_t read_whole(napi_env env, napi_value value, uint32_t max) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status == napi_number_expected) fail_type(env, status, "a number", value);
  check(env, status, "Failed to read a number");
  if (!(number >= 0 && number <= max && std::floor(number) == number)) {
    fail(napi_invalid_arg,
         "Expected a whole number from 0 to " + std::to_string(max) + ", received " + describe_value(env, value));
    return 0;
  }
  return static_cast<uint32_t>(number);
}

uint32_t read_count(napi_env env, napi_value value) { return read_whole(env, value, UINT32_MAX); }

// A nested record must be able to hold properties: `null` (a present field)
// fails here rather than in its first lookup.
void require_object(napi_env env, napi_value value) {
  // `undefined` gets here only as the value of a tagOverrides entry, since read_value filters it
  // out for the other callers.
  if (is_nullish(env, value)) fail_type(env, napi_object_expected, "an object", value);
}

// A map-valued option lists the keys of an object; a primitive would list
// the characters of a string (or nothing), so it is refused.
void require_map_object(napi_env env, napi_value value) {
  // Node-API reports functions as a type of their own, though they hold properties like other
  // objects, so both types are accepted.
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

// Selector texts, each of which must parse: one that does not would match
// nothing, silently. Calls in a row mostly give the same lists, so the last
// few lists found valid are kept and a list equal to one of them is not
// parsed again (the core parses a list once more only when it changes).
void check_selectors(const std::vector<std::string>& sources) {
  constexpr size_t kKept = 4;
  thread_local std::vector<std::string> valid[kKept];
  thread_local size_t next = 0;
  // A list read only in part (its reading failed) is no list to remember.
  if (failed()) return;
  for (const auto& list : valid) {
    if (list == sources) return;
  }
  for (const std::string& source : sources) {
    const ParsedSelector parsed = parse_selector_list(source);
    if (parsed.error) {
      fail(napi_invalid_arg, describe_selector_error(source, *parsed.error));
      return;
    }
  }
  valid[next] = sources;
  next = (next + 1) % kKept;
}

std::vector<std::string> read_selector_array(napi_env env, napi_value array) {
  std::vector<std::string> sources = read_string_array(env, array);
  check_selectors(sources);
  return sources;
}

uint8_t read_byte(napi_env env, napi_value value) { return static_cast<uint8_t>(read_whole(env, value, 255)); }

// A heading level for the splitter: "h1" to "h6" (in any case), or its
// number, 7 for h1 to 12 for h6. Numbers are checked when the splitter
// options are built.
uint32_t read_heading(napi_env env, napi_value value) {
  if (type_of(env, value) == napi_string) {
    const std::string name = read_string(env, value);
    if (name.size() == 2 && (name[0] | 0x20) == 'h' && name[1] >= '1' && name[1] <= '6') {
      return static_cast<uint32_t>(kH1 + (name[1] - '1'));
    }
    fail(napi_invalid_arg, "Expected a heading name from \"h1\" to \"h6\" or its number from 7 to 12, received " +
                               describe_value(env, value));
    return 0;
  }
  return read_count(env, value);
}

// A string map: (name, value) pairs in the object's own enumeration order.
std::vector<std::pair<std::string, std::string>> read_string_map(napi_env env, napi_value object) {
  require_map_object(env, object);
  std::vector<napi_value> keys;
  std::vector<std::string> names = read_own_property_names(env, object, keys);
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

// The record readers below take what read_switch said of the value (never
// Off) and its type: a Record is neither null nor undefined.
CleanOptions read_clean(napi_env env, napi_value object, Switch on) {
  CleanOptions clean;
  if (on == Switch::Defaults) {
    // `clean: true`: every repair.
    clean.urls = clean.fragments = clean.emptyLinks = clean.blankLines = clean.redundantLinks =
        clean.selfLinkHeadings = clean.emptyImages = clean.emptyLinkText = true;
    return clean;
  }
  constexpr const char* kRecord = "CleanOptionsNapi";
  OwnFields fields(object);
  const std::pair<const char*, bool*> flags[] = {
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
  for (const auto& entry : flags) {
    bool* flag = entry.second;
    read_field(env, fields, kRecord, entry.first, [&](napi_value v) { *flag = read_bool(env, v); });
  }
  return clean;
}

FilterOptions read_filter(napi_env env, napi_value object, Switch on) {
  FilterOptions filter;
  if (on == Switch::Defaults) return filter;
  constexpr const char* kRecord = "FilterOptions";
  OwnFields fields(object);
  read_field(env, fields, kRecord, "include", [&](napi_value v) { filter.include = read_selector_array(env, v); });
  read_field(env, fields, kRecord, "exclude", [&](napi_value v) { filter.exclude = read_selector_array(env, v); });
  read_field(env, fields, kRecord, "processChildren",
             [&](napi_value v) { filter.processChildren = read_bool(env, v); });
  return filter;
}

FrontmatterOptions read_frontmatter(napi_env env, napi_value object, Switch on) {
  FrontmatterOptions frontmatter;
  if (on == Switch::Defaults) return frontmatter;
  constexpr const char* kRecord = "FrontmatterOptions";
  OwnFields fields(object);
  read_field(env, fields, kRecord, "additionalFields",
             [&](napi_value v) { frontmatter.additionalFields = read_string_map(env, v); });
  read_field(env, fields, kRecord, "metaFields",
             [&](napi_value v) { frontmatter.metaFields = read_string_array(env, v); });
  return frontmatter;
}

std::vector<std::string> read_extraction(napi_env env, napi_value object, Switch on) {
  // `extraction: true` has no selectors to take.
  if (on == Switch::Defaults) {
    fail(napi_invalid_arg, "Missing field `selectors`");
    return {};
  }
  std::optional<std::vector<std::string>> selectors;
  OwnFields fields(object);
  read_field(env, fields, "ExtractionOptions", "selectors",
             [&](napi_value v) { selectors = read_selector_array(env, v); });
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
  OwnFields fields(object);
  TagOverride entry;
  entry.name = std::move(name);
  read_field(env, fields, kRecord, "enter", [&](napi_value v) { entry.enter = read_string(env, v); });
  read_field(env, fields, kRecord, "exit", [&](napi_value v) { entry.exit = read_string(env, v); });
  read_field(env, fields, kRecord, "spacing", [&](napi_value v) {
    // Every entry must fit in a byte; only the first two are used.
    std::vector<uint8_t> spacing = read_array<uint8_t>(env, v, read_byte);
    if (spacing.size() >= 2) {
      entry.spacingSet = true;
      entry.spacing[0] = spacing[0];
      entry.spacing[1] = spacing[1];
    }
  });
  read_field(env, fields, kRecord, "isInline", [&](napi_value v) { entry.isInline = read_bool(env, v); });
  read_field(env, fields, kRecord, "isSelfClosing", [&](napi_value v) { entry.isSelfClosing = read_bool(env, v); });
  read_field(env, fields, kRecord, "collapsesInnerWhiteSpace",
             [&](napi_value v) { entry.collapsesInnerWhiteSpace = read_bool(env, v); });
  read_field(env, fields, kRecord, "alias", [&](napi_value v) {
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

std::vector<TagOverride> read_tag_overrides(napi_env env, napi_value object, Switch on, napi_valuetype type) {
  if (on == Switch::Defaults) return {};
  if (type != napi_object && type != napi_function) {
    fail_type(env, napi_object_expected, "an object", object);
    return {};
  }
  std::vector<napi_value> keys;
  std::vector<std::string> names = read_own_property_names(env, object, keys);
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
  OwnFields fields(object);
  PluginOptions plugins;
  // A record-valued plugin given as false or null is off (see read_switch).
  Switch on = Switch::Off;
  napi_valuetype type = napi_undefined;
  const auto switched_on = [&](napi_value v) {
    type = type_of(env, v);
    on = read_switch(env, v, type);
    return on != Switch::Off;
  };
  read_field(env, fields, kRecord, "filter", [&](napi_value v) {
    if (switched_on(v)) plugins.filter = read_filter(env, v, on);
  });
  read_field(env, fields, kRecord, "isolateMain", [&](napi_value v) { plugins.isolateMain = read_bool(env, v); });
  read_field(env, fields, kRecord, "mainContent", [&](napi_value v) { plugins.mainContent = read_bool(env, v); });
  read_field(env, fields, kRecord, "frontmatter", [&](napi_value v) {
    if (switched_on(v)) plugins.frontmatter = read_frontmatter(env, v, on);
  });
  read_field(env, fields, kRecord, "tailwind", [&](napi_value v) { plugins.tailwind = read_bool(env, v); });
  read_field(env, fields, kRecord, "extraction", [&](napi_value v) {
    if (switched_on(v)) plugins.extraction = read_extraction(env, v, on);
  });
  read_field(env, fields, kRecord, "tagOverrides", [&](napi_value v) {
    if (switched_on(v)) plugins.tagOverrides = read_tag_overrides(env, v, on, type);
  });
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
    return 0;
  }
  return static_cast<size_t>(number);
}

Limits read_limits(napi_env env, napi_value object) {
  require_object(env, object);
  constexpr const char* kRecord = "Limits";
  OwnFields fields(object);
  Limits limits;
  read_field(env, fields, kRecord, "markdown", [&](napi_value v) { limits.markdown = read_byte_limit(env, v); });
  read_field(env, fields, kRecord, "extracted", [&](napi_value v) { limits.extracted = read_byte_limit(env, v); });
  read_field(env, fields, kRecord, "frontmatter",
             [&](napi_value v) { limits.frontmatter = read_byte_limit(env, v); });
  return limits;
}

}  // namespace

namespace {

// HtmlToMarkdownOptions' fields in the order they are read, each value
// given by `value_of(index, key)`.
template <typename ValueOf>
ConvertOptions decode_convert_fields(napi_env env, ValueOf&& value_of) {
  constexpr const char* kRecord = "HtmlToMarkdownOptions";
  ConvertOptions options;
  size_t index = 0;
  const auto field = [&](const char* key, auto&& read) { read_value(env, value_of(index++, key), kRecord, key, read); };
  field(kConvertFields[0], [&](napi_value v) { options.origin = read_string(env, v); });
  field(kConvertFields[1], [&](napi_value v) { options.cleanUrls = read_bool(env, v); });
  field(kConvertFields[2], [&](napi_value v) {
    const Switch on = read_switch(env, v, type_of(env, v));
    if (on != Switch::Off) options.clean = read_clean(env, v, on);
  });
  field(kConvertFields[3], [&](napi_value v) { options.plugins = read_plugins(env, v); });
  field(kConvertFields[4], [&](napi_value v) { options.wrapWidth = read_count(env, v); });
  field(kConvertFields[5], [&](napi_value v) { options.limits = read_limits(env, v); });
  return options;
}

}  // namespace

ConvertOptions decode_convert_options(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return {};
  OwnFields fields(value);
  return decode_convert_fields(env, [&](size_t, const char* key) { return get_own_property(env, fields, key); });
}

ConvertOptions decode_convert_values(napi_env env, napi_value object, size_t read, uint32_t present,
                                     const napi_value (&values)[kConvertFields.size()]) {
  // Fields were read only from an object.
  if (read == 0 && is_nullish(env, object)) return {};
  OwnFields fields(object);
  return decode_convert_fields(env, [&](size_t index, const char* key) -> napi_value {
    if (index >= read) return get_own_property(env, fields, key);
    return (present >> index) & 1 ? values[index] : nullptr;
  });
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
  field(kSplitterFields[0], [&](napi_value v) { input.headersToSplitOn = read_array<uint32_t>(env, v, read_heading); });
  field(kSplitterFields[1], [&](napi_value v) { input.returnEachLine = read_bool(env, v); });
  field(kSplitterFields[2], [&](napi_value v) { input.stripHeaders = read_bool(env, v); });
  field(kSplitterFields[3], [&](napi_value v) { input.chunkSize = read_count(env, v); });
  field(kSplitterFields[4], [&](napi_value v) { input.chunkOverlap = read_count(env, v); });
  return input;
}

}  // namespace

std::optional<SplitterOptionsInput> decode_splitter_options(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return std::nullopt;
  OwnFields fields(value);
  return decode_splitter_fields(env, [&](size_t, const char* key) { return get_own_property(env, fields, key); });
}

SplitterOptionsInput decode_splitter_values(napi_env env, napi_value object, size_t read, uint32_t present,
                                            const napi_value (&values)[kSplitterFields.size()]) {
  OwnFields fields(object);
  return decode_splitter_fields(env, [&](size_t index, const char* key) -> napi_value {
    if (index >= read) return get_own_property(env, fields, key);
    return (present >> index) & 1 ? values[index] : nullptr;
  });
}

SplitterOptions build_splitter_options(const std::optional<SplitterOptionsInput>& input) {
  SplitterOptions options;
  if (!input) return options;
  if (input->headersToSplitOn) {
    options.headersToSplitOn.clear();
    options.headersToSplitOn.reserve(input->headersToSplitOn->size());
    for (uint32_t value : *input->headersToSplitOn) {
      // A number that names no heading would never cut.
      if (value < kH1 || value > kH6) {
        fail(napi_invalid_arg, "headersToSplitOn value " + std::to_string(value) +
                                   " names no heading (7 is h1 ... 12 is h6; \"h1\" ... \"h6\" also do)");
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

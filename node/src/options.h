// Decoding of the JavaScript option objects into the core's records.
// Fields are read with named property lookups in a fixed order, among the
// object's own properties only (getters run); `undefined` means absent,
// `null` is present and fails its type check, except for the switches of
// a record (clean and the record-valued plugins), which `false` and `null`
// turn off and `true` turns on with their defaults. A failure inside a field carries the path of records that led to
// it, innermost first: " on TagOverrideNapi.spacing on
// PluginOptions.tagOverrides on HtmlToMarkdownOptions.plugins".
#pragma once

#include <node_api.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brivel.h"

namespace brivel {

// HtmlToMarkdownOptions. An `undefined` or `null` value gives the default
// options. Fails (NapiFailure) on the first field that does not decode.
ConvertOptions decode_convert_options(napi_env env, napi_value value);

// The fields of HtmlToMarkdownOptions in the order they are read.
inline constexpr std::array<const char*, 6> kConvertFields = {"origin", "cleanUrls", "clean",
                                                              "plugins", "wrapWidth", "limits"};

// The same when the first `read` fields' values were read beforehand, in
// that order (see htmlToMarkdownFields), and the others are still to be
// looked up in `object`; failures carry the same paths. Bit i of `present`
// is clear when field i was read as undefined: its value is not looked at.
// With fields read, `object` is an object.
ConvertOptions decode_convert_values(napi_env env, napi_value object, size_t read, uint32_t present,
                                     const napi_value (&values)[kConvertFields.size()]);

// SplitterOptionsNapi as given: headersToSplitOn still holds the caller's
// numbers, checked only when the SplitterOptions are built.
struct SplitterOptionsInput {
  std::optional<std::vector<uint32_t>> headersToSplitOn;
  std::optional<bool> returnEachLine;
  std::optional<bool> stripHeaders;
  std::optional<uint32_t> chunkSize;
  std::optional<uint32_t> chunkOverlap;
};

// An `undefined` or `null` value gives nothing (every default applies).
std::optional<SplitterOptionsInput> decode_splitter_options(napi_env env, napi_value value);

// The fields of SplitterOptionsNapi in the order they are read.
inline constexpr std::array<const char*, 5> kSplitterFields = {"headersToSplitOn", "returnEachLine", "stripHeaders",
                                                                "chunkSize", "chunkOverlap"};

// The same when the first `read` fields' values were read beforehand, in
// that order (see splitMarkdownFields), and the others are still to be
// looked up in `object`; failures carry the same paths. Bit i of `present`
// is clear when field i was read as undefined: its value is not looked at.
SplitterOptionsInput decode_splitter_values(napi_env env, napi_value object, size_t read, uint32_t present,
                                            const napi_value (&values)[kSplitterFields.size()]);

// Applies the defaults; fails with "InvalidArg" when a headersToSplitOn
// value names no heading (7 to 12 do).
SplitterOptions build_splitter_options(const std::optional<SplitterOptionsInput>& input);

}  // namespace brivel

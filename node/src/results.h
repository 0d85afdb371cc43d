// JavaScript objects built from the core's results: the ConversionResult of
// a one-shot conversion and the chunk objects of the splitter. Every
// property is a plain data property (writable, enumerable, configurable).
#pragma once

#include <node_api.h>

#include <vector>

#include "brivel.h"

namespace brivel {

// { markdown, extracted?, frontmatter? }: `extracted` only when the core
// collected at least one element, `frontmatter` whenever the plugin ran
// (possibly an empty object).
napi_value make_conversion_result(napi_env env, const ConversionResult& result);

// An array of { content, metadata: { headers?, code?, loc? } }, in order.
napi_value make_chunk_array(napi_env env, const std::vector<MarkdownChunk>& chunks);

}  // namespace brivel

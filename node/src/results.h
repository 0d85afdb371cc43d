// JavaScript objects built from the core's results: the ConversionResult of
// a one-shot conversion and the chunk objects of the splitter. Every
// property is a plain data property (writable, enumerable, configurable).
#pragma once

#include <node_api.h>

#include <string_view>
#include <vector>

#include "brivel.h"
#include "napi_util.h"

namespace brivel {

// { markdown, extracted?, frontmatter? }: `extracted` only when the core
// collected at least one element, `frontmatter` whenever the plugin ran
// (possibly an empty object).
napi_value make_conversion_result(napi_env env, ConversionResult&& result);
// The same with the `markdown` string already made (from result.markdown).
napi_value make_conversion_result(napi_env env, ConversionResult&& result, napi_value markdown);

// An array of { content, metadata: { headers?, code?, loc? } }, in order.
napi_value make_chunk_array(napi_env env, const std::vector<MarkdownChunk>& chunks);

// A function (string, start, end) -> String.prototype.slice as it was when
// the module first needed it, for read_string_input.
napi_value string_slicer(napi_env env);

#if defined(__wasm__)
// The chunk builder in the WebAssembly build, whose runtime compiles the
// builder's source with eval, which a page's Content-Security-Policy may
// forbid. The package's build writes the source out as a module
// (chunkBuilderSource(): its text), and the browser entry hands the
// functions it evaluates to over (installChunkBuilder(functions)) before
// the first call; without that they are compiled as natively.
napi_value chunk_builder_text(napi_env env, napi_callback_info info);
napi_value install_chunk_builder(napi_env env, napi_callback_info info);
#endif

// Splits `text` with the core splitter and returns the array make_chunk_array
// would make of its chunks. `source`, when not null, is a JavaScript string
// whose text is `text` (`ascii` when `text` holds ASCII only): contents that
// are slices of the text are then taken from it. `steps`, when not null,
// are the text's Utf16Steps (read, not taken). On a refusal of the options
// the status is returned and `result` is left alone.
SplitStatus split_to_chunk_array(napi_env env, std::string_view text, napi_value source, bool ascii,
                                 const std::vector<Utf16Step>* steps, const SplitterOptions& options, napi_value& result);

}  // namespace brivel

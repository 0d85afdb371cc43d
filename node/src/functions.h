// The exported conversion functions. Each is a Node-API callback that runs
// its steps in order; the first step that fails throws and nothing after it
// runs.
#pragma once

#include <node_api.h>

namespace brivel {

// htmlToMarkdown(html, options?) -> ConversionResult
napi_value html_to_markdown(napi_env env, napi_callback_info info);
// htmlToMarkdownBytes(bytes: Uint8Array, options?) -> ConversionResult
napi_value html_to_markdown_bytes(napi_env env, napi_callback_info info);
// htmlToMarkdownFields(html, options, present?, origin?, cleanUrls?, clean?,
// plugins?, wrapWidth?, limits?) -> string | ConversionResult: htmlToMarkdown
// with the option fields given after `options` and `present` already read
// in JavaScript (as splitMarkdownFields; bit i of `present` set when field
// i is not undefined), the fields not given looked up in `options`; a
// result that would hold the Markdown alone is its string (lib/api.js
// makes the object). Given the input alone, it converts with the default
// options, as with options undefined.
napi_value html_to_markdown_fields(napi_env env, napi_callback_info info);
// htmlToMarkdownBytesBare(bytes, options?) -> string | ConversionResult:
// htmlToMarkdownBytes with the Markdown alone as its string.
napi_value html_to_markdown_bytes_bare(napi_env env, napi_callback_info info);
// htmlToMarkdownChunks(html, options?, splitterOptions?) -> chunk objects
napi_value html_to_markdown_chunks(napi_env env, napi_callback_info info);
// splitMarkdown(markdown, options?) -> chunk objects
napi_value split_markdown(napi_env env, napi_callback_info info);
// splitMarkdownFields(markdown, options, present?, headersToSplitOn?,
// returnEachLine?, stripHeaders?, chunkSize?, chunkOverlap?) -> chunk
// objects: splitMarkdown with the option fields given after `options` and
// `present` already read in JavaScript (lib/api.js), where a property read
// costs far less than through Node-API; bit i of `present` is set when
// field i is not undefined. The fields not given are looked up in `options`
// as splitMarkdown does. Given the text alone, it splits with the default
// options, as with options undefined.
napi_value split_markdown_fields(napi_env env, napi_callback_info info);

}  // namespace brivel

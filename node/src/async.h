// The asynchronous conversions: the same work as htmlToMarkdown and
// htmlToMarkdownBytes, with the conversion itself on the libuv thread pool.
// Each returns a Promise that settles with what the synchronous call would
// return, or is rejected with the Error it would throw.
#pragma once

#include <node_api.h>

namespace brivel {

// htmlToMarkdownAsync(html, options?) -> Promise<ConversionResult>
napi_value html_to_markdown_async(napi_env env, napi_callback_info info);
// htmlToMarkdownBytesAsync(bytes: Uint8Array, options?) -> Promise<ConversionResult>
napi_value html_to_markdown_bytes_async(napi_env env, napi_callback_info info);

}  // namespace brivel

// The asynchronous conversions: the same work as htmlToMarkdown and
// htmlToMarkdownBytes, with the conversion itself on the libuv thread pool.
// Each returns a Promise that settles with what the synchronous call would
// return, or is rejected with the Error it would throw.
#pragma once

#include <node_api.h>

// A WebAssembly build has no thread pool to convert on: it registers no
// asynchronous calls of its own, and the package's JavaScript (lib/async.js)
// gives it calls that convert at once and settle a Promise.
#if defined(__EMSCRIPTEN__) || defined(__wasm__)
#define BRIVEL_ASYNC_WORK 0
#else
#define BRIVEL_ASYNC_WORK 1
#endif

namespace brivel {

#if BRIVEL_ASYNC_WORK
// htmlToMarkdownAsync(html, options?) -> Promise<ConversionResult>
napi_value html_to_markdown_async(napi_env env, napi_callback_info info);
// htmlToMarkdownBytesAsync(bytes: Uint8Array, options?) -> Promise<ConversionResult>
napi_value html_to_markdown_bytes_async(napi_env env, napi_callback_info info);
#endif

}  // namespace brivel

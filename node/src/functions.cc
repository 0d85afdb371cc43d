#include "functions.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivel.h"
#include "napi_util.h"
#include "options.h"
#include "results.h"

namespace brivel {

namespace {

// Splits with the core splitter; its refusal (an overlap not smaller than
// the chunk size) is an internal failure with the splitter's own text.
// `source`, when not null, is the JavaScript string `markdown` was read
// from.
napi_value split_to_chunks(napi_env env, std::string_view markdown, napi_value source, bool ascii,
                           std::vector<Utf16Step>* steps, const SplitterOptions& options) {
  napi_value chunks = nullptr;
  SplitStatus status = split_to_chunk_array(env, markdown, source, ascii, steps, options, chunks);
  if (!status.ok()) {
    const std::string& text = *status.error;
    fail(napi_generic_failure, "brivel internal error: " + (text.empty() ? std::string("unknown panic") : text));
  }
  return chunks;
}

// The environment's kept buffers, made on first use. The caller holds them
// too, so that they outlive its call whatever runs while it builds its
// result.
std::shared_ptr<StateBuffers> state_buffers(napi_env env) {
  std::shared_ptr<StateBuffers>& kept = module_data(env).state_buffers;
  if (!kept) kept = std::make_shared<StateBuffers>();
  return kept;
}

// A conversion stopped at one of its limits fails the call.
void check_limits(const ConversionResult& result, const ConvertOptions& options) {
  if (result.limitHit != LimitHit::kNone) fail(kOutputLimit, limit_message(result.limitHit, options.limits));
}

// The one-shot conversion with the environment's kept buffers, and its
// result object; the Markdown's buffer is given back once its string is
// made.
napi_value convert_to_result(napi_env env, std::string_view html, const ConvertOptions& options) {
  const std::shared_ptr<StateBuffers> buffers = state_buffers(env);
  ConversionResult result = convert_document(html, options, *buffers);
  check_limits(result, options);
  napi_value markdown = make_string(env, result.markdown);
  give_back_markdown(*buffers, std::move(result.markdown));
  return make_conversion_result(env, std::move(result), markdown);
}

}  // namespace

napi_value html_to_markdown(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 2);
    StringInput html = read_string_input(env, call.args[0], nullptr, string_slicer);
    ConvertOptions options = decode_convert_options(env, call.args[1]);
    return convert_to_result(env, html.view(), options);
  });
}

napi_value html_to_markdown_bytes(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 2);
    read_uint8_view(env, call.args[0]);
    ConvertOptions options = decode_convert_options(env, call.args[1]);
    // Option getters may have run JavaScript that detached or shrank the
    // array's buffer: take the view again now that no more JavaScript runs
    // before the conversion is done with it.
    std::string_view html = read_uint8_view(env, call.args[0]);
    check_utf8(html);
    return convert_to_result(env, html, options);
  });
}

napi_value html_to_markdown_chunks(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 3);
    StringInput html = read_string_input(env, call.args[0], nullptr, string_slicer);
    ConvertOptions options = decode_convert_options(env, call.args[1]);
    std::optional<SplitterOptionsInput> splitter_input = decode_splitter_options(env, call.args[2]);
    SplitterOptions splitter = build_splitter_options(splitter_input);
    const std::shared_ptr<StateBuffers> buffers = state_buffers(env);
    ConversionResult result = convert_document(html.view(), options, *buffers);
    check_limits(result, options);
    napi_value chunks = split_to_chunks(env, result.markdown, nullptr, is_ascii(result.markdown), nullptr, splitter);
    give_back_markdown(*buffers, std::move(result.markdown));
    return chunks;
  });
}

namespace {

// splitMarkdown's steps once its options are decoded by `decode`.
template <typename Decode>
napi_value split_markdown_with(napi_env env, napi_value text, Decode&& decode) {
  std::vector<Utf16Step> steps;
  steps.reserve(256);
  StringInput markdown = read_string_input(env, text, &steps, string_slicer);
  SplitterOptions options = build_splitter_options(decode());
  // The argument itself serves as the source of the chunks' slices unless
  // reading it replaced a lone surrogate.
  return split_to_chunks(env, markdown.view(), markdown.exact ? text : nullptr, markdown.ascii, &steps, options);
}

}  // namespace

napi_value split_markdown(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 2);
    return split_markdown_with(env, call.args[0], [&] { return decode_splitter_options(env, call.args[1]); });
  });
}

napi_value split_markdown_fields(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    constexpr size_t kFields = kSplitterFields.size();
    napi_value args[2 + kFields];
    size_t count = 2 + kFields;
    check(env, napi_get_cb_info(env, info, &count, args, nullptr, nullptr), "Failed to initialize napi function call.");
    // The values given after the options are those read (napi_get_cb_info
    // counts them, and fills in the rest as undefined).
    const size_t read = std::min(count, 2 + kFields) - std::min<size_t>(count, 2);
    napi_value fields[kFields];
    std::copy(args + 2, args + 2 + kFields, fields);
    return split_markdown_with(env, args[0],
                               [&] { return std::optional(decode_splitter_values(env, args[1], read, fields)); });
  });
}

}  // namespace brivel

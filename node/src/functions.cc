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
                           const std::vector<Utf16Step>* steps, const SplitterOptions& options) {
  napi_value chunks = nullptr;
  SplitStatus status = split_to_chunk_array(env, markdown, source, ascii, steps, options, chunks);
  if (!status.ok()) {
    const std::string& text = *status.error;
    fail(napi_generic_failure, "brivel internal error: " + (text.empty() ? std::string("unknown panic") : text));
    return nullptr;
  }
  return chunks;
}

// The environment's kept buffers, made on first use. The caller holds them
// too, so that they outlive its call whatever runs while it builds its
// result.
// nullptr after a failure.
std::shared_ptr<StateBuffers> state_buffers(napi_env env) {
  ModuleData* data = module_data(env);
  if (data == nullptr) return nullptr;
  std::shared_ptr<StateBuffers>& kept = data->state_buffers;
  if (!kept) kept = std::make_shared<StateBuffers>();
  return kept;
}

// A conversion stopped at one of its limits fails the call.
void check_limits(const ConversionResult& result, const ConvertOptions& options) {
  if (result.limitHit != LimitHit::kNone) fail(kOutputLimit, limit_message(result.limitHit, options.limits));
}

// The one-shot conversion with the environment's kept buffers, and its
// result object; the Markdown's buffer is given back once its string is
// made. `bare`: a result that would hold the Markdown alone is the
// Markdown's string itself, for a JavaScript caller that makes the object
// (an object literal there costs far less than any Node-API call).
napi_value convert_to_result(napi_env env, std::string_view html, const ConvertOptions& options, bool bare = false) {
  if (failed()) return nullptr;
  const std::shared_ptr<StateBuffers> buffers = state_buffers(env);
  if (!buffers) return nullptr;
  ConversionResult result = convert_document(html, options, *buffers);
  check_limits(result, options);
  if (failed()) {
    give_back_markdown(*buffers, std::move(result.markdown));
    return nullptr;
  }
  napi_value markdown = make_string(env, result.markdown);
  give_back_markdown(*buffers, std::move(result.markdown));
  if (markdown == nullptr) return nullptr;
  if (bare && !result.frontmatter && !(result.extracted && !result.extracted->empty())) return markdown;
  return make_conversion_result(env, std::move(result), markdown);
}

// The bytes call's steps: `decode` reads its options.
template <typename Decode>
napi_value convert_bytes(napi_env env, napi_value bytes, bool bare, Decode&& decode) {
  read_uint8_view(env, bytes);
  ConvertOptions options = decode();
  // Option getters may have run JavaScript that detached or shrank the
  // array's buffer: take the view again now that no more JavaScript runs
  // before the conversion is done with it.
  std::string_view html = read_uint8_view(env, bytes);
  check_utf8(html);
  return convert_to_result(env, html, options, bare);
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

// The arguments of a call whose option fields the JavaScript layer read:
// (input, options, present, ...fields), where bit i of `present` says that
// field i was given. The values given after the mask are those read
// (napi_get_cb_info counts them, and fills in the rest as undefined).
template <size_t kFields>
struct FieldsCall {
  napi_value args[3 + kFields];
  size_t count = 3 + kFields;
  size_t read = 0;
  uint32_t present = 0;

  bool get(napi_env env, napi_callback_info info) {
    if (!check(env, napi_get_cb_info(env, info, &count, args, nullptr, nullptr),
               "Failed to initialize napi function call.")) {
      return false;
    }
    read = std::min(count, 3 + kFields) - std::min<size_t>(count, 3);
    std::copy(args + 3, args + 3 + kFields, fields);
    return read == 0 || check(env, napi_get_value_uint32(env, args[2], &present), "Failed to read a number");
  }
  napi_value fields[kFields];
};

napi_value html_to_markdown_fields(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    FieldsCall<kConvertFields.size()> call;
    if (!call.get(env, info)) return nullptr;
    StringInput html = read_string_input(env, call.args[0], nullptr, string_slicer);
    // Called with the input alone: no options to look at.
    ConvertOptions options =
        call.count < 2 ? ConvertOptions() : decode_convert_values(env, call.args[1], call.read, call.present, call.fields);
    return convert_to_result(env, html.view(), options, true);
  });
}

napi_value html_to_markdown_bytes(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 2);
    return convert_bytes(env, call.args[0], false, [&] { return decode_convert_options(env, call.args[1]); });
  });
}

napi_value html_to_markdown_bytes_bare(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 2);
    return convert_bytes(env, call.args[0], true, [&] { return decode_convert_options(env, call.args[1]); });
  });
}

napi_value html_to_markdown_chunks(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 3);
    StringInput html = read_string_input(env, call.args[0], nullptr, string_slicer);
    ConvertOptions options = decode_convert_options(env, call.args[1]);
    std::optional<SplitterOptionsInput> splitter_input = decode_splitter_options(env, call.args[2]);
    SplitterOptions splitter = build_splitter_options(splitter_input);
    if (failed()) return nullptr;
    const std::shared_ptr<StateBuffers> buffers = state_buffers(env);
    if (!buffers) return nullptr;
    ConversionResult result = convert_document(html.view(), options, *buffers);
    check_limits(result, options);
    if (failed()) {
      give_back_markdown(*buffers, std::move(result.markdown));
      return nullptr;
    }
    napi_value chunks = split_to_chunks(env, result.markdown, nullptr, is_ascii(result.markdown), nullptr, splitter);
    give_back_markdown(*buffers, std::move(result.markdown));
    return chunks;
  });
}

namespace {

// The environment's kept vector of Utf16Steps, held from a split's read
// of its text to its end (option getters run in between, and may split
// too), or a vector of the split's own when it is held already.
class StepsVector {
 public:
  explicit StepsVector(napi_env env) {
    ModuleData* data = module_data(env);
    if (data != nullptr && !data->split_buffers.steps_lent) {
      kept_ = &data->split_buffers;
      kept_->steps_lent = true;
      steps_ = &kept_->steps;
    } else {
      own_.reserve(256);
    }
  }
  StepsVector(const StepsVector&) = delete;
  StepsVector& operator=(const StepsVector&) = delete;
  ~StepsVector() {
    if (kept_ == nullptr) return;
    // Without its memory when a large text made it large.
    if (steps_->capacity() > (size_t{1} << 16)) {
      std::vector<Utf16Step>().swap(*steps_);
    } else {
      steps_->clear();
    }
    kept_->steps_lent = false;
  }

  std::vector<Utf16Step>* get() { return steps_; }

 private:
  SplitBuffers* kept_ = nullptr;
  std::vector<Utf16Step> own_;
  std::vector<Utf16Step>* steps_ = &own_;
};

// splitMarkdown's steps once its options are decoded by `decode`.
template <typename Decode>
napi_value split_markdown_with(napi_env env, napi_value text, Decode&& decode) {
  StepsVector steps(env);
  StringInput markdown = read_string_input(env, text, steps.get(), string_slicer);
  SplitterOptions options = build_splitter_options(decode());
  if (failed()) return nullptr;
  // The argument itself serves as the source of the chunks' slices unless
  // reading it replaced a lone surrogate.
  return split_to_chunks(env, markdown.view(), markdown.exact ? text : nullptr, markdown.ascii, steps.get(), options);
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
    FieldsCall<kSplitterFields.size()> call;
    if (!call.get(env, info)) return nullptr;
    return split_markdown_with(env, call.args[0], [&]() -> std::optional<SplitterOptionsInput> {
      // Called with the text alone: no options to look at.
      if (call.count < 2) return std::nullopt;
      return decode_splitter_values(env, call.args[1], call.read, call.present, call.fields);
    });
  });
}

}  // namespace brivel

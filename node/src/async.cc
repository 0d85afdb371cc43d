#include "async.h"

#if BRIVEL_ASYNC_WORK

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brivel.h"
#include "napi_util.h"
#include "options.h"
#include "results.h"

namespace brivel {

namespace {

// Memory for the copies of inputs and the UTF-16 forms of results that
// calls in flight pass between threads, handed back once they are read.
// The copy of an input is the one part of a call's work that grows with the
// input on the calling thread, and into fresh memory most of its time went
// to page faults (and to unmapping the block afterwards): a block that
// served an earlier call is already mapped. Shared by every environment of
// the process (worker threads too), so a mutex guards it; it is taken a few
// times a call, and held for a short search.
class BufferPool {
 public:
  // Blocks above this size are never kept, and no more than kKeptBlocks
  // blocks and kKeptBytes in all while calls are in flight (a burst of calls
  // reuses the blocks of the calls before it); once none is, what is kept
  // beyond kIdleBytes is freed, so that a burst leaves little behind.
  static constexpr size_t kLargestKept = size_t{4} << 20;
  static constexpr size_t kKeptBytes = size_t{64} << 20;
  static constexpr size_t kKeptBlocks = 256;
  static constexpr size_t kIdleBytes = size_t{32} << 20;

  struct Block {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
  };

  // A block of at least `size` bytes: the smallest kept one that fits and
  // would not waste more than it holds, else a new one.
  Block take(size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size_t best = free_.size();
      for (size_t i = 0; i < free_.size(); ++i) {
        const size_t capacity = free_[i].capacity;
        if (capacity >= size && capacity <= 2 * size + 4096 &&
            (best == free_.size() || capacity < free_[best].capacity)) {
          best = i;
        }
      }
      if (best != free_.size()) {
        Block block = std::move(free_[best]);
        free_[best] = std::move(free_.back());
        free_.pop_back();
        kept_ -= block.capacity;
        return block;
      }
    }
    const size_t capacity = std::max<size_t>(size, 4096);
    return Block{std::make_unique_for_overwrite<char[]>(capacity), capacity};
  }

  void give_back(Block block) {
    if (!block.data || block.capacity > kLargestKept) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ + block.capacity > kKeptBytes || free_.size() == kKeptBlocks) return;
    kept_ += block.capacity;
    free_.push_back(std::move(block));
  }

  // A call starts; every call that starts ends (end_call).
  void begin_call() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++in_flight_;
  }

  void end_call() {
    std::vector<Block> freed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--in_flight_ != 0 || kept_ <= kIdleBytes) return;
      while (kept_ > kIdleBytes) {
        kept_ -= free_.back().capacity;
        freed.push_back(std::move(free_.back()));
        free_.pop_back();
      }
    }
    // The blocks are freed here, outside the lock.
  }

 private:
  std::mutex mutex_;
  std::vector<Block> free_;
  size_t kept_ = 0;
  size_t in_flight_ = 0;
};

// Never destroyed: a call may still complete while the process exits.
BufferPool& buffer_pool() {
  static BufferPool* pool = new BufferPool();
  return *pool;
}

// One call in flight: what the calling thread hands to the pool thread and
// what comes back. Everything JavaScript can reach (the input, the options)
// is read and copied before the work is queued, so the pool thread touches
// nothing but this record, and a caller that changes its Buffer or options
// object afterwards changes nothing here. Owned by the async work from
// queueing to completion.
struct Conversion {
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  ConvertOptions options;
  // The input: a string's UTF-16 units, turned into UTF-8 on the pool
  // thread, or a Uint8Array's bytes, validated there.
  bool from_string = false;
  BufferPool::Block input;
  size_t unit_count = 0;
  std::unique_ptr<char[]> bytes;  // a string's UTF-8 form
  size_t byte_count = 0;
  // The outcome, set on the pool thread.
  ConversionResult result;
  std::optional<NapiFailure> failure;
  // The Markdown's string form, made on the pool thread too, so that the
  // calling thread only copies it into the engine: its UTF-16 units when it
  // is not ASCII (an ASCII text goes in as Latin-1, as it is).
  bool markdown_ready = false;
  bool markdown_ascii = false;
  BufferPool::Block markdown_units;
  size_t markdown_unit_count = 0;
};

// The JavaScript exception pending now, taken, or nullptr.
napi_value take_exception(napi_env env) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return nullptr;
  napi_value error = nullptr;
  if (napi_get_and_clear_last_exception(env, &error) != napi_ok) return nullptr;
  return error;
}

// Rejects with the exception a failed step left pending: the same Error the
// synchronous call throws (or the JavaScript exception a getter threw).
void reject_with_pending(napi_env env, napi_deferred deferred) noexcept {
  napi_value error = take_exception(env);
  if (error == nullptr) {
    // A failure that left nothing to throw still has to settle the Promise.
    throw_internal_error(env, nullptr);
    error = take_exception(env);
  }
  if (error != nullptr) napi_reject_deferred(env, deferred, error);
}

// Resolves with what `body` returns, or rejects with what it fails with.
template <typename Body>
void settle(napi_env env, napi_deferred deferred, Body&& body) noexcept {
  napi_value value = guard(env, std::forward<Body>(body));
  if (value == nullptr) {
    reject_with_pending(env, deferred);
    return;
  }
  napi_resolve_deferred(env, deferred, value);
}

// The failure the synchronous call's guard makes of a C++ exception.
NapiFailure internal_failure(const char* what) {
  if (what == nullptr || *what == '\0') return {napi_generic_failure, "brivel internal error: unknown panic"};
  return {napi_generic_failure, std::string("brivel internal error: ") + what};
}

// The pool thread's part. No Node-API call may be made here.
void execute(napi_env /*env*/, void* data) {
  Conversion& job = *static_cast<Conversion*>(data);
  try {
    if (job.from_string) {
      // Room for the worst case, three bytes a unit: pages past the text's
      // own length are never touched.
      job.bytes = std::make_unique_for_overwrite<char[]>(3 * job.unit_count + 1);
      bool exact = true;
      bool ascii = true;
      job.byte_count = utf16_to_utf8_text(reinterpret_cast<const char16_t*>(job.input.data.get()), job.unit_count,
                                          job.bytes.get(), exact, ascii);
      // Memory the calling thread no longer needs is given back (or freed)
      // here, off that thread.
      buffer_pool().give_back(std::move(job.input));
    }
    const std::string_view html(job.from_string ? job.bytes.get() : job.input.data.get(), job.byte_count);
    if (!job.from_string) {
      std::string fault = utf8_fault(html);
      if (!fault.empty()) {
        job.failure = NapiFailure{napi_invalid_arg, "Invalid UTF-8: " + fault};
        return;
      }
    }
    job.result = convert_document(html, job.options);
    job.bytes.reset();
    if (job.result.limitHit != LimitHit::kNone) {
      job.failure = NapiFailure{kOutputLimit, limit_message(job.result.limitHit, job.options.limits)};
      return;
    }
    buffer_pool().give_back(std::move(job.input));
    std::string& markdown = job.result.markdown;
    job.markdown_ascii = is_ascii(markdown);
    if (job.markdown_ascii) {
      job.markdown_ready = true;
    } else {
      BufferPool::Block wide = buffer_pool().take(markdown.size() * sizeof(char16_t));
      const size_t units = utf8_to_utf16(markdown, reinterpret_cast<char16_t*>(wide.data.get()));
      // Text that is not valid UTF-8 goes through the engine's decoder on
      // the calling thread, as in the synchronous call.
      if (units != kNotUtf8) {
        job.markdown_units = std::move(wide);
        job.markdown_unit_count = units;
        job.markdown_ready = true;
        // Only the units are read from here on.
        std::string().swap(markdown);
      } else {
        buffer_pool().give_back(std::move(wide));
      }
    }
  } catch (const std::exception& e) {
    job.failure = internal_failure(e.what());
  } catch (...) {
    job.failure = internal_failure(nullptr);
  }
}

// Back on the calling thread: the result object, built as the synchronous
// call builds it, settles the Promise.
void settle_conversion(napi_env env, napi_status status, std::unique_ptr<Conversion> job) {
  // After a failure on the pool thread, the input is still here.
  buffer_pool().give_back(std::move(job->input));
  settle(env, job->deferred, [&]() -> napi_value {
    if (status != napi_ok) fail(status, "The conversion did not run");
    if (job->failure) throw std::move(*job->failure);
    napi_value markdown = nullptr;
    if (job->markdown_ready) {
      const std::string& text = job->result.markdown;
      const napi_status made =
          job->markdown_ascii
              ? napi_create_string_latin1(env, text.data(), text.size(), &markdown)
              : napi_create_string_utf16(env, reinterpret_cast<const char16_t*>(job->markdown_units.data.get()),
                                         job->markdown_unit_count, &markdown);
      buffer_pool().give_back(std::move(job->markdown_units));
      check(env, made, "Failed to create a string");
    }
    return make_conversion_result(env, std::move(job->result), markdown);
  });
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<Conversion> job(static_cast<Conversion*>(data));
  napi_delete_async_work(env, job->work);
  settle_conversion(env, status, std::move(job));
  buffer_pool().end_call();
}

// Inputs up to this many bytes (or UTF-16 units) convert on the calling
// thread, in the call: handing a call to a pool thread and back costs the
// calling thread 3 to 5 microseconds (waking a pool thread, the
// completion's callback scope), more than converting this much HTML takes
// even when it is all tags; the Promise settles the same way.
constexpr size_t kConvertInPlace = 512;

// Runs `read` (the arguments into the record) on the calling thread and
// queues the conversion. Every failure, from the arguments to the queueing,
// rejects the Promise rather than throwing.
template <typename Read>
napi_value start(napi_env env, napi_callback_info info, const char* resource, Read&& read) {
  return guard(env, [&]() -> napi_value {
    auto job = std::make_unique<Conversion>();
    napi_value promise;
    check(env, napi_create_promise(env, &job->deferred, &promise), "Failed to create a promise");
    bool in_place = false;
    const napi_value queued = guard(env, [&]() -> napi_value {
      CallInfo call = get_call_info(env, info, 2);
      read(call, *job);
      if ((job->from_string ? job->unit_count : job->byte_count) <= kConvertInPlace) {
        in_place = true;
        return promise;
      }
      napi_value name;
      check(env, napi_create_string_utf8(env, resource, NAPI_AUTO_LENGTH, &name), "Failed to start the conversion");
      check(env, napi_create_async_work(env, nullptr, name, execute, complete, job.get(), &job->work),
            "Failed to start the conversion");
      const napi_status status = napi_queue_async_work(env, job->work);
      if (status != napi_ok) {
        napi_delete_async_work(env, job->work);
        fail_call(env, status, "Failed to start the conversion");
      }
      return promise;
    });
    if (queued == nullptr) {
      reject_with_pending(env, job->deferred);
      return promise;
    }
    if (in_place) {
      execute(env, job.get());
      settle_conversion(env, napi_ok, std::move(job));
      return promise;
    }
    buffer_pool().begin_call();
    job.release();  // owned by the async work until `complete`
    return promise;
  });
}

}  // namespace

napi_value html_to_markdown_async(napi_env env, napi_callback_info info) {
  return start(env, info, "brivel.htmlToMarkdownAsync", [&](const CallInfo& call, Conversion& job) {
    // The string's units are copied out of the engine here, once; their
    // UTF-8 form is made on the pool thread.
    const napi_value html = call.args[0];
    size_t units = 0;
    napi_status status = napi_get_value_string_utf16(env, html, nullptr, 0, &units);
    if (status == napi_string_expected) fail_type(env, status, "a string", html);
    check(env, status, "Failed to read a string");
    job.input = buffer_pool().take((units + 1) * sizeof(char16_t));
    // The block is char storage from new[], aligned for any type.
    auto* wide = reinterpret_cast<char16_t*>(job.input.data.get());
    check(env, napi_get_value_string_utf16(env, html, wide, units + 1, &job.unit_count), "Failed to read a string");
    job.from_string = true;
    job.options = decode_convert_options(env, call.args[1]);
  });
}

napi_value html_to_markdown_bytes_async(napi_env env, napi_callback_info info) {
  return start(env, info, "brivel.htmlToMarkdownBytesAsync", [&](const CallInfo& call, Conversion& job) {
    read_uint8_view(env, call.args[0]);
    job.options = decode_convert_options(env, call.args[1]);
    // Option getters may have run JavaScript that detached or shrank the
    // array's buffer: the view is taken again before its bytes are copied.
    const std::string_view bytes = read_uint8_view(env, call.args[0]);
    job.input = buffer_pool().take(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(job.input.data.get(), bytes.data(), bytes.size());
    job.byte_count = bytes.size();
  });
}

}  // namespace brivel

#endif  // BRIVEL_ASYNC_WORK

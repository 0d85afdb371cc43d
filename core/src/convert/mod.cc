#include "mod.h"

#include <algorithm>
#include <new>

#include "../scan.h"
#include "links.h"
#include "main_content.h"
#include "output.h"
#include "parse.h"
#include "plugins.h"

namespace brivel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view skip_byte_order_mark(std::string_view input) {
  if (input.substr(0, kByteOrderMark.size()) == kByteOrderMark) input.remove_prefix(kByteOrderMark.size());
  return input;
}

size_t leading_space_length(std::string_view text) { return text.size() - trim_unicode_left(text).size(); }

// The switches of a state that reads `options`, which `owned` holds when
// not null (else the caller keeps them alive for as long as the state).
// They are decided before the state is built: the state holds them
// constant.
ConversionSwitches decide_switches(const ConvertOptions& options, std::unique_ptr<const ConvertOptions> owned,
                                   bool records_extractions) {
  ConversionSwitches sw;
  sw.options = &options;
  sw.ownedOptions = std::move(owned);
  sw.wrapWidth = options.wrapWidth.value_or(0);
  sw.markdownLimit = options.limits.markdown;
  sw.cleanUrls = options.cleanUrls;
  if (options.clean) {
    const CleanOptions& c = *options.clean;
    if (c.emptyLinks) sw.cleanFlags |= kCleanEmptyLinks;
    if (c.fragments) sw.cleanFlags |= kCleanFragments;
    if (c.redundantLinks) sw.cleanFlags |= kCleanRedundantLinks;
    if (c.selfLinkHeadings) sw.cleanFlags |= kCleanSelfLinkHeadings;
    if (c.emptyImages) sw.cleanFlags |= kCleanEmptyImages;
    if (c.emptyLinkText) sw.cleanFlags |= kCleanEmptyLinkText;
    if (c.urls) sw.cleanUrls = true;
  }
  plugins_decide(sw);
  sw.extractionRecorded = records_extractions;
  return sw;
}

// What every new state does once built.
void start_state(ConversionState& state, size_t capacity_hint) {
  if (state.switches.tagOverridesPresent) state.plugins.overrideIndex.byTag.fill(nullptr);
  state.limits.outputBound = state.switches.markdownLimit;
  plugins_init(state, capacity_hint);
}

std::unique_ptr<ConversionState> build_state(const ConvertOptions& options, std::unique_ptr<const ConvertOptions> owned,
                                             size_t capacity_hint, bool records_extractions) {
  auto state = std::make_unique<ConversionState>(decide_switches(options, std::move(owned), records_extractions),
                                                 capacity_hint);
  start_state(*state, capacity_hint);
  return state;
}

// A one-shot conversion's state, built in the storage `kept` holds (or in
// new storage, when it holds none or `kept` is null); the storage goes
// back to `kept` when the state is destroyed.
class CallState {
 public:
  CallState(const ConvertOptions& options, size_t capacity_hint, StateBuffers* kept) {
    slot_.kept = kept;
    if (kept != nullptr) slot_.storage = std::move(kept->stateStorage);
    if (!slot_.storage) slot_.storage = std::make_unique<ConversionStateStorage>();
    ConversionSwitches sw = decide_switches(options, nullptr, true);
    std::byte* memory = slot_.storage->bytes;
    slot_.state = kept != nullptr ? new (memory) ConversionState(std::move(sw), capacity_hint, *kept)
                                  : new (memory) ConversionState(std::move(sw), capacity_hint);
    start_state(*slot_.state, capacity_hint);
  }

  ConversionState& operator*() const { return *slot_.state; }

 private:
  // Destroys the state once built, even when the rest of the constructor
  // fails.
  struct Slot {
    StateBuffers* kept = nullptr;
    std::unique_ptr<ConversionStateStorage> storage;
    ConversionState* state = nullptr;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (state != nullptr) state->~ConversionState();
      if (kept != nullptr) kept->stateStorage = std::move(storage);
    }
  };
  Slot slot_;
};

// Buffers larger than this, and frame pools deeper than this, are freed
// rather than kept for the next conversion: a large or deep page would
// otherwise keep its memory for as long as the conversions' owner lives.
constexpr size_t kKeptCapacity = size_t{1} << 20;
constexpr size_t kKeptFrames = 1024;

template <typename Buffer>
void keep_buffer(Buffer& kept, Buffer& used) {
  if (used.capacity() > kKeptCapacity || used.capacity() <= kept.capacity()) return;
  used.clear();
  kept = std::move(used);
}

// Empties the buffers of a state whose document is finished into `kept`.
void keep_buffers(ConversionState& s, StateBuffers& kept) {
  keep_buffer(kept.textRun, s.text.textRun);
  keep_buffer(kept.scratchText, s.text.scratchText);
  const ElementStack& stack = s.elements.elementStack;
  if (stack.empty() && stack.slots() <= kKeptFrames) kept.elementStack = std::move(s.elements.elementStack);
  keep_buffer(kept.textAnchorStack, s.elements.textAnchorStack);
  keep_buffer(kept.output, s.render.output);
  keep_buffer(kept.listIndentWidths, s.render.listIndentWidths);
  keep_buffer(kept.renderScratch, s.render.renderScratch);
}

// Moves a kept buffer into place, emptied.
template <typename Buffer>
void take_buffer(Buffer& into, Buffer& kept) {
  into = std::move(kept);
  into.clear();
  kept = Buffer();
}

}  // namespace

ConversionState::ConversionState(ConversionSwitches decided, size_t capacity_hint, StateBuffers& kept)
    : switches(std::move(decided)),
      // Every field named: a new one has to be given its start value here.
      elements{.elementStack = kept.elementStack ? std::move(*kept.elementStack) : ElementStack(),
               .tagCounts = {},
               .elementDepth = 0,
               .hasTextAnchor = false,
               .textAnchor = 0,
               .textAnchorStack = {}} {
  kept.elementStack.reset();
  take_buffer(text.textRun, kept.textRun);
  take_buffer(text.scratchText, kept.scratchText);
  take_buffer(elements.textAnchorStack, kept.textAnchorStack);
  take_buffer(render.output, kept.output);
  take_buffer(render.listIndentWidths, kept.listIndentWidths);
  take_buffer(render.renderScratch, kept.renderScratch);
  render.output.reserve(capacity_hint);
  elements.textAnchorStack.reserve(16);
  render.listIndentWidths.reserve(8);
}

namespace {

std::unique_ptr<ConversionState> create_owning_state(const ConvertOptions& options, size_t capacity_hint,
                                                     bool records_extractions) {
  auto owned = std::make_unique<const ConvertOptions>(options);
  const ConvertOptions& kept = *owned;
  return build_state(kept, std::move(owned), capacity_hint, records_extractions);
}

}  // namespace

std::unique_ptr<ConversionState> create_state(const ConvertOptions& options, size_t capacity_hint) {
  return create_owning_state(options, capacity_hint, true);
}

void finish_input(ConversionState& s, std::string_view held_back) {
  if (s.stopped()) return;
  last_text_event(s, held_back);
  while (!s.elements.elementStack.empty() && !s.stopped()) close_element(s);
  s.stopped();
}

namespace {

ConversionResult convert_in(std::string_view html, const ConvertOptions& options, StateBuffers* kept) {
  html = skip_byte_order_mark(html);
  const size_t hint = std::clamp<size_t>(html.size() / 3, 1024, 262144);
  // The state lives only in this call: it reads the caller's options.
  CallState state(options, hint, kept);
  ConversionState& s = *state;

  const size_t tail = scan_chunk(s, html);
  if (tail == 0) {
    finish_input(s, s.text.textRun);
  } else {
    std::string held = s.text.textRun;
    held.append(html.substr(html.size() - tail));
    finish_input(s, held);
  }

  ConversionResult result;
  if (s.limits.limitHit != LimitHit::kNone) {
    result.limitHit = s.limits.limitHit;
    return result;
  }
  plugins_result(s, result);
  if (s.switches.mainContentEnabled) {
    settle_unwraps(s);  // the choice reads offsets into the output as it will stay
    main_content_choose(s);
  }
  result.markdown = finish_markdown(s);
  if (kept != nullptr) keep_buffers(s, *kept);
  // The content choice joins the ranges it keeps with blank lines: the
  // Markdown is measured once more as it is returned.
  if (result.markdown.size() > s.switches.markdownLimit) {
    result = ConversionResult();
    result.limitHit = LimitHit::kMarkdown;
  }
  return result;
}

}  // namespace

ConversionResult convert_document(std::string_view html, const ConvertOptions& options) {
  return convert_in(html, options, nullptr);
}

ConversionResult convert_document(std::string_view html, const ConvertOptions& options, StateBuffers& kept) {
  return convert_in(html, options, &kept);
}

void give_back_markdown(StateBuffers& kept, std::string&& markdown) { keep_buffer(kept.output, markdown); }

std::unique_ptr<MarkdownStreamState> create_stream(const ConvertOptions& options) {
  auto stream = std::make_unique<MarkdownStreamState>();
  // A stream returns Markdown only: extraction records would pile up
  // unread for the length of the stream.
  stream->state = create_owning_state(options, 4096, false);
  return stream;
}

std::string feed_chunk(MarkdownStreamState& stream, std::string_view chunk) {
  if (!stream.started && !chunk.empty()) {
    stream.started = true;
    chunk = skip_byte_order_mark(chunk);
  }
  ConversionState& s = *stream.state;
  if (s.limits.limitHit != LimitHit::kNone) return {};
  // Room for the chunk's Markdown before it is written (a third of its
  // size, as the one-shot driver reserves): a large chunk would otherwise
  // grow the output from the stream's small start one doubling at a time.
  std::string& output = s.render.output;
  const size_t room = output.size() + chunk.size() / 3;
  if (room > output.capacity()) output.reserve(room);
  if (stream.tail.empty()) {
    const size_t tail = scan_chunk(s, chunk);
    keep_attributes(s);
    if (tail) stream.tail.assign(chunk.substr(chunk.size() - tail));
  } else {
    stream.tail.append(chunk);
    const size_t tail = scan_chunk(s, stream.tail);
    keep_attributes(s);
    stream.tail.erase(0, stream.tail.size() - tail);
  }
  // The content choice needs the whole document: nothing before finish,
  // and no run is cut for it.
  if (s.switches.mainContentEnabled) return {};
  if (s.limits.limitHit == LimitHit::kNone) flow_text_run(s);
  return take_new_markdown(s, false);
}

std::string finish_stream(MarkdownStreamState& stream) {
  ConversionState& s = *stream.state;
  if (s.limits.limitHit != LimitHit::kNone) return {};
  std::string held = s.text.textRun;
  held.append(stream.tail);
  stream.tail.clear();
  finish_input(s, held);
  // A limit reached while the document closed leaves its elements open:
  // there is nothing to choose from or return.
  if (s.limits.limitHit != LimitHit::kNone) return {};
  // The choice returns what the one-shot call would.
  if (s.switches.mainContentEnabled) {
    if (s.stream.contentReturned) return {};
    s.stream.contentReturned = true;
    settle_unwraps(s);
    main_content_choose(s);
    std::string markdown = finish_markdown(s);
    if (markdown.size() > s.switches.markdownLimit) {
      s.note_limit(LimitHit::kMarkdown);
      return {};
    }
    return markdown;
  }
  std::string rest = take_new_markdown(s, true);
  // A finished stream keeps only what a further chunk's writers look back
  // at. Its object may live long after this, until the garbage collector
  // finds it (a finalizer runs later still), and so would the buffers,
  // grown to the size of the document's largest pieces, of every stream
  // finished in the meantime.
  s.render.output.shrink_to_fit();
  s.text.textRun.shrink_to_fit();
  stream.tail.shrink_to_fit();
  return rest;
}

void ConversionState::note_markdown_limit() {
  if (limits.limitHit != LimitHit::kNone) return;
  const std::string_view out = render.output;
  const size_t leading = render.outputDropped != 0 ? 0 : leading_space_length(out);
  const size_t end = trim_unicode_right(out).size();
  const size_t start = std::min(leading + stream.streamEmitted, end);
  if (end - start > switches.markdownLimit) note_limit(LimitHit::kMarkdown);
}

size_t stream_memory(const MarkdownStreamState& stream) {
  const ConversionState& s = *stream.state;
  // A frame's own storage, and a guess at what its name and attributes
  // hold; walking the open elements on every call would cost more than
  // the figure is worth.
  constexpr size_t kFrameBytes = sizeof(ElementFrame) + 64;
  return sizeof(MarkdownStreamState) + sizeof(ConversionState) + stream.tail.capacity() + s.render.output.capacity() +
         s.text.textRun.capacity() + s.text.scratchText.capacity() + s.render.renderScratch.capacity() + s.render.listIndent.capacity() +
         s.render.listIndentWidths.capacity() + s.elements.textAnchorStack.capacity() * sizeof(size_t) +
         s.render.fragmentLinks.capacity() * sizeof(s.render.fragmentLinks[0]) + s.render.headingSlugs.capacity() * 48 +
         s.elements.elementStack.capacity() * kFrameBytes;
}

namespace {

// Returned output no later edit can reach is dropped once enough of it has
// piled up, so a long stream keeps bounded memory. The renderer says where
// it may be cut (output_cut_before): what its writers look back at stays.
constexpr size_t kDropAfter = 64 * 1024;

// `at_finish`: the document is closed, and whatever can go goes.
void drop_returned_output(ConversionState& s, size_t returned_end, bool hold_link, bool at_finish) {
  if (returned_end < kDropAfter && !at_finish) return;
  const size_t cut = output_cut_before(s, returned_end, hold_link);
  if (cut == 0 || (cut < kDropAfter / 2 && !at_finish)) return;
  drop_output_front(s, cut);
  s.stream.streamEmitted = returned_end - cut;
}

}  // namespace

std::string take_new_markdown(ConversionState& s, bool at_finish) {
  settle_unwraps(s);
  if (s.stopped() || s.limits.limitHit != LimitHit::kNone) return {};
  const RenderState& r = s.render;
  const std::string_view out = r.output;
  // Leading white space of the document is never returned.
  const size_t leading = r.outputDropped ? 0 : leading_space_length(out);
  const std::string_view view = out.substr(leading);
  size_t limit = view.size();
  const bool hold_link = r.linkBracketOpen && open_link_may_change(s);
  if (!at_finish) {
    // Hold back what a later edit may still change: trailing white space, and
    // an open link from its "[" on (with the white space before it).
    limit = trim_unicode_right(view).size();
    if (hold_link) {
      const size_t start = std::min(r.linkStart, out.size());
      const size_t link = start > leading ? start - leading : 0;
      if (link < limit) limit = trim_unicode_right(view.substr(0, link)).size();
    }
  }
  if (s.stream.streamEmitted > view.size()) s.stream.streamEmitted = view.size();
  std::string piece;
  if (s.stream.streamEmitted < limit) {
    piece.assign(view.substr(s.stream.streamEmitted, limit - s.stream.streamEmitted));
    s.stream.streamEmitted = limit;
    drop_returned_output(s, leading + limit, hold_link, at_finish);
  }
  // What the caller has does not count toward the Markdown held.
  const size_t returned = (s.render.outputDropped ? 0 : leading) + s.stream.streamEmitted;
  const size_t bound = s.switches.markdownLimit;
  s.limits.outputBound = bound > SIZE_MAX - returned ? SIZE_MAX : bound + returned;
  return piece;
}

}  // namespace brivel

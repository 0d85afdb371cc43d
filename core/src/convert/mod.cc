#include "mod.h"

#include <algorithm>

#include "../scan.h"
#include "links.h"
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

// A state that reads `options`, which `owned` holds when not null (else the
// caller keeps them alive for as long as the state).
std::unique_ptr<ConversionState> build_state(const ConvertOptions& options, std::unique_ptr<const ConvertOptions> owned,
                                             size_t capacity_hint) {
  auto state = std::make_unique<ConversionState>();
  ConversionState& s = *state;
  s.options = &options;
  s.ownedOptions = std::move(owned);
  s.output.reserve(capacity_hint);
  s.textAnchorStack.reserve(16);
  s.listIndentWidths.reserve(8);
  s.wrapWidth = options.wrapWidth.value_or(0);
  s.markdownLimit = options.limits.markdown;
  s.cleanUrls = options.cleanUrls;
  if (options.clean) {
    const CleanOptions& c = *options.clean;
    if (c.emptyLinks) s.cleanFlags |= kCleanEmptyLinks;
    if (c.fragments) s.cleanFlags |= kCleanFragments;
    if (c.redundantLinks) s.cleanFlags |= kCleanRedundantLinks;
    if (c.selfLinkHeadings) s.cleanFlags |= kCleanSelfLinkHeadings;
    if (c.emptyImages) s.cleanFlags |= kCleanEmptyImages;
    if (c.emptyLinkText) s.cleanFlags |= kCleanEmptyLinkText;
    if (c.urls) s.cleanUrls = true;
  }
  plugins_init(s);
  if (s.extractionEnabled) s.extractedElements.reserve(capacity_hint);
  return state;
}

}  // namespace

std::unique_ptr<ConversionState> create_state(const ConvertOptions& options, size_t capacity_hint) {
  auto owned = std::make_unique<const ConvertOptions>(options);
  const ConvertOptions& kept = *owned;
  return build_state(kept, std::move(owned), capacity_hint);
}

void finish_input(ConversionState& s, std::string_view held_back) {
  if (s.stopped()) return;
  if (!held_back.empty() && held_back.front() != '<') {
    if (held_back.data() != s.textRun.data() || held_back.size() != s.textRun.size()) s.textRun.assign(held_back);
    text_event(s);
  }
  s.textRun.clear();
  s.runHasText = false;
  s.runHasSpace = false;
  s.runContinues = false;
  while (!s.elementStack.empty() && !s.stopped()) close_element(s);
  s.stopped();
}

ConversionResult convert_document(std::string_view html, const ConvertOptions& options) {
  html = skip_byte_order_mark(html);
  const size_t hint = std::clamp<size_t>(html.size() / 3, 1024, 262144);
  // The state lives only in this call: it reads the caller's options.
  auto state = build_state(options, nullptr, hint);
  ConversionState& s = *state;

  const size_t tail = scan_chunk(s, html);
  if (tail == 0) {
    finish_input(s, s.textRun);
  } else {
    std::string held = s.textRun;
    held.append(html.substr(html.size() - tail));
    finish_input(s, held);
  }

  ConversionResult result;
  if (s.limitHit != LimitHit::kNone) {
    result.limitHit = s.limitHit;
    return result;
  }
  if (s.extractionEnabled && !s.extractedElements.empty()) result.extracted = std::move(s.extractedElements);
  if (s.frontmatterEnabled) result.frontmatter = frontmatter_result(s);

  settle_unwraps(s);
  std::string& out = s.output;
  out.resize(trim_unicode_right(out).size());
  const size_t leading = leading_space_length(out);
  out.erase(0, leading);
  if ((s.cleanFlags & kCleanFragments) && !s.fragmentLinks.empty()) fragment_pass(s, leading);
  result.markdown = std::move(s.output);
  return result;
}

std::unique_ptr<MarkdownStreamState> create_stream(const ConvertOptions& options) {
  auto stream = std::make_unique<MarkdownStreamState>();
  stream->state = create_state(options, 4096);
  // A stream returns Markdown only: extraction records would pile up
  // unread for the length of the stream.
  stream->state->extractionRecorded = false;
  return stream;
}

std::string feed_chunk(MarkdownStreamState& stream, std::string_view chunk) {
  if (!stream.started && !chunk.empty()) {
    stream.started = true;
    chunk = skip_byte_order_mark(chunk);
  }
  ConversionState& s = *stream.state;
  if (s.limitHit != LimitHit::kNone) return {};
  if (stream.tail.empty()) {
    const size_t tail = scan_chunk(s, chunk);
    if (tail) stream.tail.assign(chunk.substr(chunk.size() - tail));
  } else {
    stream.tail.append(chunk);
    const size_t tail = scan_chunk(s, stream.tail);
    stream.tail.erase(0, stream.tail.size() - tail);
  }
  if (s.limitHit == LimitHit::kNone) flow_text_run(s);
  return take_new_markdown(s, false);
}

std::string finish_stream(MarkdownStreamState& stream) {
  ConversionState& s = *stream.state;
  if (s.limitHit != LimitHit::kNone) return {};
  std::string held = s.textRun;
  held.append(stream.tail);
  stream.tail.clear();
  finish_input(s, held);
  return take_new_markdown(s, true);
}

size_t stream_memory(const MarkdownStreamState& stream) {
  const ConversionState& s = *stream.state;
  // A frame's own storage, and a guess at what its name and attributes
  // hold; walking the open elements on every call would cost more than
  // the figure is worth.
  constexpr size_t kFrameBytes = sizeof(ElementFrame) + 64;
  return sizeof(MarkdownStreamState) + sizeof(ConversionState) + stream.tail.capacity() + s.output.capacity() +
         s.textRun.capacity() + s.scratchText.capacity() + s.renderScratch.capacity() + s.listIndent.capacity() +
         s.listIndentWidths.capacity() + s.textAnchorStack.capacity() * sizeof(size_t) +
         s.fragmentLinks.capacity() * sizeof(s.fragmentLinks[0]) + s.headingSlugs.capacity() * 48 +
         s.elementStack.capacity() * kFrameBytes;
}

namespace {

// Returned output no later edit can reach is dropped once enough of it has
// piled up, so a long stream keeps bounded memory. The cut is at a line
// feed before the last non-white-space byte returned: everything the
// writers look back at (the trailing line feeds and last byte, the column
// of the current line, an open link or heading) stays, and positions into
// the output move with it.
constexpr size_t kDropAfter = 64 * 1024;

void drop_returned_output(ConversionState& s, size_t returned_end, bool hold_link) {
  if (returned_end < kDropAfter) return;
  const std::string_view out = s.output;
  size_t last = trim_unicode_right(out.substr(0, returned_end)).size();
  if (last == 0) return;
  // Wrapping reads the column of the current line back to its line feed;
  // without wrapping, nothing reads further back than the last byte, so a
  // line that never ends (plain text, code) is cut too.
  const size_t lf = out.rfind('\n', last - 1);
  size_t cut = lf == std::string_view::npos ? 0 : lf + 1;
  if (s.wrapWidth == 0 && cut < kDropAfter / 2) cut = last - 1;
  if (hold_link && s.linkStart < cut) cut = s.linkStart;
  if (s.headingAnchorPending && s.headingStart < cut) cut = s.headingStart;
  if (cut < kDropAfter / 2) return;

  // The trims look back over the last piece written, for trailing white
  // space only, which lies after the cut; a link's close compares it with
  // its title, and is told when its front went.
  const size_t piece_start = s.lastWriteLength <= s.output.size() ? s.output.size() - s.lastWriteLength : 0;
  if (piece_start < cut) {
    s.lastPieceCutBytes = (s.lastPieceCut && piece_start == 0 ? s.lastPieceCutBytes : 0) + (cut - piece_start);
    s.lastPieceCut = true;
    s.lastWriteLength -= std::min(s.lastWriteLength, cut - piece_start);
  }
  s.output.erase(0, cut);
  s.outputDropped += cut;
  s.streamEmitted = returned_end - cut;
  s.linkStart = s.linkStart > cut ? s.linkStart - cut : 0;
  s.headingStart = s.headingStart > cut ? s.headingStart - cut : 0;
  if (s.wrapColumnAt != SIZE_MAX) s.wrapColumnAt = s.wrapColumnAt >= cut ? s.wrapColumnAt - cut : SIZE_MAX;
  // Streams do not run the fragment pass; ranges before the cut are gone.
  auto& links = s.fragmentLinks;
  links.erase(std::remove_if(links.begin(), links.end(), [cut](const auto& r) { return r.first < cut; }),
              links.end());
  for (auto& r : links) {
    r.first -= cut;
    r.second -= cut;
  }
}

}  // namespace

std::string take_new_markdown(ConversionState& s, bool at_finish) {
  settle_unwraps(s);
  if (s.stopped()) return {};
  const std::string_view out = s.output;
  // Leading white space of the document is never returned.
  const size_t leading = s.outputDropped ? 0 : leading_space_length(out);
  const std::string_view view = out.substr(leading);
  size_t limit = view.size();
  const bool hold_link = s.linkBracketOpen && open_link_may_change(s);
  if (!at_finish) {
    // Hold back what a later edit may still change: trailing white space, and
    // an open link from its "[" on (with the white space before it).
    limit = trim_unicode_right(view).size();
    if (hold_link) {
      const size_t start = std::min(s.linkStart, out.size());
      const size_t link = start > leading ? start - leading : 0;
      if (link < limit) limit = trim_unicode_right(view.substr(0, link)).size();
    }
  }
  if (s.streamEmitted > view.size()) s.streamEmitted = view.size();
  if (s.streamEmitted >= limit) return {};
  std::string piece(view.substr(s.streamEmitted, limit - s.streamEmitted));
  s.streamEmitted = limit;
  drop_returned_output(s, leading + limit, hold_link);
  return piece;
}

}  // namespace brivel

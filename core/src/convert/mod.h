// The conversion drivers: the one-shot driver (one call, whole document)
// and the streaming driver (chunks in, completed Markdown out). Both build
// the state the same way and end a document with the same finish step.
//
// Decides the switches (ConversionSwitches) when it builds the state, and
// writes the stream group (StreamState); it changes the others only
// through their owners' functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "../state.h"

namespace brivel {

std::unique_ptr<ConversionState> create_state(const ConvertOptions& options, size_t capacity_hint);

// Settles held-back input and closes every open element.
void finish_input(ConversionState& state, std::string_view held_back);

ConversionResult convert_document(std::string_view html, const ConvertOptions& options);

// The same for conversions in a row: the state is built in the memory the
// previous one left in `kept`, and leaves its own there when done (buffers
// grown past a limit are freed instead). The Markdown's buffer goes with
// the result: give_back_markdown puts it back once the caller is done
// with it. A conversion that finds `kept` empty takes new memory.
ConversionResult convert_document(std::string_view html, const ConvertOptions& options, StateBuffers& kept);
void give_back_markdown(StateBuffers& kept, std::string&& markdown);

// A streaming conversion: the state plus the held-back tail.
struct MarkdownStreamState {
  std::unique_ptr<ConversionState> state;
  std::string tail;
  bool started = false;  // a byte of input has been seen (byte-order mark rule)
};

std::unique_ptr<MarkdownStreamState> create_stream(const ConvertOptions& options);
std::string feed_chunk(MarkdownStreamState& stream, std::string_view chunk);
std::string finish_stream(MarkdownStreamState& stream);

// Roughly the bytes of memory a stream holds between calls (its buffers and
// open elements), for a binding to report to its garbage collector.
size_t stream_memory(const MarkdownStreamState& stream);

// The part of the output that can no longer change and has not yet been
// returned to the stream caller.
std::string take_new_markdown(ConversionState& state, bool at_finish);

}  // namespace brivel

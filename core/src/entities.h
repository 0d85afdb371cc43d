// Character references: named (&amp;), decimal (&#233;) and hexadecimal
// (&#x1F600;). A pure function of its input; references without their
// closing semicolon are never decoded, and decoding is a single pass.
#pragma once

#include <string>
#include <string_view>

namespace brivel {

// Appends the decoded form of `in` to `out`. The decoded form is never
// longer than `in`.
void decode_references(std::string_view in, std::string& out);

// Convenience form returning a new string.
std::string decode_references(std::string_view in);

// Appends the UTF-8 bytes of `code_point`.
// REQUIRES: code_point <= 0x10FFFF and not a surrogate.
void append_utf8(char32_t code_point, std::string& out);

}  // namespace brivel

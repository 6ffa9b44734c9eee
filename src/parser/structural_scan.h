#pragma once

#include <cstddef>
#include <cstdint>

#include "parser/line_fields.h"

namespace brenvik::parser {

// Decodes an access-log line from simdjson's first stage alone: the line
// (text, length; nothing past it is read) and the
// positions of its structural characters and of the starts of its strings
// and scalars that stage 1 found (count of them, then the sentinel stage 1
// writes, the length). It checks everything the DOM parser's second stage
// checks and more, without building a document: the grammar, every
// string's escapes, every number's form and range, every literal, the
// nesting depth, nothing after the root object. UTF-8 and the strings'
// control characters stage 1 has checked already.
//
// True only when the line is one JSON object that the DOM parser accepts
// and that counts as a request with these fields (fields as parseLine's
// DOM walk reads them). False when the line is anything else, or when the
// scan cannot be sure (an escaped key or read text, a lone surrogate
// escape, a number near the ends of its type's range, deep nesting): the
// DOM parser then decides.
bool scanLine(const std::uint8_t* text, std::size_t length, const std::uint32_t* structurals,
              std::uint32_t count, LineFields& fields);

}  // namespace brenvik::parser

// Texts that the transcription builds from the service's replies: the
// transcript lines, the segment diagnostics and the notation in which a
// failed batch's poll reply is quoted. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/records.h"
#include "lib/json.h"

namespace tavimor::ai {

// `text` without Unicode white space (the White_Space property: blank, tab,
// line feed, carriage return, no-break space, ideographic space, ...) at
// either end. `text` is valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// "[mm:ss] " + trimmed text + "\n" for every segment, in order. Minutes are
// not folded into hours; negative times read as 00.
std::string transcript_text(const std::vector<Segment>& segments);

// A double as a plain decimal in its shortest exact form, without exponent
// and without a decimal point when whole: 12 -> "12", 3.5 -> "3.5".
std::string plain_decimal(double value);

// A double as JSON text writes it: "1.0", "0.25", "1e300", "1e-7".
std::string json_float_text(double value);

// A value in diagnostic notation: Null, Bool(true), Number(1.5),
// String("a\"b"), Array [..., ...], Object {"k": ..., ...} with the keys in
// ascending byte order.
std::string diagnostic_notation(const Json& value);

}  // namespace tavimor::ai

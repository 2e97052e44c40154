// Base64 of byte strings (RFC 4648 standard alphabet, "=" padding), shared by passwords and binary
// blobs.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

// One line without line breaks.
std::string Base64Encode(std::string_view iBytes);

// What a "=" in the text means to the decoder.
enum class TBase64Padding {
  // The first "=" ends the data, as MIME decoders read it.
  EndsData,
  // "=" is skipped like any other character outside the alphabet.
  Skipped,
};

// Never fails: characters outside the alphabet (line breaks, blanks) are skipped, and a last
// incomplete group of two or three characters gives one or two bytes.
std::string Base64Decode(std::string_view iText, TBase64Padding iPadding);

}  // namespace tarvok

// Base64 and quoted-printable decoders fed in pieces: the output does not depend on where
// the input is cut.
#pragma once

#include <string>
#include <string_view>

namespace morrick {

// Base64: bytes outside the alphabet are skipped; the first "=" ends the data for good.
class Base64StreamDecoder {
 public:
  void Feed(std::string_view chunk, std::string& out);
  // Emits the one or two bytes that two or three pending sextets stand for.
  void Flush(std::string& out);

 private:
  unsigned sextets_[4] = {};
  int pending_ = 0;
  bool finished_ = false;
};

// Quoted-printable with RFC 2045's rules on trailing white space: blanks and tabs before a line
// end are dropped, "=" followed by blanks and a line end is a soft break, and a last lone "="
// writes nothing. (QuotedPrintableDecode keeps those blanks.)
class QuotedPrintableStreamDecoder {
 public:
  void Feed(std::string_view chunk, std::string& out);
  void Finish(std::string& out);

 private:
  enum class State { kNormal, kAfterEquals, kOneHexDigit, kEqualsThenBlanks, kAfterSoftCarriageReturn };
  void Step(char c, std::string& out);

  State state_ = State::kNormal;
  char firstDigit_ = 0;
  std::string blanks_;
};

}  // namespace morrick

// Chunked base64 and quoted-printable decoding.
#include "mail/render/mime/stream_decoders.h"

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {

namespace {

// Sextet per byte, -1 outside the alphabet; a table because this runs over whole attachments.
struct SextetTable {
  signed char value[256];
  constexpr SextetTable() : value() {
    // The counter is an int because an unsigned char would wrap to 0 before reaching 256. Feed
    // must index with the byte as unsigned char, since a plain char can be negative.
    for (int c = 0; c < 256; ++c) value[c] = static_cast<signed char>(Base64Value(static_cast<char>(c)));
  }
};
constexpr SextetTable kSextets;

}  // namespace

// Up to three sextets stay pending between calls, so a group of four may span chunks. Call Flush
// after the last chunk to get the rest.
void Base64StreamDecoder::Feed(std::string_view chunk, std::string& out) {
  if (finished_) return;
  // The extra 3 covers a group completed by pending sextets: with 3 pending, a chunk of 5 makes 8
  // sextets and 6 bytes, which is 5 / 4 * 3 + 3.
  out.reserve(out.size() + chunk.size() / 4 * 3 + 3);
  for (const char c : chunk) {
    if (c == '=') {
      finished_ = true;
      return;
    }
    const int v = kSextets.value[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    sextets_[pending_++] = static_cast<unsigned>(v);
    if (pending_ == 4) {
      // "TWFu" gives sextets 19, 22, 5 and 46, which join to the bytes 77, 97 and 110, "Man". The
      // masks drop the bits already written with the previous byte.
      out.push_back(static_cast<char>((sextets_[0] << 2) | (sextets_[1] >> 4)));
      out.push_back(static_cast<char>(((sextets_[1] & 0xF) << 4) | (sextets_[2] >> 2)));
      out.push_back(static_cast<char>(((sextets_[2] & 0x3) << 6) | sextets_[3]));
      pending_ = 0;
    }
  }
}

// A single leftover sextet holds only 6 bits, less than a byte, and is dropped. finished_ stays
// set, so after an "=" the decoder takes no further data.
void Base64StreamDecoder::Flush(std::string& out) {
  if (pending_ >= 2) out.push_back(static_cast<char>((sextets_[0] << 2) | (sextets_[1] >> 4)));
  if (pending_ == 3) out.push_back(static_cast<char>(((sextets_[1] & 0xF) << 4) | (sextets_[2] >> 2)));
  pending_ = 0;
}

void QuotedPrintableStreamDecoder::Feed(std::string_view chunk, std::string& out) {
  out.reserve(out.size() + chunk.size());
  for (const char c : chunk) Step(c, out);
}

void QuotedPrintableStreamDecoder::Step(char c, std::string& out) {
  // The loop lets a state that cannot use c hand it on to the normal state, which always returns,
  // so a byte takes at most two rounds.
  for (;;) {
    switch (state_) {
      case State::kNormal:
        if (IsBlankOrTab(c)) {
          // Blanks are held back until the next byte shows whether they are inside a line or trail
          // it.
          blanks_.push_back(c);
        } else if (c == '\r' || c == '\n') {
          blanks_.clear();
          out.push_back(c);
        } else {
          out += blanks_;
          blanks_.clear();
          if (c == '=') {
            state_ = State::kAfterEquals;
          } else {
            out.push_back(c);
          }
        }
        return;
      case State::kAfterEquals:
        if (c == '\r') {
          state_ = State::kAfterSoftCarriageReturn;
        } else if (c == '\n') {
          state_ = State::kNormal;
        } else if (HexDigitValue(c) >= 0) {
          // The digit is kept as written, so that a broken escape can be put out unchanged.
          firstDigit_ = c;
          state_ = State::kOneHexDigit;
        } else if (IsBlankOrTab(c)) {
          blanks_.assign(1, c);
          state_ = State::kEqualsThenBlanks;
        } else {
          out.push_back('=');
          state_ = State::kNormal;
          continue;
        }
        return;
      case State::kOneHexDigit:
        state_ = State::kNormal;
        if (HexDigitValue(c) >= 0) {
          out.push_back(static_cast<char>(HexDigitValue(firstDigit_) * 16 + HexDigitValue(c)));
          return;
        }
        // In "=4G" the G is no hex digit, so "=" and "4" are written as text and G goes through
        // the normal state.
        out.push_back('=');
        out.push_back(firstDigit_);
        continue;
      case State::kEqualsThenBlanks:
        if (IsBlankOrTab(c)) {
          blanks_.push_back(c);
          return;
        }
        if (c == '\r' || c == '\n') {
          blanks_.clear();
          state_ = c == '\r' ? State::kAfterSoftCarriageReturn : State::kNormal;
          return;
        }
        // Not a soft break after all: "=" and the blanks are text; the blanks stay pending so
        // that the normal state writes them before c.
        out.push_back('=');
        state_ = State::kNormal;
        continue;
      case State::kAfterSoftCarriageReturn:
        state_ = State::kNormal;
        // The LF completes the soft break and is swallowed; any other byte after the CR is
        // ordinary text.
        if (c == '\n') return;
        continue;
    }
  }
}

// Input ending in "=4" writes those two characters. Blanks still held count as trailing and are
// dropped. The reset lets the decoder start on new data.
void QuotedPrintableStreamDecoder::Finish(std::string& out) {
  if (state_ == State::kOneHexDigit) {
    out.push_back('=');
    out.push_back(firstDigit_);
  }
  blanks_.clear();
  state_ = State::kNormal;
}

}  // namespace morrick

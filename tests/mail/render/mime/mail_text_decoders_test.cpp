// Byte-exact edge cases of the mail text decoders, and split-invariance of the stream decoders.
#include <gtest/gtest.h>

#include <string>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/encoded_words.h"
#include "mail/render/mime/header_parameter.h"
#include "mail/render/mime/stream_decoders.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {
namespace {

// Runs the mail text decoders over tables of input and exact output bytes: charset conversion,
// Base64, quoted-printable, percent escapes, header parameters and encoded words. TextCase is the
// row for plain string-to-string tables; tables that need more columns declare their own struct.
// The stream decoders are checked against their own one-piece result, which Base64Whole and
// QpWhole produce, and then against input cut in two or into large pieces. Feed appends to the
// caller's string, and Flush or Finish must come last because it settles what the decoder still
// holds back.
struct TextCase {
  std::string in;
  std::string out;
};

// 65001, the UTF-8 code page, is also the answer for names the lookup does not resolve, so a
// result of 65001 does not prove that the charset is UTF-8: gb2312 gets it too. The ISO pages are
// 28590 plus the part number, so iso-8859-15 gives 28605, while part 17 falls back.
TEST(MailTextDecoders, CharsetNamesToCodePages) {
  const struct {
    const char* name;
    std::uint32_t page;
  } cases[] = {
      {" Windows-1251 ", 1251}, {"cp850", 850},        {"windows-9", 65001},   {"iso-8859-17", 65001},
      {"gb2312", 65001},        {"ISO-8859-1", 28591}, {"iso-8859-15", 28605}, {"KOI8-R", 20866},
      {"koi8-u", 21866},        {"", 65001},           {"us-ascii", 65001},    {"cp65001", 65001},
      {"windows-99999", 65001},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.name), c.page) << c.name;
}

// The fallback to 1252 applies to the whole text, not to the bad byte alone: in the surrogate row
// ED, A0 and 80 each become a character of their own. A charset that was recognised keeps its own
// error handling instead, so the cut Shift_JIS byte gives U+FFFD and not a 1252 character.
TEST(MailTextDecoders, TextToUtf8ByCharset) {
  const struct {
    std::string bytes;
    const char* charset;
    std::string utf8;
  } cases[] = {
      {"\xC3\xA9", "utf-8", "\xC3\xA9"},
      {"\xE9", "utf-8", "\xC3\xA9"},                          // not UTF-8 after all: 1252
      {"caf\xC3", "", "caf\xC3\x83"},                         // cut sequence: the whole text is 1252
      {"\x80\x81", "windows-1252", "\xE2\x82\xAC\xC2\x81"},   // Windows' reading of 0x81
      {"\xE9", "iso-8859-1", "\xC3\xA9"},
      {"\xC1", "koi8-r", "\xD0\xB0"},                         // Cyrillic a
      {"\x82\xA0", "Shift_JIS", "\xE3\x81\x82"},              // hiragana a, no code page answer
      {"\x1B$B$\"\x1B(B", "iso-2022-jp", "\xE3\x81\x82"},
      {"\xB0\xA1", "ks_c_5601-1987", "\xEA\xB0\x80"},          // Hangul ga
      {"\x81\x41", "ks_c_5601-1987", "\xEA\xB0\x82"},          // only in CP949, EUC-KR refuses it
      {"caf\xE9", "x-unknown", "caf\xC3\xA9"},                 // unknown: the 1252 fallback
      {"\x82", "shift_jis", "\xEF\xBF\xBD"},                   // cut lead byte: U+FFFD
      {"\xED\xA0\x80", "utf-8", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate is no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetTextToUtf8(c.bytes, c.charset), c.utf8) << c.charset;
  EXPECT_EQ(EnsureUtf8(""), "");
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_EQ(CodePageToUtf8("abc", 99999), "abc");  // no converter: unchanged
}

// Bytes from 0x80 up must pass through untouched, because they may be pieces of UTF-8 sequences.
// 0xA0 is a no-break space in 1252 but also the second byte of "\xC3\xA0", so trimming it would
// cut a character in half.
TEST(MailTextDecoders, ByteHelpersIgnoreTheLocale) {
  EXPECT_EQ(LowerCase("AbC\xC9\xE9"), "abc\xC9\xE9");
  EXPECT_EQ(TrimSpace(" \t\xA0x\xA0\r\n\v\f"), "\xA0x\xA0");
  EXPECT_TRUE(StartsWithNoCase("Content-Type: x", "content-type:"));
  EXPECT_FALSE(StartsWithNoCase("Con", "content"));
  EXPECT_TRUE(IsAscii("abc"));
  EXPECT_FALSE(IsAscii("ab\x80"));
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('G'), -1);
}

// Input without padding still yields its complete bytes: "YQ" carries 12 bits, enough for one
// byte, while a single "Y" carries 6 and gives nothing.
TEST(MailTextDecoders, Base64WholeText) {
  const TextCase cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8=\r\n", "hello"},
      {"aGVsbG8=aGVsbG8=", "hello"},  // data after the first "=" is ignored
      {"aGV*sbG8", "hello"},          // bytes outside the alphabet are skipped
      {"YQ", "a"},
      {"YWI", "ab"},
      {"Y", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(EncodeUtf8Word("\xE2\x82\xAC"), "=?UTF-8?B?4oKs?=");
}

// The whole-text decoder leaves blanks before a line end and a last lone "=" as they are; the
// stream decoder drops both, so the two are not interchangeable. CRLF, a bare LF and a bare CR
// each complete a soft break.
TEST(MailTextDecoders, QuotedPrintableAndPercent) {
  const TextCase qp[] = {
      {"a=3Db", "a=b"},   {"ab=\r\ncd", "abcd"}, {"ab=\ncd", "abcd"}, {"ab=\rcd", "abcd"},
      {"a=4", "a=4"},     {"a=", "a="},          {"a=XY", "a=XY"},    {"a \r\n", "a \r\n"},
      {"=e9t=E9", "\xE9t\xE9"},
  };
  for (const TextCase& c : qp) EXPECT_EQ(QuotedPrintableDecode(c.in), c.out) << c.in;
  const TextCase pct[] = {{"a%20b", "a b"}, {"100%", "100%"}, {"%4", "%4"}, {"%e2%82%AC", "\xE2\x82\xAC"}};
  for (const TextCase& c : pct) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

// Sections are joined by number starting at 0, and the charset named in section 0 applies to the
// joined value. Only sections marked with a final "*" are percent-decoded. The starred form beats
// a plain parameter even when the plain one comes first.
TEST(MailTextDecoders, HeaderParameters) {
  const struct {
    const char* header;
    const char* name;
    std::string value;
  } cases[] = {
      {"attachment; filename*0*=UTF-8''%E2%82%AC; filename*1=.pdf", "filename", "\xE2\x82\xAC.pdf"},
      {"attachment; filename=\"a;b.pdf\"", "filename", "a;b.pdf"},
      {"attachment; filename=plain.txt; filename*=UTF-8''star.txt", "filename", "star.txt"},
      {"attachment; FILENAME=\"Caps.txt\"", "filename", "Caps.txt"},
      {"attachment; filename*=iso-8859-1'fr'caf%E9.txt", "filename", "caf\xC3\xA9.txt"},
      {"attachment; filename*=''caf%E9", "filename", "caf\xC3\xA9"},       // no charset: EnsureUtf8
      {"attachment; filename*1=b; filename*2=c", "filename", ""},           // no section 0
      {"attachment; filename*0=a; filename*2=c", "filename", "a"},          // stops at the gap
      {"text/plain; name=\"=?UTF-8?B?4oKs?=.txt\"", "name", "\xE2\x82\xAC.txt"},
      {"text/plain; charset=us-ascii", "name", ""},
      {"text/plain; name=\"x\"; name=\"y\"", "name", "x"},                   // the first wins
  };
  for (const auto& c : cases) EXPECT_EQ(GetHeaderParameter(c.header, c.name), c.value) << c.header;
  std::string charset;
  std::string value = "utf-8'en'x";
  SplitRfc2231Value(charset, value);
  EXPECT_EQ(charset, "utf-8");
  EXPECT_EQ(value, "x");
  // charset still holds "utf-8" from the call above, so the empty result below shows that the
  // function clears it when the value has no charset part.
  value = "no-apostrophe";
  SplitRfc2231Value(charset, value);
  EXPECT_EQ(charset, "");
  EXPECT_EQ(value, "no-apostrophe");
}

// Blanks vanish only where nothing else stands between two words, which lets a long text that was
// split over folded lines join up again. With real text in between, as in "a x b", the blanks on
// both sides stay.
TEST(MailTextDecoders, EncodedWordsDecodePerWordWithTheirCharset) {
  const TextCase cases[] = {
      {"=?UTF-8?B?4oKs?=", "\xE2\x82\xAC"},
      {"Re: =?iso-8859-1?q?caf=E9?= ok", "Re: caf\xC3\xA9 ok"},                  // text around, Latin-1
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},                                      // blank between words dropped
      {"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"=?x-unknown?q?caf=E9_ok?=", "caf\xC3\xA9 ok"},                            // nothing becomes "?"
      {"=?shift_jis?B?gqA=?=", "\xE3\x81\x82"},
      {"=?ks_c_5601-1987?B?sKE=?=", "\xEA\xB0\x80"},
      {"=?utf-8*en?q?x?=", "x"},                                                 // RFC 2231 language
      {"=?utf-8?x?abc?= and =?utf-8?q", "=?utf-8?x?abc?= and =?utf-8?q"},         // malformed words stay
      {"a =?utf-8?q?has blank?= b", "a =?utf-8?q?has blank?= b"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
  // This is only a cheap test for "=" directly followed by "?". A true result does not promise a
  // complete word, and a "=" as the last byte must not lead to a read past the end.
  EXPECT_FALSE(HasEncodedWordStart("="));
  EXPECT_FALSE(HasEncodedWordStart("a=b?"));
  EXPECT_TRUE(HasEncodedWordStart("x=?"));
}

// One P word changes how the entire value is treated: P words are decoded and B words are left as
// literal text. Without a P word the value goes through the ordinary B/Q decoding, and raw 8-bit
// bytes end up as UTF-8 either way.
TEST(MailTextDecoders, PercentWords) {
  const TextCase cases[] = {
      {"Re: =?UTF-8?P?caf%C3%A9?=", "Re: caf\xC3\xA9"},
      {"=?UTF-8?P?a_b?= =?UTF-8?B?4oKs?=", "a b =?UTF-8?B?4oKs?="},  // with a P word, B words stay
      {"=?UTF-8?B?4oKs?= x", "\xE2\x82\xAC x"},                      // no P word: B/Q decoded
      {"=?windows-1252?p?%80?=", "\xE2\x82\xAC"},
      {"caf\xE9", "caf\xC3\xA9"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(DecodePercentWords(c.in), c.out) << c.in;
}

// Uses a fresh decoder for each call, since the decoder keeps state between pieces. Flush writes
// the bytes of a last group with fewer than four characters, such as the "Zw" at the end of one
// input below.
std::string Base64Whole(const std::string& text) {
  Base64StreamDecoder d;
  std::string out;
  d.Feed(text, out);
  d.Flush(out);
  return out;
}

// Finish decides what Feed could not: an unfinished "=4" is written as text, while a lone "=" and
// trailing blanks are dropped.
std::string QpWhole(const std::string& text) {
  QuotedPrintableStreamDecoder d;
  std::string out;
  d.Feed(text, out);
  d.Finish(out);
  return out;
}

// What blanks, "=" and CR mean depends on the bytes after them, so the decoder has to wait before
// writing. In "a=\r\r\n" the first CR ends the soft break; the second is no LF, so it starts a
// real line end and "\r\n" is written.
TEST(StreamDecoders, QuotedPrintableEdgeCases) {
  const TextCase cases[] = {
      {"a \r\n", "a\r\n"},       // blanks before a line end are dropped
      {"a b\r\n", "a b\r\n"},    // and kept inside a line
      {"a=  \r\nb", "ab"},       // soft break with trailing blanks
      {"a= \nb", "ab"},
      {"a= b", "a= b"},          // "=" and blanks that are no break stay text
      {"a=", "a"},               // a last lone "=" writes nothing
      {"a=4", "a=4"},
      {"a=4x", "a=4x"},
      {"a=\r\r\n", "a\r\n"},     // a CR after a soft CR is a line end of its own
      {"=41=42", "AB"},
      {"a\t\t", "a"},            // blanks at the very end are dropped
  };
  for (const TextCase& c : cases) EXPECT_EQ(QpWhole(c.in), c.out) << c.in;
}

TEST(StreamDecoders, TwoPieceSplitsGiveTheWholeResult) {
  const std::string base64Inputs[] = {"aGVs\r\nbG8gd29y\r\nbGQ=", "YWJj ZGVm\nZw", "YQ==YQ==", "Y*W=Jj"};
  const std::string qpInputs[] = {"a=3Db c= \r\nd \t\r\ne=\r\nf=4", "caf=E9 =\nx=  y\r\n", "==41=\r\r\n= =\n"};
  for (const std::string& in : base64Inputs) {
    const std::string whole = Base64Whole(in);
    // Only Base64 is also compared with the whole-text decoder, because the two quoted-printable
    // decoders differ on trailing blanks.
    EXPECT_EQ(whole, Base64Decode(in)) << in;
    // The cut runs from 0 through the full size, so an empty first or last piece is covered too.
    // Cutting "YQ==YQ==" at 4 puts the second half into its own Feed, which must still ignore it
    // because padding was already seen.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      Base64StreamDecoder d;
      std::string out;
      d.Feed(std::string_view(in).substr(0, cut), out);
      d.Feed(std::string_view(in).substr(cut), out);
      d.Flush(out);
      EXPECT_EQ(out, whole) << in << " cut at " << cut;
    }
  }
  for (const std::string& in : qpInputs) {
    const std::string whole = QpWhole(in);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      QuotedPrintableStreamDecoder d;
      std::string out;
      d.Feed(std::string_view(in).substr(0, cut), out);
      d.Feed(std::string_view(in).substr(cut), out);
      d.Finish(out);
      EXPECT_EQ(out, whole) << in << " cut at " << cut;
    }
  }
}

TEST(StreamDecoders, NineMebibytesInFourMebibytePieces) {
  // Lines of quoted-printable with escapes and soft breaks, so that pieces cut inside them.
  std::string qp;
  std::string expected;
  while (qp.size() < 9u * 1024 * 1024) {
    // Each round adds 44 bytes. 4 MiB leaves a remainder of 4 when divided by 44, so the first
    // piece ends right after the "=" of "=E9". Changing the length of this line moves the cut.
    qp += "caf=E9 line with =3D and a soft =\r\nbreak  \r\n";
    expected += "caf\xE9 line with = and a soft break\r\n";
  }
  std::string base64;
  std::string raw;
  for (int i = 0; base64.size() < 9u * 1024 * 1024; ++i) {
    // 57 is divisible by 3, so each chunk encodes to 76 characters without padding. A "=" in the
    // middle would make the decoder ignore all later lines.
    const std::string chunk(57, static_cast<char>(i));
    raw += chunk;
    base64 += Base64Encode(chunk) + "\r\n";
  }
  const std::size_t piece = 4u * 1024 * 1024;
  QuotedPrintableStreamDecoder q;
  Base64StreamDecoder b;
  std::string qOut;
  std::string bOut;
  for (std::size_t pos = 0; pos < qp.size(); pos += piece) q.Feed(std::string_view(qp).substr(pos, piece), qOut);
  q.Finish(qOut);
  for (std::size_t pos = 0; pos < base64.size(); pos += piece) b.Feed(std::string_view(base64).substr(pos, piece), bOut);
  b.Flush(bOut);
  // Comparing inside EXPECT_TRUE keeps a failure from printing strings of several megabytes.
  EXPECT_TRUE(qOut == expected);
  EXPECT_TRUE(bOut == raw);
  EXPECT_TRUE(bOut == Base64Decode(base64));
}

}  // namespace
}  // namespace morrick

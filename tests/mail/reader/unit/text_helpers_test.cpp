// Pure text helpers of the reader: subject prefixes, HTML body code pages, RTF bodies and the
// names of embedded messages.
#include <gtest/gtest.h>

#include "mail/reader/body_charset.h"
#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/rtf_body.h"

namespace {

TEST(PropertyReaders, StripSubjectPrefix) {
  EXPECT_EQ(harrowin::StripSubjectPrefix(std::string("\x01\x04RE: hi")), "RE: hi");
  EXPECT_EQ(harrowin::StripSubjectPrefix(std::string("\x01")), std::string("\x01"));
  EXPECT_EQ(harrowin::StripSubjectPrefix("plain"), "plain");
  EXPECT_EQ(harrowin::StripSubjectPrefix(""), "");
}

TEST(PropertyReaders, MessageClassesThatNoSoundItemStores) {
  EXPECT_TRUE(harrowin::IsWellFormedMessageClass("IPM.Note"));
  EXPECT_TRUE(harrowin::IsWellFormedMessageClass("IPM.Microsoft.ScheduleData.FreeBusy"));
  EXPECT_TRUE(harrowin::IsWellFormedMessageClass("IPM5Note"));  // unknown, but could be sound
  EXPECT_FALSE(harrowin::IsWellFormedMessageClass(""));
  EXPECT_FALSE(harrowin::IsWellFormedMessageClass(std::string("IPM.No\x01e")));
  EXPECT_FALSE(harrowin::IsWellFormedMessageClass("IPM.N\xC3\xA9te"));
}

struct CodepageCase {
  const char* bytes;
  uint32_t internetCp;
  uint32_t messageCp;
  const char* expected;
};

TEST(BodyCharset, HtmlBodyFollowsTheCodepageOrder) {
  const CodepageCase cases[] = {
      {"caf\xE9", 0, 0, "caf\xC3\xA9"},                 // windows-1252 by default
      {"caf\xE9", 28591, 0, "caf\xC3\xA9"},             // ISO-8859-1
      {"\xC3\xA9t\xC3\xA9", 65001, 1252, "\xC3\xA9t\xC3\xA9"},  // already UTF-8
      {"\xE9t\xE9", 65001, 1252, "\xC3\xA9t\xC3\xA9"},  // not UTF-8 after all: the next one
      {"\x81\xE9", 1252, 28591, "\xC2\x81\xC3\xA9"},    // 0x81 is no windows-1252 character
      {"\x82\xA0", 932, 0, "\xE3\x81\x82"},             // Shift_JIS
      {"\xEF\xBB\xBF<p>x</p>", 1252, 0, "<p>x</p>"},     // a UTF-8 byte-order mark wins
      // No code page fits: only the byte windows-1252 leaves undefined is lost.
      {"caf\xE9 \x81\x93x\x94", 1252, 0, "caf\xC3\xA9 \xEF\xBF\xBD\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"\xC3\x81gua", 1252, 0, "\xC3\x81gua"},           // UTF-8 that no code page takes stays
  };
  for (const CodepageCase& c : cases) {
    EXPECT_EQ(harrowin::HtmlBodyToUtf8(c.bytes, c.internetCp, c.messageCp), c.expected) << c.bytes;
  }
}

TEST(BodyCharset, Utf16LeIsRecognised) {
  const char16_t text[] = u"<p>\u00fc\u4e2d</p>";
  const std::string bytes(reinterpret_cast<const char*>(text), sizeof(text) - 2);
  EXPECT_TRUE(harrowin::LooksLikeUtf16Le(bytes));
  EXPECT_EQ(harrowin::HtmlBodyToUtf8(bytes, 1252, 0), "<p>\xC3\xBC\xE4\xB8\xAD</p>");
  EXPECT_FALSE(harrowin::LooksLikeUtf16Le("<p>ab</p>"));
}

TEST(BodyCharset, CodePagesNamedDifferentlyFromTheExport) {
  std::string out;
  ASSERT_TRUE(harrowin::ConvertCodepageToUtf8("\xA2\xE0", 10007, out));  // read as CP10007
  EXPECT_EQ(out, "\xC2\xA2\xD0\xB0");
  ASSERT_TRUE(harrowin::ConvertCodepageToUtf8("\xBD", 28600, out));
  EXPECT_EQ(out, "\xE2\x80\x95");
  for (uint32_t codepage : {65000u, 20932u, 20936u}) {
    EXPECT_FALSE(harrowin::ConvertCodepageToUtf8("a", codepage, out)) << codepage;
  }
  EXPECT_FALSE(harrowin::ConvertCodepageToUtf8("caf\xE9 \x81", 1252, out));  // strict
}

TEST(RtfBody, EncapsulatedHtmlIsRecovered) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
      "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag241 <style>p\\{x:1\\}</style>}"
      "\\htmlrtf {\\htmlrtf0 {\\*\\htmltag64 <p>}caf\\'e9 \\u8364? ok\\htmlrtf \\par\\htmlrtf0 "
      "{\\*\\htmltag72 </p>}\\htmlrtf }\\htmlrtf0 {\\*\\htmltag27 </html>}}";
  ASSERT_TRUE(harrowin::RtfEncapsulatesHtml(rtf));
  EXPECT_EQ(harrowin::RtfToHtml(rtf),
            "<html><head><style>p{x:1}</style><p>caf\xC3\xA9 \xE2\x82\xAC ok</p></html>");
}

TEST(RtfBody, PlainTextOfRtf) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "{\\*\\generator x;}\\f0 \\'cf\\'f0\\'e8\\par second\\tab line\\line end}";
  EXPECT_FALSE(harrowin::RtfEncapsulatesHtml(rtf));
  EXPECT_EQ(harrowin::RtfToHtml(rtf), "");
  EXPECT_EQ(harrowin::RtfToText(rtf),
            "\xD0\x9F\xD1\x80\xD0\xB8\r\nsecond\tline\r\nend");
}

TEST(EmbeddedMessageName, CleansCutsAndNames) {
  EXPECT_EQ(harrowin::EmbeddedMessageFileName(""), "Attached message.eml");
  EXPECT_EQ(harrowin::EmbeddedMessageFileName("a/b:c*d?\"e<f>g|h\\i\tj"), "a_b_c_d__e_f_g_h_i_j.eml");
  const std::string name = harrowin::EmbeddedMessageFileName(std::string(200, 'x'));
  EXPECT_EQ(name, std::string(120, 'x') + ".eml");
  // A cut never splits a character.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(harrowin::EmbeddedMessageFileName(wide), std::string(wide, 0, 120) + ".eml");
  EXPECT_EQ(harrowin::EmbeddedMessageFileName(std::string(119, 'x') + "\xC3\xA9"),
            std::string(119, 'x') + ".eml");
}

}  // namespace

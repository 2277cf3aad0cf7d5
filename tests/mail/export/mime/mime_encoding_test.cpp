// Encoders of MIME text: base64 lines, encoded words, parameters, folding, dates, types.
#include "mail/export/mime/mime_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/utf.h"

namespace harrowin {
namespace {

std::vector<std::string> SplitCrlf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return lines;
}

std::string DecodeBase64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// 57 bytes fill one 76-character line exactly; the 58th starts a padded second line.
TEST(MimeEncoding, Base64LineBreaks) {
  EXPECT_EQ(Base64Lines(""), "");
  const std::string line57 = Base64Lines(std::string(57, 'x'));
  ASSERT_EQ(line57.size(), 78u);
  EXPECT_EQ(line57.substr(76), "\r\n");
  const std::string line58 = Base64Lines(std::string(58, 'x'));
  EXPECT_EQ(line58.substr(0, 78), line57);
  EXPECT_EQ(line58.substr(78), "eA==\r\n");
  EXPECT_EQ(Base64Encode(std::string(58, 'x')).find('\r'), std::string::npos);
}

// Encoded words are produced only when needed and each decodes to whole UTF-8 on its own.
TEST(MimeEncoding, EncodedWordsSplitAtUtf8Boundaries) {
  EXPECT_EQ(EncodeHeaderText("Plain subject"), "Plain subject");
  EXPECT_EQ(EncodeHeaderText("a\r\nb"), "a  b");
  EXPECT_TRUE(EncodeHeaderText("tab\there").starts_with("=?UTF-8?B?"));

  const std::string marker = std::string(30, 'a') + "?=" + "bbbbb";  // 37 bytes
  const std::string two = EncodeHeaderText(marker);
  const auto space = two.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(DecodeBase64(two.substr(10, space - 12)), marker.substr(0, 36));

  for (const std::string& text : {std::string("Привет, как дела? Это длинная тема письма"),
                                 std::string("日本語の件名がとても長い場合のテストです。漢字"),
                                 std::string("mixed ascii and 😀 emoji 😀😀😀 ok")}) {
    const std::string encoded = EncodeHeaderText(text);
    std::string joined;
    std::size_t pos = 0;
    while (pos < encoded.size()) {
      const std::size_t end = encoded.find("?=", pos);
      ASSERT_EQ(encoded.compare(pos, 10, "=?UTF-8?B?"), 0);
      const std::string chunk = DecodeBase64(encoded.substr(pos + 10, end - pos - 10));
      EXPECT_LE(chunk.size(), kEncodedWordTextBytes);
      EXPECT_TRUE(platform::IsValidUtf8(chunk)) << text;
      joined += chunk;
      pos = end + 3;
    }
    EXPECT_EQ(joined, text);
  }
}

// Bytes that are not UTF-8 are never declared as UTF-8: they are read as Windows-1252.
TEST(MimeEncoding, InvalidUtf8IsTranscodedBeforeLabelling) {
  EXPECT_EQ(TextAsUtf8("caf\xe9 \x80\x81"), "caf\xc3\xa9 \xe2\x82\xac\xc2\x81");
  EXPECT_EQ(TextAsUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  const std::string encoded = EncodeHeaderText("caf\xe9");
  EXPECT_EQ(DecodeBase64(encoded.substr(10, encoded.size() - 12)), "caf\xc3\xa9");
  EXPECT_EQ(FormatMimeParameter("filename", "caf\xe9.txt"), "filename*=UTF-8''caf%C3%A9.txt");
}

TEST(MimeEncoding, MimeParameterForms) {
  EXPECT_EQ(FormatMimeParameter(" filename ", "My \"x\" a\\b.pdf"), "filename=\"My \\\"x\\\" a\\\\b.pdf\"");
  EXPECT_EQ(FormatMimeParameter("filename", "Résumé 1.pdf"), "filename*=UTF-8''R%C3%A9sum%C3%A9%201.pdf");
  EXPECT_EQ(FormatMimeParameter("name", "a  b"), "name*=UTF-8''a%20%20b");
  EXPECT_EQ(PercentEncode("!#$&+-.^_|~`a%\x7f"), "!#$&+-.^_|~`a%25%7F");
}

// A parameter too long for one line is cut into RFC 2231 sections between whole UTF-8
// sequences; each section is short and the sections rejoin to the value.
TEST(MimeEncoding, LongParametersUseRfc2231Sections) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "é";  // 400 bytes, 1200 when percent-encoded
  const std::string parameter = FormatMimeParameter("filename", name);
  ASSERT_TRUE(parameter.starts_with("filename*0*=UTF-8''")) << parameter.substr(0, 40);
  std::string joined;
  int index = 0;
  for (std::size_t pos = 0; pos < parameter.size();) {
    std::size_t end = parameter.find("; ", pos);
    if (end == std::string::npos) end = parameter.size();
    const std::string section = parameter.substr(pos, end - pos);
    const std::string prefix = "filename*" + std::to_string(index) + "*=" + (index == 0 ? "UTF-8''" : "");
    ASSERT_TRUE(section.starts_with(prefix)) << section;
    const std::string value = section.substr(prefix.size());
    EXPECT_LE(value.size(), 50u);
    EXPECT_EQ(value.substr(0, 3), "%C3") << "section starts inside a sequence";
    joined += value;
    ++index;
    pos = end + 2;
  }
  EXPECT_EQ(joined, PercentEncode(name));

  const std::string ascii(1200, 'n');
  EXPECT_TRUE(FormatMimeParameter("name", ascii).starts_with("name*0*=UTF-8''nnn"));
  EXPECT_EQ(FormatMimeParameter("name", std::string(990, 'n')), "name=\"" + std::string(990, 'n') + "\"");

  const std::string header = FoldHeaderLine("Content-Disposition", "attachment; " + parameter);
  for (const std::string& line : SplitCrlf(header)) EXPECT_LE(line.size(), kFoldColumn);
}

TEST(MimeEncoding, FoldsAt78Columns) {
  EXPECT_EQ(FoldHeaderLine("X-Empty", ""), "X-Empty:");
  EXPECT_EQ(FoldHeaderLine("Subject", "a  b\tc"), "Subject: a  b\tc");
  std::string value;
  for (int i = 0; i < 30; ++i) value += "word" + std::to_string(i) + " ";
  const std::string folded = FoldHeaderLine("References", value);
  const auto lines = SplitCrlf(folded);
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), kFoldColumn);
    if (i > 0) {
      EXPECT_TRUE(lines[i].starts_with(" ") && !lines[i].starts_with("  "));
    }
  }
  EXPECT_EQ(UnfoldLineBreaks(folded).substr(0, 20), "References: word0 wo");
  // Appended after other header lines, the line folds at its own columns.
  std::string block = "X-Before: x\r\n";
  AppendFoldedHeaderLine(block, "References", value);
  EXPECT_EQ(block, "X-Before: x\r\n" + folded);
  // Line breaks in the name and the value count as blanks; trailing ones go.
  EXPECT_EQ(FoldHeaderLine(" X-A\r\n", "a\r\nb\n\tc\r\n"), "X-A: a  b \tc");

  const std::string subject = FoldHeaderLine("Subject", EncodeHeaderText(std::string(200, 'x') + "é"));
  for (const std::string& line : SplitCrlf(subject)) EXPECT_LE(line.size(), kFoldColumn);
}

// One 2000-byte word becomes lines of at most 997 bytes, never splitting a UTF-8 sequence.
TEST(MimeEncoding, LongWordsSplitAt997) {
  std::string utf8word = "a";
  while (utf8word.size() < 2000) utf8word += "ж";
  for (const std::string& w : {std::string(2000, 'q'), utf8word}) {
    const std::string folded = FoldHeaderLine("X-Long", w);
    const auto lines = SplitCrlf(folded);
    ASSERT_EQ(lines.size(), 3u);
    std::string rejoined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 997u);
      EXPECT_TRUE(platform::IsValidUtf8(lines[i]));
      rejoined += lines[i].substr(i == 0 ? 8 : 1);
    }
    EXPECT_EQ(rejoined, w);
  }
}

// Raw header text may end a long word in a cut-off UTF-8 sequence, or hold a long word that
// only looks like an encoded word: both are split into lines of at most 998 bytes, and the
// split ends.
TEST(MimeEncoding, LongWordsWithBrokenSequencesStillSplit) {
  const std::string cases[] = {std::string(1500, 'q') + "\xf0\x9f", std::string(997, 'q') + "\xe2",
                               "=?" + std::string(2000, 'w') + "?="};
  for (const std::string& w : cases) {
    const std::string folded = FoldHeaderLine("Message-ID", w);
    const auto lines = SplitCrlf(folded);
    ASSERT_GE(lines.size(), 2u) << w.size();
    std::string rejoined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), kMaxLineLength);
      rejoined += lines[i].substr(i == 0 ? 12 : 1);
    }
    EXPECT_EQ(rejoined, w);
  }
}

TEST(MimeEncoding, LineEndsAndTrimming) {
  EXPECT_EQ(NormalizeLineEndings("a\nb\rc\r\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(EnsureTrailingCrlf(""), "\r\n");
  EXPECT_EQ(EnsureTrailingCrlf("x\r\n"), "x\r\n");
  EXPECT_EQ(EnsureTrailingCrlf("x\n"), "x\n\r\n");
  EXPECT_EQ(TrimWhitespace(" \t\r\nab c\n"), "ab c");
}

// The Date line is UTC whatever TZ says.
TEST(MimeEncoding, MailDateIsUtcUnderAnyZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // 2020-01-05 10:02:03 UTC, which is already the 6th east of UTC+14.
  const std::time_t unix = 1578218523;
  const std::uint64_t ft = (static_cast<std::uint64_t>(unix) + 11644473600ULL) * 10000000ULL;
  // The POSIX forms need no zone database, so the zone really is in force.
  for (const char* zone : {"Asia/Kolkata", "XST-5:30", "LINT-14", "HST10"}) {
    setenv("TZ", zone, 1);
    tzset();
    if (zone[0] == 'L') {
      std::tm local{};
      ASSERT_NE(localtime_r(&unix, &local), nullptr);
      EXPECT_EQ(local.tm_mday, 6) << "TZ is not in force";
    }
    EXPECT_EQ(FormatMailDate(ft), "Sun, 5 Jan 2020 10:02:03 +0000") << zone;
  }
  EXPECT_EQ(FormatMailDate(0), "");
  EXPECT_EQ(FormatMailDate(0xFFFFFFFFFFFFFFFFULL), "");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(MimeEncoding, MimeTypeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPEG", "image/jpeg"}, {".png", "image/png"}, {"noext", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"}, {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"m.EML", "message/rfc822"}, {"m.msg", "application/vnd.ms-outlook"}, {"a.7z", "application/x-7z-compressed"},
      {"log.log", "text/plain"}, {"trailing.", "application/octet-stream"}};
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeForFileName(name), type) << name;
}

TEST(MimeEncoding, HashAndHex) {
  EXPECT_EQ(Fnv1a64("", kFnvMessageSeed), kFnvMessageSeed);
  // Standard FNV-1a 64 vector from the usual offset basis.
  EXPECT_EQ(Fnv1a64("a", 0xcbf29ce484222325ULL), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("ab", kFnvMessageSeed), Fnv1a64("b", Fnv1a64("a", kFnvMessageSeed)));
  EXPECT_EQ(Hex64(0xABCULL), "0000000000000abc");
}

}  // namespace
}  // namespace harrowin

// Names of documents and extracted attachments: replaced characters, cuts in units and bytes,
// kept extensions, "." and ".." parts, unique document names and extensions.
#include "mail/export/documents/document_naming.h"

#include <gtest/gtest.h>

#include "platform/utf.h"

namespace harrowin {
namespace {

TEST(DocumentNaming, SanitizeNameComponentTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string("nul\0x", 5), "nul_x"},
      {" \tpadded\t ", "padded"},
      {"ctl\x01kept", "ctl\x01kept"},
      {"   ", ""},
      {".", "_"},
      {"..", "_"},
      {" .. ", "_"},
      {"...", "..."},
      {"\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeNameComponent(c.in), c.out) << c.in;
}

TEST(DocumentNaming, CutsKeepPairsBytesAndExtensions) {
  EXPECT_EQ(SanitizeNameComponent(std::string(200, 'x')), std::string(120, 'x'));
  // 119 ASCII units and a pair: the pair would straddle 120, so it goes whole.
  const std::string pair = "\xF0\x9F\x98\x80";
  EXPECT_EQ(SanitizeNameComponent(std::string(119, 'a') + pair), std::string(119, 'a'));
  // 120 CJK characters are 360 bytes: cut to fit 255 with room for "_N" and ".html".
  std::string cjk;
  for (int i = 0; i < 120; ++i) cjk += "\xE4\xBC\x9A";
  const std::string fitted = SanitizeNameComponent(cjk, 5);
  EXPECT_LE(fitted.size() + kUniqueSuffixBytes + 5, 255u);
  EXPECT_TRUE(platform::IsValidUtf8(fitted));
  EXPECT_EQ(fitted.size() % 3, 0u);
  // A long attachment name keeps its extension.
  const std::string named = SanitizeNameComponent(std::string(300, 'n') + ".pdf", 0, true);
  EXPECT_EQ(named, std::string(116, 'n') + ".pdf");
  const std::string cjkNamed = SanitizeNameComponent(cjk + ".jpeg", 0, true);
  EXPECT_TRUE(cjkNamed.ends_with(".jpeg"));
  EXPECT_LE(cjkNamed.size() + kUniqueSuffixBytes, 255u);
}

TEST(DocumentNaming, FolderPathsStayInside) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Top\\Inbox\\Projects", "Top/Inbox/Projects"},
      {"..\\..\\etc", "_/_/etc"},
      {"Inbox\\.\\x", "Inbox/_/x"},
      {"\\\\a\\ \\b", "a/b"},
      {"a/b:c", "a_b_c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeFolderPath(c.in).string(), c.out) << c.in;
}

TEST(DocumentNaming, UniqueNamesAndExtensions) {
  DocumentNameSet names;
  EXPECT_EQ(names.MakeUnique("Report"), "Report");
  EXPECT_EQ(names.MakeUnique("Report"), "Report_2");
  EXPECT_EQ(names.MakeUnique("Report"), "Report_3");
  EXPECT_EQ(names.MakeUnique(""), "email1");
  EXPECT_EQ(names.MakeUnique("email2"), "email2");
  EXPECT_EQ(names.MakeUnique(""), "email3");
  EXPECT_EQ(names.MakeUnique("report"), "report");  // case counts

  struct Case {
    std::string in, out;
  } ext[] = {
      {"a.PDF", ".pdf"}, {"noext", ""}, {"dir.d/file", ""}, {"dir.d\\file", ""},
      {"trailing.", ""}, {".hidden", ".hidden"}, {"a.tar.GZ", ".gz"},
  };
  for (const Case& c : ext) EXPECT_EQ(LowerExtension(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace harrowin

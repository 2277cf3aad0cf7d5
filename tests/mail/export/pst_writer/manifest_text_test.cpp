// The manifest's text pieces: escaping, dates, image tags, recipients, message objects and the
// openings and closings of a chunk that ends inside a folder nesting.
#include "mail/export/pst_writer/manifest_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/export/export_test_support.h"

namespace harrowin {
namespace {

// Python's json module parses the text; answers what the script prints.
std::string PythonJson(const std::string& text, const std::string& expression) {
  TestTempFolder temp;
  const auto file = temp.path() / "m.json";
  WriteTestFile(file, text);
  return RunShellCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); print(" +
                         expression + ")' '" + file.string() + "' 2>&1");
}

TEST(ManifestText, JsonEscapeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab\\there"},
      {std::string("unit\x1F"), "unit\\u001f"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {"quote\" back\\ slash/", "quote\\\" back\\\\ slash/"},
      {"\x7F", "\x7F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // A code-page byte that is not UTF-8 would make the manifest invalid JSON.
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(ManifestText, DatesImageTagsAndRecipients) {
  EXPECT_EQ(FormatIsoDateUtc(0), "");
  EXPECT_EQ(FormatIsoDateUtc(132000000000000000ull), "2019-04-17T18:40:00Z");
  EXPECT_EQ(FormatIsoDateUtc(116444736000000000ull + 1234567), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatIsoDateUtc(~0ull), "");

  struct Case {
    std::string in, out;
  } tags[] = {
      {"a<img src=x>b", "ab"},
      {"<IMG SRC='y'><p>t</p><iMg>", "<p>t</p>"},
      {"<imgfoo/>keep<image>", "keep<image>"},  // any tag whose name starts with img
      {"<im>stay", "<im>stay"},
      {"before<img unclosed", "before"},
      {"<img", ""},
  };
  for (const Case& c : tags) EXPECT_EQ(StripImgTags(c.in), c.out) << c.in;

  EXPECT_EQ(SplitDisplayTo("Ann ; ; Bob "), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(SplitDisplayTo("\t;"), std::vector<std::string>{});
}

TEST(ManifestText, MessageObjectIsValidJsonWithKeysInOrder) {
  ManifestMessage m;
  m.subject = "S\t\"q\"";
  m.bodyPlain = "plain";
  m.fromName = "Ann";
  m.fromEmail = "ann@example.com";
  m.recipients = {"Bob", "Cy"};
  m.date = 132000000000000000ull;
  m.read = false;
  auto inner = std::make_shared<ManifestMessage>();
  inner->subject = "inner";
  m.attachments = {{"/w/att/m00000_a001.bin", "a.txt", "c@1", "text/plain", nullptr},
                   {"/p", "b", "", "", nullptr},
                   {"", "", "", "", inner}};
  const std::string json = ManifestMessageJson(m);
  EXPECT_EQ(json.find("\"bodyHtml\""), std::string::npos);
  EXPECT_EQ(PythonJson(json, "list(d.keys()), d[\"subject\"], [list(a.keys()) for a in d[\"attachments\"]], d[\"attachments\"][2][\"message\"][\"subject\"]"),
            "['subject', 'bodyPlain', 'from', 'recipients', 'date', 'read', 'attachments'] S\t\"q\" "
            "[['path', 'name', 'cid', 'mime'], ['path', 'name'], ['name', 'message']] inner\n");
  m.bodyHtml = "<p>h</p>";
  m.date = 0;
  EXPECT_EQ(PythonJson(ManifestMessageJson(m), "list(d.keys())"),
            "['subject', 'bodyHtml', 'from', 'recipients', 'read', 'attachments']\n");
}

// A chunk that ends inside Inbox\Projects closes Projects, Inbox and the root; the next one
// reopens both with empty message lists in Inbox and continues Projects' messages.
TEST(ManifestText, ChunkBoundaryInsideANestedFolder) {
  const std::vector<std::string> stack = {"Inbox", "Projects"};
  const std::string ended = ManifestOpening({}) + "],\"folders\":[" +
                            "{\"name\":\"Inbox\",\"messages\":[{}],\"folders\":[" +
                            "{\"name\":\"Projects\",\"messages\":[{}" +
                            ManifestClosing(stack, true);
  EXPECT_EQ(PythonJson(ended, "d[\"root\"][\"folders\"][0][\"folders\"][0]"),
            "{'name': 'Projects', 'messages': [{}], 'folders': []}\n");
  const std::string next = ManifestOpening(stack) + "{}" + "],\"folders\":[]}" + "]}" + "]}}";
  EXPECT_EQ(PythonJson(next, "d[\"root\"]"),
            "{'messages': [], 'folders': [{'name': 'Inbox', 'messages': [], 'folders': "
            "[{'name': 'Projects', 'messages': [{}], 'folders': []}]}]}\n");
  EXPECT_EQ(PythonJson(ManifestOpening({}) + ManifestClosing({}, false), "d"),
            "{'compatibilityMode': 'Outlook2010RTM', 'root': {'messages': [], 'folders': []}}\n");
}

}  // namespace
}  // namespace harrowin

// Plain-text export of HTML.
#include "mail/render/html_to_text.h"

#include "mail/render/file_utils.h"
#include "platform/file_read.h"

namespace morrick {
namespace {

// The tag at `at` is `tag` and at least one byte follows it.
bool TagFollowedByMore(std::string_view html, std::size_t at, std::string_view tag) {
  return at + tag.size() < html.size() && html.compare(at, tag.size(), tag) == 0;
}

}  // namespace

std::string HtmlToPlainText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  bool inTag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      if (TagFollowedByMore(html, i, "<br>") || TagFollowedByMore(html, i, "<BR>") ||
          TagFollowedByMore(html, i, "<p>") || TagFollowedByMore(html, i, "<P>")) {
        text.push_back('\n');
      }
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      text.push_back(c);
    }
  }
  return text;
}

bool HtmlFileToText(const std::filesystem::path& htmlPath, const std::filesystem::path& textPath,
                    std::string& error) {
  error.clear();
  std::string html;
  if (platform::ReadWholeFile(htmlPath, kMaxPageFileBytes, html) != platform::FileReadStatus::kOk) {
    error = "Cannot read HTML for text export.";
    return false;
  }
  if (!WriteFileBytes(textPath, HtmlToPlainText(html))) {
    error = "Cannot write text file.";
    return false;
  }
  return true;
}

}  // namespace morrick

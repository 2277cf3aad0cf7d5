// Address lists by recursive descent over RFC 5322's grammar (with its common obsolete forms:
// dots in phrases, 8-bit UTF-8 names, empty list items).
#include "mail/render/mime/address_parser.h"

#include <vector>

#include "mail/render/mime/byte_text.h"

namespace morrick {
namespace {

// Turns an address header value into mailboxes and groups with one forward cursor, pos_, shared by
// the whole Parser. ParseAddressList runs List, which takes comma-separated entries through Item;
// Item tries a group first and otherwise rewinds and reads a single Mailbox. Helpers return false
// without restoring the cursor, so after a failure it still marks the byte that FailureAt reports.
// Peek does no bounds check, so AtEnd has to be tested before it.
constexpr std::string_view kAtext = "!#$%&'*+-/=?^_`{|}~";

// Bytes from 0x80 up count as atom characters, which lets raw UTF-8 names through; the cast is
// needed because char may be signed.
bool IsAtext(char c) {
  return IsAsciiAlnum(c) || kAtext.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

class Parser {
 public:
  explicit Parser(std::string_view v) : v_(v) {}

  bool List(EmlAddressList& list) {
    for (;;) {
      SkipCfws();
      if (AtEnd()) return true;
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (!Item(list)) return false;
      SkipCfws();
      if (AtEnd()) return true;
      if (Peek() != ',') return false;
      ++pos_;
    }
  }

  std::string FailureAt() const { return AtEnd() ? std::string() : std::string(1, v_[pos_]); }

 private:
  bool AtEnd() const { return pos_ >= v_.size(); }
  char Peek() const { return v_[pos_]; }

  // Skips whitespace and comments, which may nest: "(a (b) c)" takes depth to 1, 2, 1, 0 and ends
  // at the last parenthesis.
  bool SkipCfws() {
    for (;;) {
      while (!AtEnd() && IsAsciiSpace(Peek())) ++pos_;
      if (AtEnd() || Peek() != '(') return true;
      int depth = 0;
      while (!AtEnd()) {
        const char c = Peek();
        // A backslash pair is stepped over whole, so "\)" does not close the comment.
        if (c == '\\' && pos_ + 1 < v_.size()) {
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
      }
      if (depth != 0) return false;
    }
  }

  // An atom (dots allowed) or a quoted string; false when neither starts here.
  bool Word(std::string& word, bool& quoted) {
    quoted = false;
    if (AtEnd()) return false;
    if (Peek() == '"') {
      quoted = true;
      ++pos_;
      while (!AtEnd() && Peek() != '"') {
        if (Peek() == '\\' && pos_ + 1 < v_.size()) ++pos_;
        word.push_back(Peek());
        ++pos_;
      }
      if (AtEnd()) return false;
      ++pos_;
      return true;
    }
    const std::size_t start = pos_;
    while (!AtEnd() && (IsAtext(Peek()) || Peek() == '.')) ++pos_;
    word.assign(v_.substr(start, pos_ - start));
    // Stopping where it started means no atom was here, which is how the phrase loops notice a
    // delimiter such as ':' or '<'.
    return pos_ > start;
  }

  bool Domain(std::string& domain) {
    SkipCfws();
    if (!AtEnd() && Peek() == '[') {
      const std::size_t close = v_.find(']', pos_);
      if (close == std::string_view::npos) return false;
      // A bracketed literal keeps its brackets in the result.
      domain.assign(v_.substr(pos_, close + 1 - pos_));
      pos_ = close + 1;
      return true;
    }
    const std::size_t start = pos_;
    while (!AtEnd() && (IsAtext(Peek()) || Peek() == '.')) ++pos_;
    domain.assign(v_.substr(start, pos_ - start));
    return !domain.empty() && domain.front() != '.' && domain.back() != '.';
  }

  // local "@" domain, the local part already read.
  bool AddrSpecAfterLocal(const std::string& local, bool quoted, std::string& address) {
    if (local.empty() || AtEnd() || Peek() != '@') return false;
    ++pos_;
    std::string domain;
    if (!Domain(domain)) return false;
    // Word strips the quotes, so they are put back here: "a b"@x.org keeps its quoted form.
    address = (quoted ? "\"" + local + "\"" : local) + "@" + domain;
    return true;
  }

  bool AngleAddr(std::string& address) {
    ++pos_;  // '<'
    SkipCfws();
    // Obsolete source routes ("@a,@b:") are not accepted.
    std::string local;
    bool quoted = false;
    if (!Word(local, quoted)) return false;
    SkipCfws();
    if (!AddrSpecAfterLocal(local, quoted, address)) return false;
    SkipCfws();
    if (AtEnd() || Peek() != '>') return false;
    ++pos_;
    return true;
  }

  bool Mailbox(EmlMailbox& mailbox) {
    std::vector<std::string> words;
    bool lastQuoted = false;
    for (;;) {
      SkipCfws();
      if (AtEnd()) return false;
      if (Peek() == '<') {
        if (!AngleAddr(mailbox.address)) return false;
        mailbox.name = Join(words);
        return true;
      }
      if (Peek() == '@') {
        if (words.size() != 1) return false;
        return AddrSpecAfterLocal(words.front(), lastQuoted, mailbox.address);
      }
      std::string word;
      if (!Word(word, lastQuoted)) return false;
      words.push_back(std::move(word));
      if (!AtEnd() && Peek() == '@' && words.size() == 1) continue;
    }
  }

  bool Item(EmlAddressList& list) {
    // A group starts with a phrase and a colon; look ahead for it.
    const std::size_t save = pos_;
    std::vector<std::string> words;
    for (;;) {
      SkipCfws();
      std::string word;
      bool quoted = false;
      if (!Word(word, quoted)) break;
      words.push_back(std::move(word));
    }
    SkipCfws();
    if (!words.empty() && !AtEnd() && Peek() == ':') {
      ++pos_;
      EmlAddressGroup group;
      group.name = Join(words);
      for (;;) {
        SkipCfws();
        if (AtEnd()) return false;
        // Only ';' completes a group, and it may come straight after the colon, giving a group
        // without members.
        if (Peek() == ';') {
          ++pos_;
          list.groups.push_back(std::move(group));
          return true;
        }
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        EmlMailbox member;
        if (!Mailbox(member)) return false;
        group.members.push_back(std::move(member));
        SkipCfws();
        if (!AtEnd() && Peek() != ',' && Peek() != ';') return false;
      }
    }
    pos_ = save;
    EmlMailbox mailbox;
    if (!Mailbox(mailbox)) return false;
    list.mailboxes.push_back(std::move(mailbox));
    return true;
  }

  static std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
      if (!out.empty()) out += ' ';
      out += w;
    }
    return out;
  }

  std::string_view v_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ParseAddressList(std::string_view value, EmlAddressList& list, std::string& failureAt) {
  Parser parser(value);
  // Parsing into a local leaves the caller's list untouched on failure.
  EmlAddressList parsed;
  if (!parser.List(parsed)) {
    failureAt = parser.FailureAt();
    return false;
  }
  list = std::move(parsed);
  failureAt.clear();
  return true;
}

}  // namespace morrick

// Duplicate detection: subject prefixes and normalisation, body hashes, keys, keep modes and
// the rule that a group needs a value in its first member.
#include "mail/export/documents/duplicates.h"

#include <gtest/gtest.h>

namespace harrowin {
namespace {

TEST(Duplicates, StripReplyPrefixTable) {
  struct Case {
    const char* in;
    bool stripped;
    const char* out;
  } cases[] = {
      {"Re: x", true, " x"},       {"RE[3] : Budget", true, " Budget"},
      {"  fwd:a", true, "a"},      {"Fw:b", true, "b"},
      {"Reply: Budget", false, "Reply: Budget"},
      {"Re Budget", false, "Re Budget"},
      {"Re[3 : x", false, "Re[3 : x"},
      {"Re[]: x", true, " x"},     {"AW: x", false, "AW: x"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(StripReplyPrefix(text), c.stripped) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(Duplicates, NormalizeSubjectAndText) {
  EXPECT_EQ(NormalizeSubject("Re: Fwd:  Hello   World", true), "hello world");
  EXPECT_EQ(NormalizeSubject("hello world", true), "hello world");
  EXPECT_EQ(NormalizeSubject("Re: Fwd:  Hello   World", false), "re: fwd: hello world");
  EXPECT_EQ(NormalizeSubject(" \t\r\n", true), "");
  EXPECT_EQ(NormalizeText("\t A\r\n\vB  \f"), "a b");
  EXPECT_EQ(NormalizeText("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // only A to Z change
  EXPECT_EQ(TrimBlanks("\r\n x \t"), "x");
}

TEST(Duplicates, BodyHashIgnoresMarkupCaseAndWhitespace) {
  const uint64_t a = BodyHash("<p>Hello <b>World</b></p>", "");
  EXPECT_EQ(a, BodyHash("<div>hello</div>\r\n  <span>WORLD</span>", ""));
  EXPECT_EQ(a, BodyHash("", "hello world"));
  // The plain body wins when present.
  EXPECT_EQ(BodyHash("<p>other</p>", "Hello  World"), a);
  EXPECT_NE(a, BodyHash("<p>Hello Worlds</p>", ""));
  // Markup between the letters of one word splits it.
  EXPECT_NE(a, BodyHash("<p>Hel<b>lo</b> World</p>", ""));
  EXPECT_EQ(BodyHash("", ""), BodyHash("<br>", ""));
}

CollectedMessage Record(const std::string& subject, uint64_t date, const std::string& from = "a@x") {
  CollectedMessage r;
  r.subject = subject;
  r.senderAddress = from;
  r.date = date;
  r.bodyHash = BodyHash("", "same body");
  return r;
}

TEST(Duplicates, KeyPartsInOrder) {
  CollectedMessage r = Record("Re: Hi", 42, "A@X");
  r.recipientsKey = "b;c";
  r.attachmentsKey = "a.txt";
  DuplicateOptions all{true, true, true, true, true, true, true, 0};
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.bodyHash));
  EXPECT_EQ(DuplicateKey(r, all), std::string("S=hi\x1F" "F=a@x\x1F" "B=") + hash +
                                      "\x1F" "R=b;c\x1F" "D=42\x1F" "A=a.txt\x1F");
  DuplicateOptions none{false, false, false, false, false, false, false, 0};
  EXPECT_EQ(DuplicateKey(r, none), "");
}

TEST(Duplicates, KeepModesAndGroupRule) {
  const std::vector<CollectedMessage> records = {Record("Hi", 300), Record("Other", 1),
                                                 Record("re: hi", 100), Record("HI", 100),
                                                 Record("hi", 500)};
  struct Case {
    int keep;
    std::vector<int32_t> status;
  } cases[] = {
      {0, {1, 0, 2, 2, 2}},
      {1, {2, 0, 1, 2, 2}},  // equal oldest dates: the earlier member stays
      {2, {2, 0, 2, 2, 1}},
      {7, {1, 0, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    DuplicateOptions options;
    options.keep = c.keep;
    const DuplicateResult result = FindDuplicates(records, options);
    EXPECT_EQ(result.status, c.status) << c.keep;
    EXPECT_EQ(result.records, 5);
    EXPECT_EQ(result.groups, 1);
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(result.duplicates, 3);
    EXPECT_NE(result.groupHash[0], 0u);
    EXPECT_EQ(result.groupHash[1], 0u);
    EXPECT_EQ(result.groupHash[0], result.groupHash[4]);
  }
}

// Compared by subject only, a group whose first member has no subject is no group.
TEST(Duplicates, EmptyFirstMemberIsNoGroup) {
  DuplicateOptions bySubject{true, false, false, false, false, false, true, 0};
  const std::vector<CollectedMessage> empty = {Record("", 1), Record("  ", 2), Record("Re:", 3)};
  DuplicateResult result = FindDuplicates(empty, bySubject);
  EXPECT_EQ(result.status, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(result.groups, 0);
  // With the sender compared as well, the address is a value: the group counts.
  DuplicateOptions withFrom = bySubject;
  withFrom.compareFrom = true;
  result = FindDuplicates(empty, withFrom);
  EXPECT_EQ(result.status, (std::vector<int32_t>{1, 2, 2}));
  // No criterion at all: one key for everything, and nothing has a value.
  DuplicateOptions none{false, false, false, false, false, false, false, 0};
  EXPECT_EQ(FindDuplicates(empty, none).groups, 0);
  EXPECT_EQ(FindDuplicates({}, none).records, 0);
}

}  // namespace
}  // namespace harrowin

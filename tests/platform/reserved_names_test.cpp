// Reserved device names under both rules, side by side: the mailbox export's names judge the
// part before the dot as it stands; attachment names trim trailing blanks and count superscripts.
#include "platform/reserved_names.h"

#include <gtest/gtest.h>

namespace {

using platform::IsReservedDeviceName;
using platform::ReservedNameRule;

TEST(ReservedNames, BothRulesSideBySide) {
  struct Case {
    const char* name;
    bool beforeDot;
    bool trimmedWithSuperscripts;
  };
  const Case cases[] = {
      {"CON", true, true},
      {"con.txt", true, true},
      {"Aux.tar.gz", true, true},
      {"nul", true, true},
      {"PRN.", true, true},
      {"COM1", true, true},
      {"lpt9.log", true, true},
      {"CON ", false, true},           // a trailing blank
      {"CON  .txt", false, true},      // blanks before the dot
      {"COM\u00B9", false, true},      // superscript one
      {"LPT\u00B2.dat", false, true},  // superscript two
      {"COM\u00B3", false, true},      // superscript three
      {"COM0", false, false},
      {"COM10", false, false},
      {"LPT\u2074", false, false},     // superscript four is no port
      {" CON", false, false},          // a leading blank counts
      {"CONSOLE", false, false},
      {"CO", false, false},
      {"", false, false},
      {".CON", false, false},          // nothing before the dot
      {"\xC3\x87ON", false, false},    // a letter outside A to Z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReservedDeviceName(c.name, ReservedNameRule::BeforeDot), c.beforeDot);
    EXPECT_EQ(IsReservedDeviceName(c.name, ReservedNameRule::BeforeDotTrimmedWithSuperscripts),
              c.trimmedWithSuperscripts);
  }
}

}  // namespace

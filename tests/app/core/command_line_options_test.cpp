// Tokenising and the option map of the command line.
#include "app/core/command_line_options.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Values = std::vector<std::string>;

struct ParseCase {
  const char* name;
  std::string text;
  int tokens;
  std::map<std::string, Values> options;  // every option of the map with its values
};

// The case's name stands for it in test names.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// Every option the map holds, with its values, read through the public interface.
std::map<std::string, Values> Dump(const app::CommandLineOptions& options,
                                   const std::map<std::string, Values>& expected) {
  std::map<std::string, Values> out;
  for (const auto& [name, values] : expected) {
    if (!options.Has(name)) continue;
    Values got;
    for (int i = 0; i < options.GetValueCount(name); ++i) got.push_back(options.GetValue(name, i));
    out[name] = got;
  }
  return out;
}

const ParseCase kCases[] = {
    {"QuotedInAndOut", R"(-in "C:/My Pictures/a b.jpg" -out "D:/out dir")", 4,
     {{"-in", {R"("C:/My Pictures/a b.jpg")"}}, {"-out", {R"("D:/out dir")"}}}},
    {"QuotedFolderAtEnd", R"(-out "x y")", 2, {{"-out", {R"("x y")"}}}},
    {"NegativeNumberIsValue", "-w -200", 2, {{"-w", {"-200"}}}},
    {"OptionWithoutValue", "-aspect -w 300", 3, {{"-aspect", {}}, {"-w", {"300"}}}},
    {"TwoValues", "-in one two", 3, {{"-in", {"one", "two"}}}},
    {"RepeatedOptionKeepsFirst", "-in one -in two", 4, {{"-in", {"one"}}}},
    {"WordBeforeFirstOptionIgnored", "word -in x", 3, {{"-in", {"x"}}}},
    {"TwoBlanksGiveEmptyToken", "-in  word", 3, {{"-in", {"word"}}}},
    {"HelpAlone", "-help", 1, {{"-help", {}}}},
    {"QuotedPathAlone", R"("/home/u/My Mail/a.pst")", 1, {}},
    {"QuotedPathWithoutBlank", R"("/a.pst")", 1, {}},
    {"EmptyLine", "", 0, {}},
    {"QuotedOptionIsNoOption", R"("-x" y)", 2, {}},
    {"BlanksInsideQuotesFold", R"(-in "a   b")", 2, {{"-in", {R"("a b")"}}}},
    {"TabDoesNotSeparate", "-in a\tb", 2, {{"-in", {"a\tb"}}}},
    {"LeadingBlankSkipped", " -help", 1, {{"-help", {}}}},
    {"TrailingBlankIsEmptyToken", "-in a ", 3, {{"-in", {"a", ""}}}},
    {"UnclosedQuoteRunsToEnd", R"(-in "a b)", 2, {{"-in", {R"("a b)"}}}},
    {"LoneQuoteIsComplete", R"(-in " x)", 3, {{"-in", {"\"", "x"}}}},
    {"SingleDash", "- x", 2, {}},
    {"RepeatedOptionStillCollectsLaterWords", "-in a -in b c", 5, {{"-in", {"a", "c"}}}},
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

// Each command line gives its token count and exactly the expected option map.
TEST_P(CommandLineParse, GivesTokensAndOptions) {
  const ParseCase& c = GetParam();
  app::CommandLineOptions options;
  const int count = options.Parse(c.text);
  EXPECT_EQ(options.tokenCount(), c.tokens);
  EXPECT_EQ(count, static_cast<int>(c.options.size()));
  EXPECT_EQ(options.optionCount(), static_cast<int>(c.options.size()));
  EXPECT_EQ(Dump(options, c.options), c.options);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineParse, ::testing::ValuesIn(kCases));

// Missing options and values throw 0 from GetValue and give the default from GetValueOr.
TEST(CommandLineOptions, MissingValues) {
  app::CommandLineOptions options;
  options.Parse("-w 100 -aspect");
  EXPECT_EQ(options.GetValueOr("-w", 0, "x"), "100");
  EXPECT_EQ(options.GetValueOr("-w", 1, "x"), "x");
  EXPECT_EQ(options.GetValueOr("-w", -1, "x"), "x");
  EXPECT_EQ(options.GetValueOr("-h", 0, "dflt"), "dflt");
  EXPECT_EQ(options.GetValueCount("-aspect"), 0);
  EXPECT_EQ(options.GetValueCount("-h"), -1);
  EXPECT_TRUE(options.Has("-aspect"));
  EXPECT_FALSE(options.Has("-W"));  // case-sensitive
  try {
    (void)options.GetValue("-h", 0);
    ADD_FAILURE() << "no exception";
  } catch (int value) {
    EXPECT_EQ(value, 0);
  }
}

// A second Parse replaces the whole map.
TEST(CommandLineOptions, ParseClearsEarlierMap) {
  app::CommandLineOptions options;
  options.Parse("-a 1");
  options.Parse("-b 2");
  EXPECT_FALSE(options.Has("-a"));
  EXPECT_EQ(options.GetValue("-b", 0), "2");
}

struct ArgvCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  int tokens;
  std::map<std::string, Values> options;
};

void PrintTo(const ArgvCase& c, std::ostream* out) { *out << c.name; }

const ArgvCase kArgvCases[] = {
    {"TwoBlanksKept", {"-in", "/tmp/a  b.jpg", "-out", "/tmp/o"}, 4,
     {{"-in", {"/tmp/a  b.jpg"}}, {"-out", {"/tmp/o"}}}},
    {"QuoteFirstNameIsOneValue", {"-in", "\"q.png", "-out", "o"}, 4, {{"-in", {"\"q.png"}}, {"-out", {"o"}}}},
    {"EdgeBlanksKept", {"-suffix", " x ", "-w", "5"}, 4, {{"-suffix", {" x "}}, {"-w", {"5"}}}},
    {"NegativeNumberIsValue", {"-w", "-200"}, 2, {{"-w", {"-200"}}}},
    {"OptionWithoutValue", {"-aspect", "-w", "300"}, 3, {{"-aspect", {}}, {"-w", {"300"}}}},
    {"TwoValues", {"-in", "one", "two"}, 3, {{"-in", {"one", "two"}}}},
    {"RepeatedOptionKeepsFirst", {"-in", "one", "-in", "two"}, 4, {{"-in", {"one"}}}},
    {"WordBeforeFirstOptionIgnored", {"word", "-in", "x"}, 3, {{"-in", {"x"}}}},
    {"EmptyElementIsNoValue", {"-suffix", "", "-w", "1"}, 4, {{"-suffix", {}}, {"-w", {"1"}}}},
    {"ElementWithBlankIsOneName", {"-in x"}, 1, {{"-in x", {}}}},
    {"NoArguments", {}, 0, {}},
};

class CommandLineArgv : public ::testing::TestWithParam<ArgvCase> {};

// Each argv element is one token, taken verbatim; the map rules are those of the text form.
TEST_P(CommandLineArgv, GivesTokensAndOptions) {
  const ArgvCase& c = GetParam();
  std::vector<const char*> argv = {"fennary"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  app::CommandLineOptions options;
  const int count = options.ParseArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(options.valuesVerbatim());
  EXPECT_EQ(options.tokenCount(), c.tokens);
  EXPECT_EQ(count, static_cast<int>(c.options.size()));
  EXPECT_EQ(Dump(options, c.options), c.options);
  options.Parse("-in x");
  EXPECT_FALSE(options.valuesVerbatim());
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineArgv, ::testing::ValuesIn(kArgvCases));

// A lone non-option argument is handed over verbatim; anything else hands over nothing.
TEST(CommandLineOptions, HandedOverPath) {
  const char* argv[] = {"fennary", "-in", "/tmp/a  b.jpg", nullptr};
  const char* single[] = {"fennary", "/home/u/Mail  Archive/a.pst", nullptr};
  EXPECT_EQ(app::HandedOverPath(2, single), "/home/u/Mail  Archive/a.pst");
  const char* quoted[] = {"fennary", "\"/home/u/a.pst", nullptr};
  EXPECT_EQ(app::HandedOverPath(2, quoted), "\"/home/u/a.pst");
  const char* option[] = {"fennary", "-help", nullptr};
  EXPECT_EQ(app::HandedOverPath(2, option), "");
  EXPECT_EQ(app::HandedOverPath(3, argv), "");
  EXPECT_EQ(app::HandedOverPath(1, argv), "");
}

}  // namespace

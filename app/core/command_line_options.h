// The command line as a map from option names to their values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Orders option names by their UTF-16 code units, as the option map requires.
struct Utf16Less {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Splits a command line at blanks (double-quoted stretches stay together, quotes kept);
// an option is a token that starts with "-" and a non-digit, and the tokens after it, up to
// the next option, are its values. Texts are UTF-8.
class CommandLineOptions {
 public:
  // Clears the map, tokenises `text` (the command line after the program name) and
  // rebuilds the map; returns the number of options.
  int Parse(std::string_view text);

  // Clears the map and rebuilds it from argv: the shell has already split and unquoted the
  // arguments, so each element after argv[0] is one token, taken as it is. Returns the
  // number of options.
  int ParseArguments(int argc, const char* const* argv);

  static bool IsOption(std::string_view token);

  bool Has(const std::string& name) const;
  // Throws int 0 when the option or the value is missing.
  std::string GetValue(const std::string& name, int index) const;
  std::string GetValueOr(const std::string& name, int index, std::string_view fallback) const;
  // -1 when the option is absent.
  int GetValueCount(const std::string& name) const;

  int tokenCount() const { return tokenCount_; }
  int optionCount() const { return static_cast<int>(options_.size()); }
  // True when the map came from argv: its values carry no quotes of their own, and blanks
  // at their ends can belong to a name.
  bool valuesVerbatim() const { return valuesVerbatim_; }

  // The tokenising step alone, for callers that need the raw tokens.
  static std::vector<std::string> Tokenize(std::string_view text);

 private:
  void BuildMap(const std::vector<std::string>& tokens);

  std::map<std::string, std::vector<std::string>, Utf16Less> options_;
  std::int32_t tokenCount_ = 0;
  bool valuesVerbatim_ = false;
};

// The path that the shell handed over: a lone argument that is no option, taken verbatim
// (no blank folding, no quotes). Empty when the command line is anything else.
std::string HandedOverPath(int argc, const char* const* argv);

}  // namespace app

// Command-line tokenising and the option map.
#include "app/core/command_line_options.h"

#include "app/core/wide_space.h"
#include "platform/utf.h"

namespace app {

bool Utf16Less::operator()(const std::string& a, const std::string& b) const {
  return platform::Utf8ToUtf16(a) < platform::Utf8ToUtf16(b);
}

std::vector<std::string> CommandLineOptions::Tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  if (text.empty()) return tokens;

  // The first piece runs to the first blank; every later piece starts at its blank.
  std::vector<std::string_view> pieces;
  std::size_t blank = text.find(' ');
  if (blank != 0) pieces.push_back(text.substr(0, blank));
  while (blank != std::string_view::npos) {
    const std::size_t next = text.find(' ', blank + 1);
    pieces.push_back(text.substr(blank, next == std::string_view::npos ? next : next - blank));
    blank = next;
  }

  std::string token;
  bool open = false;
  for (const auto piece : pieces) {
    if (open) {
      token.append(piece);
    } else {
      token.assign(piece);
    }
    token = TrimWideSpace(token);
    if (!open) {
      if (!token.empty() && token.front() == '"') {
        open = true;
      } else {
        tokens.push_back(token);
        continue;
      }
    }
    // A lone quote is complete at once; otherwise a closing quote ends the token.
    if (token.back() == '"') {
      tokens.push_back(token);
      open = false;
    }
  }
  if (open) tokens.push_back(token);
  return tokens;
}

int CommandLineOptions::Parse(std::string_view text) {
  BuildMap(Tokenize(text));
  valuesVerbatim_ = false;
  return optionCount();
}

int CommandLineOptions::ParseArguments(int argc, const char* const* argv) {
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i] != nullptr ? argv[i] : "");
  BuildMap(tokens);
  valuesVerbatim_ = true;
  return optionCount();
}

void CommandLineOptions::BuildMap(const std::vector<std::string>& tokens) {
  options_.clear();
  tokenCount_ = static_cast<std::int32_t>(tokens.size());

  std::string current;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (IsOption(token)) {
      current = token;
      std::string value;
      if (i + 1 < tokens.size() && !IsOption(tokens[i + 1])) value = tokens[++i];
      if (options_.find(current) == options_.end()) {
        auto& values = options_[current];
        if (!value.empty()) values.push_back(value);
      }
      continue;
    }
    auto found = options_.find(current);
    if (found != options_.end()) found->second.push_back(token);
  }
}

bool CommandLineOptions::IsOption(std::string_view token) {
  return token.size() >= 2 && token[0] == '-' && !(token[1] >= '0' && token[1] <= '9');
}

bool CommandLineOptions::Has(const std::string& name) const { return options_.count(name) != 0; }

std::string CommandLineOptions::GetValue(const std::string& name, int index) const {
  const auto found = options_.find(name);
  if (found == options_.end() || static_cast<unsigned>(index) >= found->second.size()) throw 0;
  return found->second[static_cast<unsigned>(index)];
}

std::string CommandLineOptions::GetValueOr(const std::string& name, int index,
                                           std::string_view fallback) const {
  try {
    return GetValue(name, index);
  } catch (...) {
    return std::string(fallback);
  }
}

int CommandLineOptions::GetValueCount(const std::string& name) const {
  const auto found = options_.find(name);
  return found == options_.end() ? -1 : static_cast<int>(found->second.size());
}

std::string HandedOverPath(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr || argv[1][0] == '\0') return {};
  if (CommandLineOptions::IsOption(argv[1])) return {};
  return argv[1];
}

}  // namespace app

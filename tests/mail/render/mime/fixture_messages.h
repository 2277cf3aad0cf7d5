// Test helper: every fixture message (the .eml and .msg files, and the messages of the mbox
// files split by Python's mailbox module), and the records Python's email package reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morrick::testing {

struct FixtureMessage {
  std::string name;  // relative to the fixture folder, "mimekit/simple.mbox.txt.0.eml" for mbox ones
  std::filesystem::path path;
};

// The .eml/.msg files below eml/ in name order, then the split mbox messages (written below
// `scratch`). `error` is set when the split could not run.
std::vector<FixtureMessage> FixtureMessages(const std::filesystem::path& scratch, std::string& error);

struct ReferenceAddress {
  std::string header;  // "from", "to", "cc"
  std::string name;
  std::string address;
};

struct ReferenceAttachment {
  std::string name;
  std::string bytes;
};

struct ReferenceMessage {
  std::string error;  // set when Python could not read it
  std::string subject;
  std::vector<ReferenceAddress> addresses;
  bool hasDate = false;
  long long utcSeconds = 0;
  int offsetMinutes = 0;
  std::vector<std::string> texts;
  std::vector<ReferenceAttachment> attachments;
};

std::vector<ReferenceMessage> ReadWithPython(const std::vector<FixtureMessage>& messages,
                                             const std::filesystem::path& scratch, std::string& error);

}  // namespace morrick::testing

// Pending outputs beside their targets.
#include "mail/render/output_commit.h"

#include <cstdio>

#include "mail/render/attachments/attachment_links.h"
#include "mail/render/file_utils.h"

namespace morrick {

namespace fs = std::filesystem;

// Gives each output a temporary name beside its target, lets the caller fill that file, and
// renames it into place on Commit. Sharing the target's folder keeps the rename within one
// directory. An output destroyed without Commit removes its file.
fs::path PendingOutputPath(const fs::path& target, std::string_view suffix) {
  std::string token = RandomHexToken();
  if (token.empty()) token = "0000000000000000";
  std::string name = "." + target.filename().string() + "." + token.substr(0, 16) + ".part";
  name += suffix;
  return target.parent_path() / name;
}

PendingOutput::PendingOutput(const fs::path& target, std::string_view suffix)
    : target_(target), pending_(PendingOutputPath(target, suffix)) {}

PendingOutput::~PendingOutput() {
  if (!done_) RemoveFile(pending_);
}

// done_ is set first because both outcomes settle the pending file here, leaving the destructor
// nothing to remove.
bool PendingOutput::Commit() {
  done_ = true;
  if (std::rename(pending_.c_str(), target_.c_str()) == 0) return true;
  RemoveFile(pending_);
  return false;
}

bool CopyFileToOutput(const fs::path& from, const fs::path& to) {
  PendingOutput out(to);
  if (!CopyFileOverwrite(from, out.path())) return false;
  return out.Commit();
}

}  // namespace morrick

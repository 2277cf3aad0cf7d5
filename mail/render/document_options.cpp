// The per-thread last error.
#include "mail/render/document_options.h"

namespace morrick {
namespace {

std::string& LastError() {
  thread_local std::string text;
  return text;
}

}  // namespace

const char* GetLastErrorText() { return LastError().c_str(); }

void SetLastErrorText(std::string text) { LastError() = std::move(text); }

}  // namespace morrick

// One g_mime_init per process.
#include "mail/render/mime/gmime_runtime.h"

#include <mutex>

#include <gmime/gmime.h>

namespace morrick {

void EnsureGMimeReady() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace morrick

// The one-time GMime set-up that every user of the library in this folder goes through.
#pragma once

namespace morrick {

// Calls g_mime_init once per process (thread-safe); later calls return at once.
void EnsureGMimeReady();

}  // namespace morrick

// Builds the RFC 822/MIME text of one archived message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harrowin {

struct PstEmlSource;

// Domain of Message-IDs the builder makes up; the same for every caller.
inline constexpr std::string_view kMessageIdDomain = "export.fennary.invalid";

struct MimeBuildOptions {
  bool addMozillaStatus = false;  // X-Mozilla-Status lines first (mbox output)
  bool skipAttachments = false;   // leave out all but inline attachments
  std::string domain = std::string(kMessageIdDomain);
};

struct MimeBuildStats {
  bool storedHeaders = false;  // the source had stored transport headers
  bool synthesisedId = false;  // the Message-ID was made up
  std::uint32_t attachments = 0;
  std::uint64_t bytes = 0;  // a streamed message can pass 4 GiB
};

// Replaces `out` with the message text (CR LF line ends). Every input gives a message, so
// it always returns true with `error` empty; only memory exhaustion throws.
[[nodiscard]] bool BuildMimeMessage(const PstEmlSource& source, const MimeBuildOptions& options, std::string& out,
                                    MimeBuildStats& stats, std::string& error);

// Receives a message's text in pieces, in order; false stops the build.
class MimeSink {
 public:
  virtual ~MimeSink() = default;
  [[nodiscard]] virtual bool Write(std::string_view bytes) = 0;
};

// The same text as BuildMimeMessage, handed to `sink` in pieces as it is made: attachments
// marked `streamed` are read through `source.pieces` while they are encoded, so the message is
// never whole in memory. False only when the sink stopped (`error` then says so; the sink
// knows why); only memory exhaustion throws.
[[nodiscard]] bool StreamMimeMessage(const PstEmlSource& source, const MimeBuildOptions& options, MimeSink& sink,
                                     MimeBuildStats& stats, std::string& error);

// The delivery time, else the submit time, else the creation time (possibly 0).
std::uint64_t MessageTimestamp(const PstEmlSource& source);

}  // namespace harrowin

// One parsed MIME message (GMime 3 underneath), with what the document conversions read of it.
//
// Parse() runs a strict gate over the header blocks of the message and of every MIME part
// before GMime sees the text, so that malformed mail is refused (and repaired by the caller,
// see eml_loading.h) instead of being read into something else. Every error is a
// std::runtime_error whose what() is the English sentence shown to the user.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morrick {

// A mailbox as written: the display name is left encoded (RFC 2047 words, quotes removed);
// FormatMailAddress decodes it.
struct EmlMailbox {
  std::string name;
  std::string address;
};

struct EmlAddressGroup {
  std::string name;
  std::vector<EmlMailbox> members;
};

struct EmlAddressList {
  std::vector<EmlMailbox> mailboxes;  // the list's plain mailboxes, in order
  std::vector<EmlAddressGroup> groups;
};

// The message date: a UTC instant and the offset of the zone it was written in.
struct EmlDate {
  std::int64_t utcSeconds = 0;  // seconds since 1970-01-01 00:00:00 UTC
  std::int32_t offsetMinutes = 0;  // local time minus UTC
};

enum class EmlMediaKind { kNone, kText, kImage, kAudio, kVideo, kApplication, kMultipart, kMessage };
enum class EmlDisposition { kNone, kInline, kAttachment };  // other values read as attachment

// One node of the part tree. message/rfc822 parts are leaves.
struct EmlPart {
  EmlMediaKind kind = EmlMediaKind::kNone;
  std::string subtype;      // lower case
  EmlDisposition disposition = EmlDisposition::kNone;
  std::string contentId;    // without angle brackets
  std::string fileName;     // UTF-8 (Content-Disposition filename, else Content-Type name)
  std::string charset;      // as declared, may be empty
  std::vector<EmlPart> children;
  std::size_t handle = 0;   // for WritePartContent
};

class EmlMessage {
 public:
  EmlMessage();
  ~EmlMessage();
  EmlMessage(EmlMessage&&) noexcept;
  EmlMessage& operator=(EmlMessage&&) noexcept;
  EmlMessage(const EmlMessage&) = delete;
  EmlMessage& operator=(const EmlMessage&) = delete;

  // Gate, then GMime. Throws std::runtime_error with the first fault's text; a message without
  // any From mailbox gives "No author address.". On a throw the object is as after Reset().
  void Parse(std::string_view text);
  // Back to a freshly constructed message.
  void Reset();
  bool IsParsed() const;

  EmlAddressList From() const;
  EmlAddressList To() const;
  EmlAddressList Cc() const;
  // The Subject value unfolded, encoded words left as they are (GetDecodedSubject decodes).
  std::string Subject() const;
  std::optional<EmlDate> Date() const;
  void SetDate(std::optional<EmlDate> date);

  // The part tree; the root is the message's own body part.
  const EmlPart& Root() const;
  // The decoded content of a leaf (transfer encoding undone, charset untouched; a
  // message/rfc822 part gives the embedded message), streamed in 64 KiB pieces.
  void WritePartContent(const EmlPart& part, std::ostream& out) const;

  // Attachments: the direct children of a multipart root whose disposition is attachment.
  std::size_t AttachmentCount() const;
  // Writes attachment n (from 1) decoded into `out` and returns its file name;
  // "Bad attachment index." for n outside 1..AttachmentCount().
  std::string WriteAttachment(std::size_t n, std::ostream& out) const;

 private:
  struct Members;
  std::unique_ptr<Members> m_;
};

}  // namespace morrick

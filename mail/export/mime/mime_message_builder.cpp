// The MIME message builder: stored headers, synthesised headers and the rebuilt body tree.
#include "mail/export/mime/mime_message_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "mail/export/mime/base64_filter.h"
#include "mail/reader/attachment_pieces.h"
#include "mail/export/mime/mail_address.h"
#include "mail/export/mime/mime_encoding.h"
#include "mail/export/mime/stored_headers.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pst_eml_source.h"
#include "platform/ascii_text.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// One entity under construction. A multipart keeps its children and is written out only
// once, into the final text; a base64 body stays raw until then, so an attachment is held
// once as the source's bytes and once in the finished text.
struct MimePart {
  std::string contentType;
  std::string transferEncoding;
  std::string disposition;
  std::string contentId;
  std::string body;              // the written body, unless base64 is set
  bool base64 = false;           // the body is the base64 form of raw bytes:
  std::string ownedRaw;          //   bytes of the part's own (a converted text),
  std::string_view borrowedRaw;  //   or bytes of the source (an attachment),
  const ZelqAttachment* streamed = nullptr;  // or bytes still in the archive
  std::string boundary;
  std::vector<MimePart> children;

  std::string_view Raw() const { return ownedRaw.empty() ? borrowedRaw : std::string_view(ownedRaw); }
};

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format.\r\n";

// The text being written: it gathers in `text`, and with a sink it is handed on whenever it
// has grown past a piece, so only the last piece is held.
class TextOut {
 public:
  static constexpr std::size_t kPieceBytes = 256u << 10;

  TextOut(std::string& text, MimeSink* sink) : text_(text), sink_(sink) {}

  std::string& buffer() { return text_; }
  void Append(std::string_view bytes) {
    text_.append(bytes);
    Appended();
  }
  // After bytes went into buffer() directly.
  void Appended() {
    if (sink_ != nullptr && text_.size() >= kPieceBytes) Spill();
  }
  bool EndsWithCrlf() const {
    if (text_.size() >= 2) return text_.ends_with("\r\n");
    return (tail_ + text_).ends_with("\r\n");
  }
  // Hands on the rest; false when the sink stopped at some point.
  bool Finish() {
    if (sink_ != nullptr) Spill();
    return ok_;
  }
  bool ok() const { return ok_; }
  std::uint64_t size() const { return spilled_ + text_.size(); }

 private:
  void Spill() {
    if (text_.empty()) return;
    if (ok_) ok_ = sink_->Write(text_);
    if (text_.size() >= 2) {
      tail_.assign(text_, text_.size() - 2, 2);
    } else {
      tail_ += text_;
      if (tail_.size() > 2) tail_.erase(0, tail_.size() - 2);
    }
    spilled_ += text_.size();
    text_.clear();
  }

  std::string& text_;
  MimeSink* sink_;
  std::string tail_;  // the last bytes handed on
  std::uint64_t spilled_ = 0;
  bool ok_ = true;
};

// A streamed attachment's bytes, in pieces; without a reader (no open message) they are zeros,
// as for data that cannot be read.
bool ReadStreamed(const ZelqAttachment& attachment, AttachmentPieces* pieces, const AttachmentPieceSink& sink) {
  if (pieces != nullptr) return pieces->Read(attachment, sink);
  const std::string zeros(static_cast<std::size_t>(std::min<std::uint64_t>(attachment.size, 1u << 20)), '\0');
  for (std::uint64_t done = 0; done < attachment.size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(attachment.size - done, zeros.size()));
    if (!sink(std::string_view(zeros.data(), n))) return false;
    done += n;
  }
  return true;
}

// Whether the needle occurs anywhere in the written form of the part (headers and body).
// Base64 text holds no "-" or "_", so a boundary candidate never occurs in one.
bool PartContains(const MimePart& part, std::string_view needle) {
  for (const std::string* field : {&part.contentType, &part.transferEncoding, &part.disposition,
                                   &part.contentId, &part.body, &part.boundary}) {
    if (field->find(needle) != std::string::npos) return true;
  }
  for (const MimePart& child : part.children) {
    if (PartContains(child, needle)) return true;
  }
  return false;
}

std::string MakeBoundary(std::uint64_t hash, int level, const std::vector<MimePart>& children) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string seed = std::to_string(level) + ":" + std::to_string(attempt);
    const std::string candidate = "----=_FNRY_" + Hex64(Fnv1a64(seed, hash));
    bool clash = false;
    for (const MimePart& child : children) {
      // Children's own boundaries are in their Content-Type, so nesting is covered too.
      if (PartContains(child, candidate)) {
        clash = true;
        break;
      }
    }
    if (!clash) return candidate;
  }
  return "----=_FNRY_" + Hex64(Fnv1a64("fallback", hash)) + "_x";
}

MimePart BuildMultipart(std::string_view subtype, std::vector<MimePart> children, std::uint64_t hash, int level,
                        std::string_view type) {
  MimePart part;
  part.boundary = MakeBoundary(hash, level, children);
  part.contentType = "multipart/" + std::string(subtype) + "; boundary=\"" + part.boundary + "\"";
  if (!type.empty()) part.contentType += "; type=\"" + std::string(type) + "\"";
  part.children = std::move(children);
  return part;
}

// Longest line (bytes other than CR between line feeds) and whether every byte is in 9-13 or 32-127.
struct TextShape {
  std::size_t longestLine = 0;
  bool sevenBitClean = true;
  bool hasNul = false;
  bool hasHighBytes = false;
};

// Per byte: 1 = outside 9-13 and 32-127, 2 = NUL, 4 = 0x80 or above.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    unsigned char bits = 0;
    if (!((c >= 9 && c <= 13) || (c >= 32 && c <= 127))) bits |= 1;
    if (c == 0) bits |= 2;
    if (c >= 0x80) bits |= 4;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

TextShape MeasureText(std::string_view text) {
  TextShape shape;
  unsigned char seen = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
    std::size_t line = 0;
    const char* q = p;
    // Eight bytes at a time while all of them are printable ASCII (no CR, no class bits).
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (lineEnd - q >= 8) {
      std::uint64_t word;
      std::memcpy(&word, q, sizeof word);
      if (((word | ((word - 0x20 * kOnes) & ~word)) & kHigh) != 0) break;
      q += 8;
      line += 8;
    }
    for (; q < lineEnd; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      seen |= kByteClass[c];
      line += c != '\r';
    }
    shape.longestLine = std::max(shape.longestLine, line);
    p = found != nullptr ? lineEnd + 1 : end;
  }
  shape.sevenBitClean = (seen & 1) == 0;
  shape.hasNul = (seen & 2) != 0;
  shape.hasHighBytes = (seen & 4) != 0;
  return shape;
}

MimePart BuildTextPart(std::string_view text, std::string_view mediaType) {
  MimePart part;
  // Reader text is UTF-8 already: only other bytes take the detour through a converted copy.
  std::string t =
      platform::IsValidUtf8(text) ? NormalizeLineEndings(text) : NormalizeLineEndings(TextAsUtf8(text));
  part.contentType = std::string(mediaType) + "; charset=utf-8";
  const TextShape shape = MeasureText(t);
  if (shape.sevenBitClean && shape.longestLine <= 990) {
    part.transferEncoding = "7bit";
    if (!t.empty() && !t.ends_with("\r\n")) t += "\r\n";
    part.body = std::move(t);
  } else {
    part.transferEncoding = "base64";
    part.base64 = true;
    part.ownedRaw = std::move(t);
  }
  return part;
}

// RFC 2045 token characters, so a stored MIME tag cannot smuggle parameters or bad syntax.
bool IsMimeToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsUsableMediaType(std::string_view type) {
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos) return false;
  return IsMimeToken(type.substr(0, slash)) && IsMimeToken(type.substr(slash + 1));
}

MimePart BuildAttachmentPart(const ZelqAttachment& attachment, std::size_t k, AttachmentPieces* pieces) {
  MimePart part;
  std::string name = attachment.name;
  if (TrimmedView(name).empty()) name = "attachment" + std::to_string(k + 1) + ".bin";
  std::string type = TrimWhitespace(attachment.mimeType);
  if (!IsUsableMediaType(type)) type = MimeTypeForFileName(name);
  const std::string lowerType = platform::AsciiLower(type);
  // A message's encoding depends on all of its bytes: a streamed one is read whole to choose it.
  std::string loaded;
  bool streamed = attachment.streamed != 0;
  if (streamed && lowerType == "message/rfc822" && attachment.size > 0 && attachment.size < kWholeAttachmentLimit) {
    try {
      loaded.reserve(static_cast<std::size_t>(attachment.size));
      streamed = !ReadStreamed(attachment, pieces, [&loaded](std::string_view piece) {
        loaded.append(piece);
        return true;
      });
    } catch (const std::bad_alloc&) {
      loaded = std::string();
    }
    if (loaded.size() != attachment.size) {
      loaded = std::string();
      streamed = true;
    }
  }
  const std::string_view data = streamed ? std::string_view() : loaded.empty() ? std::string_view(attachment.data) : std::string_view(loaded);
  bool encoded = false;
  if (lowerType == "message/rfc822" && !data.empty()) {
    std::string d = NormalizeLineEndings(data);
    const TextShape shape = MeasureText(d);
    if (!shape.hasNul && shape.longestLine <= kMaxLineLength) {
      part.transferEncoding = shape.hasHighBytes ? "8bit" : "7bit";
      if (!d.ends_with("\r\n")) d += "\r\n";
      part.body = std::move(d);
      encoded = true;
    }
  }
  if (!encoded) {
    // Composite types may not be base64-encoded, so such content travels as opaque bytes.
    if (lowerType.starts_with("message/") || lowerType.starts_with("multipart/")) type = "application/octet-stream";
    part.transferEncoding = "base64";
    part.base64 = true;
    if (streamed) {
      part.streamed = &attachment;
    } else if (!loaded.empty()) {
      part.ownedRaw = std::move(loaded);
    } else {
      part.borrowedRaw = attachment.data;
    }
  }
  part.contentType = type + "; " + FormatMimeParameter("name", name);
  part.disposition = (attachment.isInline ? "inline; " : "attachment; ") + FormatMimeParameter("filename", name);
  return part;
}

std::string MediaTypeOf(const MimePart& part) {
  const std::size_t semicolon = part.contentType.find(';');
  return TrimWhitespace(std::string_view(part.contentType).substr(0, semicolon));
}

void SerializePart(const MimePart& part, TextOut& out, AttachmentPieces* pieces) {
  std::string& headers = out.buffer();
  const auto header = [&headers](std::string_view name, std::string_view value) {
    AppendFoldedHeaderLine(headers, name, value);
    headers += "\r\n";
  };
  header("Content-Type", part.contentType);
  if (!part.transferEncoding.empty()) header("Content-Transfer-Encoding", part.transferEncoding);
  if (!part.disposition.empty()) header("Content-Disposition", part.disposition);
  if (!part.contentId.empty()) header("Content-ID", "<" + part.contentId + ">");
  out.Append("\r\n");
  if (part.base64) {
    Base64Filter filter(true);
    if (part.streamed != nullptr) {
      (void)ReadStreamed(*part.streamed, pieces, [&](std::string_view piece) {
        filter.Filter(piece, out.buffer());
        out.Appended();
        return out.ok();
      });
    } else {
      filter.Filter(part.Raw(), out.buffer());
    }
    filter.Complete(out.buffer());
    out.Appended();
    return;
  }
  if (part.boundary.empty()) {
    out.Append(part.body);
    return;
  }
  out.Append(kPreamble);
  for (const MimePart& child : part.children) {
    out.Append("--");
    out.Append(part.boundary);
    out.Append("\r\n");
    SerializePart(child, out, pieces);
    if (!out.EndsWithCrlf()) out.Append("\r\n");
  }
  out.Append("--");
  out.Append(part.boundary);
  out.Append("--\r\n");
}

// Size of the written form, to reserve the output once.
std::size_t EstimateSize(const MimePart& part) {
  std::size_t size = part.contentType.size() + part.disposition.size() + part.body.size() + 256;
  if (part.base64 && part.streamed == nullptr) size += Base64Filter::EncodedSize(part.Raw().size(), true);
  for (const MimePart& child : part.children) size += EstimateSize(child) + part.boundary.size() + 8;
  return size;
}

std::uint64_t MessageHash(const PstEmlSource& source) {
  const std::uint64_t h0 = Fnv1a64(source.subject, kFnvMessageSeed);
  // "row/index/delivery/submit" in decimal, made on the stack.
  char identity[96];
  const int n = std::snprintf(identity, sizeof identity, "%d/%d/%llu/%llu", static_cast<int>(source.folderRow),
                              static_cast<int>(source.indexInSource),
                              static_cast<unsigned long long>(source.deliveryTime),
                              static_cast<unsigned long long>(source.submitTime));
  return Fnv1a64(std::string_view(identity, static_cast<std::size_t>(n)), h0);
}

struct Recipients {
  std::vector<MailAddress> to, cc, bcc;
};

Recipients CollectRecipients(const PstEmlSource& source) {
  Recipients r;
  for (const PstRecipient& row : source.recipients) {
    MailAddress a = MakeMailAddress(row.displayName, row.addressType, row.emailAddress, row.smtpAddress);
    if (a.displayName.empty() && a.address.empty()) continue;
    (row.type == 3 ? r.bcc : row.type == 2 ? r.cc : r.to).push_back(std::move(a));
  }
  if (r.to.empty() && r.cc.empty() && r.bcc.empty()) {
    r.to = SplitDisplayNameList(source.displayTo);
    r.cc = SplitDisplayNameList(source.displayCc);
    r.bcc = SplitDisplayNameList(source.displayBcc);
  }
  return r;
}

MailAddress SenderOf(const PstEmlSource& s) {
  if (!s.senderAddress.empty() || !s.senderSmtpAddress.empty()) {
    return MakeMailAddress(s.senderName, s.senderAddressType, s.senderAddress, s.senderSmtpAddress);
  }
  return MakeMailAddress(s.sentRepresentingName, s.sentRepresentingAddressType, s.sentRepresentingAddress,
                         s.sentRepresentingSmtpAddress);
}

std::string MessageIdValue(const PstEmlSource& source, const MimeBuildOptions& options, std::uint64_t hash,
                           MimeBuildStats& stats) {
  const std::string_view id = TrimmedView(source.internetMessageId);
  if (!id.empty()) return id[0] == '<' ? std::string(id) : "<" + std::string(id) + ">";
  stats.synthesisedId = true;
  return "<fnry-" + Hex64(hash) + "@" + options.domain + ">";
}

}  // namespace

std::uint64_t MessageTimestamp(const PstEmlSource& source) {
  if (source.deliveryTime != 0) return source.deliveryTime;
  if (source.submitTime != 0) return source.submitTime;
  return source.creationTime;
}

namespace {

// Both routes: the text gathers in `block`, which ends as the whole message without a sink and
// holds only the piece being made with one.
bool WriteMimeMessage(const PstEmlSource& source, const MimeBuildOptions& options, std::string& block, MimeSink* sink,
                      MimeBuildStats& stats, std::string& error) {
  block.clear();
  error.clear();
  stats = MimeBuildStats{};
  const std::uint64_t hash = MessageHash(source);
  const Recipients recipients = CollectRecipients(source);
  const MailAddress from = SenderOf(source);
  const std::uint64_t date = MessageTimestamp(source);

  const bool hasHtml = !source.htmlBody.empty();
  MimePart root;
  if (!source.plainBody.empty() || !hasHtml) root = BuildTextPart(source.plainBody, "text/plain");
  if (hasHtml) {
    MimePart html = BuildTextPart(source.htmlBody, "text/html");
    if (!source.plainBody.empty()) {
      std::vector<MimePart> both;
      both.push_back(std::move(root));
      both.push_back(std::move(html));
      root = BuildMultipart("alternative", std::move(both), hash, 1, {});
    } else {
      root = std::move(html);
    }
  }

  std::vector<MimePart> related;
  std::vector<MimePart> mixed;
  std::size_t k = 0;
  for (const ZelqAttachment& attachment : source.attachments) {
    std::string cid = TrimWhitespace(attachment.contentId);
    const bool isInline = attachment.isInline && hasHtml && !cid.empty();
    if (options.skipAttachments && !isInline) continue;
    if (attachment.tooLarge) continue;  // its data was never read
    MimePart part = BuildAttachmentPart(attachment, k++, source.pieces);
    ++stats.attachments;
    if (isInline) {
      if (cid.size() >= 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
      part.contentId = std::move(cid);
      related.push_back(std::move(part));
    } else {
      mixed.push_back(std::move(part));
    }
  }
  if (!related.empty()) {
    const std::string type = MediaTypeOf(root);
    related.insert(related.begin(), std::move(root));
    root = BuildMultipart("related", std::move(related), hash, 2, type);
  }
  if (!mixed.empty()) {
    mixed.insert(mixed.begin(), std::move(root));
    root = BuildMultipart("mixed", std::move(mixed), hash, 3, {});
  }

  // With a sink a piece never grows much past kPieceBytes, and a small message needs far less.
  const std::size_t estimate = EstimateSize(root) + source.headers.size() + 1024;
  block.reserve(sink != nullptr ? std::min<std::size_t>(estimate, TextOut::kPieceBytes + (1u << 16)) : estimate);
  if (options.addMozillaStatus) {
    char status[64];
    std::snprintf(status, sizeof status, "X-Mozilla-Status: %04X\r\n",
                  (source.hasMessageFlags && (source.messageFlags & 1)) ? 1u : 0u);
    block += status;
    block += "X-Mozilla-Status2: 00000000\r\n";
  }
  std::set<std::string> seen;
  if (!source.headers.empty()) {
    stats.storedHeaders = true;
    MergeStoredHeaders(source.headers, source.subject, block, seen);
  }
  auto synthesise = [&](std::string_view name, std::string_view key, bool condition, auto value) {
    if (condition && seen.count(std::string(key)) == 0) {
      AppendFoldedHeaderLine(block, name, value());
      block += "\r\n";
    }
  };
  synthesise("Date", "date", date != 0, [&] { return FormatMailDate(date); });
  synthesise("From", "from", !from.displayName.empty() || !from.address.empty(), [&] { return FormatMailAddress(from); });
  synthesise("To", "to", !recipients.to.empty(), [&] { return FormatMailAddressList(recipients.to); });
  synthesise("Cc", "cc", !recipients.cc.empty(), [&] { return FormatMailAddressList(recipients.cc); });
  synthesise("Bcc", "bcc", !recipients.bcc.empty(), [&] { return FormatMailAddressList(recipients.bcc); });
  synthesise("Subject", "subject", !source.subject.empty(), [&] { return EncodeHeaderText(source.subject); });
  synthesise("Message-ID", "message-id", true, [&] { return MessageIdValue(source, options, hash, stats); });
  synthesise("In-Reply-To", "in-reply-to", !source.inReplyTo.empty(), [&] { return TrimWhitespace(source.inReplyTo); });
  synthesise("References", "references", !source.references.empty(), [&] { return TrimWhitespace(source.references); });
  synthesise("Thread-Topic", "thread-topic", !source.conversationTopic.empty(),
             [&] { return EncodeHeaderText(source.conversationTopic); });
  block += "MIME-Version: 1.0\r\n";
  // The root is a text or multipart part: its disposition and content id are never set.
  TextOut out(block, sink);
  SerializePart(root, out, source.pieces);
  const bool written = out.Finish();
  stats.bytes = static_cast<std::uint64_t>(out.size());

  char detail[160];
  std::snprintf(detail, sizeof detail, "f=%d m=%d path=%c rcpt=%zu att=%zu bytes=%llu synthid=%d",
                static_cast<int>(source.folderRow), static_cast<int>(source.indexInSource),
                stats.storedHeaders ? 'A' : 'B', source.recipients.size(), static_cast<std::size_t>(stats.attachments),
                static_cast<unsigned long long>(stats.bytes), stats.synthesisedId ? 1 : 0);
  ArchiveLog("eml_build", detail);
  if (!written) error = "the message could not be written";
  return written;
}

}  // namespace

bool BuildMimeMessage(const PstEmlSource& source, const MimeBuildOptions& options, std::string& out,
                      MimeBuildStats& stats, std::string& error) {
  return WriteMimeMessage(source, options, out, nullptr, stats, error);
}

bool StreamMimeMessage(const PstEmlSource& source, const MimeBuildOptions& options, MimeSink& sink,
                       MimeBuildStats& stats, std::string& error) {
  std::string piece;
  return WriteMimeMessage(source, options, piece, &sink, stats, error);
}

}  // namespace harrowin

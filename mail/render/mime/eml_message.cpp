// The GMime 3 message behind EmlMessage.
#include "mail/render/mime/eml_message.h"

#include <ostream>
#include <stdexcept>

#include <gmime/gmime.h>

#include "mail/render/mime/address_parser.h"
#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/eml_gate.h"
#include "mail/render/mime/gmime_runtime.h"
#include "mail/render/mime/header_parameter.h"

namespace morrick {
namespace {

// Keeps one parsed mail as a GMime message, a tree of EmlPart descriptions and an array of GMime
// objects that the parts refer to by index. Parse runs the strict gate first, takes addresses and
// subject from its fields, then has GMime build the message and Build describe its body.
// WritePartContent goes the other way, from a part's handle to its object and decoded bytes. A
// part therefore belongs to the message that made it and is valid only until the next Parse or
// Reset.
constexpr std::size_t kReadPiece = 64 * 1024;

EmlMediaKind KindOf(const char* type) {
  // A missing type is read as an empty one and ends as kNone.
  const std::string t = LowerCase(type != nullptr ? type : "");
  if (t == "text") return EmlMediaKind::kText;
  if (t == "image") return EmlMediaKind::kImage;
  if (t == "audio") return EmlMediaKind::kAudio;
  if (t == "video") return EmlMediaKind::kVideo;
  if (t == "application") return EmlMediaKind::kApplication;
  if (t == "multipart") return EmlMediaKind::kMultipart;
  if (t == "message") return EmlMediaKind::kMessage;
  return EmlMediaKind::kNone;
}

// A header's raw value without the line breaks of its folds, trimmed.
std::string RawHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  GMimeHeader* header = list != nullptr ? g_mime_header_list_get_header(list, name) : nullptr;
  const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
  if (raw == nullptr) return {};
  std::string value;
  for (const char* p = raw; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n') value.push_back(*p);
  }
  return TrimSpace(std::move(value));
}

void CopyStream(GMimeStream* stream, std::ostream& out) {
  std::string buffer(kReadPiece, '\0');
  for (;;) {
    const gssize n = g_mime_stream_read(stream, buffer.data(), buffer.size());
    // Zero is the end of the stream and a negative count a read error; both end the copy, and what
    // was written stays written.
    if (n <= 0) break;
    out.write(buffer.data(), n);
  }
}

}  // namespace

struct EmlMessage::Members {
  GMimeMessage* message = nullptr;
  std::vector<GMimeObject*> objects;  // by EmlPart::handle, each with a reference of ours
  EmlPart root;
  EmlAddressList from;
  EmlAddressList to;
  EmlAddressList cc;
  std::string subject;
  std::optional<EmlDate> date;
  bool parsed = false;

  // Gives back the references taken in Build and the one that came with the parsed message. It
  // also cleans up when Parse throws halfway, because the half-built Members is held by a
  // unique_ptr.
  ~Members() {
    for (GMimeObject* o : objects) g_object_unref(o);
    if (message != nullptr) g_object_unref(message);
  }

  // Describes object in part and then its children, depth first. For a multipart holding a nested
  // multipart with two texts, followed by an image, the handles are 0 for the root, 1 for the
  // nested one, 2 and 3 for the texts and 4 for the image.
  void Build(GMimeObject* object, EmlPart& part) {
    // Taken before the push, so the handle equals the index the object is about to get.
    part.handle = objects.size();
    objects.push_back(GMIME_OBJECT(g_object_ref(object)));
    GMimeContentType* type = g_mime_object_get_content_type(object);
    part.kind = KindOf(type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr);
    part.subtype = LowerCase(type != nullptr && g_mime_content_type_get_media_subtype(type) != nullptr
                                 ? g_mime_content_type_get_media_subtype(type)
                                 : "");
    const char* disposition = g_mime_object_get_disposition(object);
    if (disposition == nullptr || *disposition == '\0') {
      part.disposition = EmlDisposition::kNone;
    } else {
      // Any value other than "inline" counts as an attachment, unknown ones included.
      part.disposition = EqualsNoCase(disposition, "inline") ? EmlDisposition::kInline : EmlDisposition::kAttachment;
    }
    const char* id = g_mime_object_get_content_id(object);
    part.contentId = id != nullptr ? id : "";
    const std::string contentType = RawHeader(object, "Content-Type");
    part.fileName = GetHeaderParameter(RawHeader(object, "Content-Disposition"), "filename");
    // The name in Content-Type serves only when Content-Disposition gives no file name.
    if (part.fileName.empty()) part.fileName = GetHeaderParameter(contentType, "name");
    part.charset = GetHeaderParameter(contentType, "charset");
    // An embedded message is not a multipart, so it stays a leaf here and its inner parts get no
    // handles.
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) {
        part.children.emplace_back();
        // The reference to back() stays valid during the call, because the recursion adds only to
        // the child's own children, not to this vector.
        Build(g_mime_multipart_get_part(multipart, i), part.children.back());
      }
    }
  }
};

EmlMessage::EmlMessage() : m_(std::make_unique<Members>()) {}
// Destroying or moving the unique_ptr needs the complete Members type, so these are defined here,
// below the struct.
EmlMessage::~EmlMessage() = default;
// The source is left with a null m_. IsParsed allows for that, but the getters do not, so the
// source needs a Reset or Parse before they are called.
EmlMessage::EmlMessage(EmlMessage&&) noexcept = default;
EmlMessage& EmlMessage::operator=(EmlMessage&&) noexcept = default;

void EmlMessage::Reset() { m_ = std::make_unique<Members>(); }

bool EmlMessage::IsParsed() const { return m_ && m_->parsed; }

void EmlMessage::Parse(std::string_view text) {
  // Clears the old mail before anything can throw, so a failed Parse leaves an empty message and
  // not the previous one.
  Reset();
  const std::vector<GateField> fields = CheckEmlText(text);
  EnsureGMimeReady();
  auto fresh = std::make_unique<Members>();
  auto addresses = [&fields](const char* name) {
    EmlAddressList list;
    std::string at;
    // The result can be ignored: the gate has already parsed this same value without a fault. A
    // missing field gives an empty list.
    if (const GateField* f = FindGateField(fields, name)) (void)ParseAddressList(f->value, list, at);
    return list;
  };
  fresh->from = addresses("from");
  fresh->to = addresses("to");
  fresh->cc = addresses("cc");
  if (const GateField* f = FindGateField(fields, "subject")) fresh->subject = f->value;

  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so ours can go at once.
  g_object_unref(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  fresh->message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (fresh->message == nullptr) throw std::runtime_error("Parsing failure of message.");

  // A group counts as an author only when it has members: "From: team:;" passes the address syntax
  // but is refused here.
  bool anyAuthor = !fresh->from.mailboxes.empty();
  for (const EmlAddressGroup& g : fresh->from.groups) anyAuthor = anyAuthor || !g.members.empty();
  if (!anyAuthor) throw std::runtime_error("No author address.");

  // This date is only lent by the message, so it is not released, unlike the one in the gate's
  // date check.
  if (GDateTime* date = g_mime_message_get_date(fresh->message)) {
    // GLib gives the offset in microseconds; +02:00 is 7200000000, which becomes 120 minutes, and
    // a zone west of UTC gives a negative number.
    fresh->date = EmlDate{g_date_time_to_unix(date),
                          static_cast<std::int32_t>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE)};
  }
  GMimeObject* body = g_mime_message_get_mime_part(fresh->message);
  if (body != nullptr) fresh->Build(body, fresh->root);
  fresh->parsed = true;
  // The new contents are put in place only now, after every step that can throw.
  m_ = std::move(fresh);
}

EmlAddressList EmlMessage::From() const { return m_->from; }
EmlAddressList EmlMessage::To() const { return m_->to; }
EmlAddressList EmlMessage::Cc() const { return m_->cc; }
std::string EmlMessage::Subject() const { return m_->subject; }
std::optional<EmlDate> EmlMessage::Date() const { return m_->date; }
void EmlMessage::SetDate(std::optional<EmlDate> date) { m_->date = date; }
const EmlPart& EmlMessage::Root() const { return m_->root; }

void EmlMessage::WritePartContent(const EmlPart& part, std::ostream& out) const {
  // A message that was never parsed, or that has no body, holds no objects, so every handle is
  // refused.
  if (part.handle >= m_->objects.size() || (part.handle == 0 && !m_->parsed)) throw std::runtime_error("Bad part.");
  GMimeObject* object = m_->objects[part.handle];
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (embedded == nullptr) return;
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(embedded), nullptr, mem);
    // Writing leaves the position at the end; without the rewind the copy below would find
    // nothing.
    g_mime_stream_reset(mem);
    CopyStream(mem, out);
    g_object_unref(mem);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return;
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (source == nullptr) return;
  // An earlier read may have left the content stream at its end, so it is rewound to let the same
  // part be written more than once.
  g_mime_stream_reset(source);
  GMimeStream* filtered = g_mime_stream_filter_new(source);
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  // Only these encodings change the bytes; other content is copied as it is. The charset of a text
  // part is not converted here.
  if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
    // The filter stream keeps its own reference to the decoder.
    g_object_unref(decoder);
  }
  CopyStream(filtered, out);
  g_object_unref(filtered);
}

// Counts direct children of a multipart root only; attachments deeper in the tree are left out.
// WriteAttachment walks the same children, so its numbers run from 1 to this count.
std::size_t EmlMessage::AttachmentCount() const {
  std::size_t count = 0;
  if (m_->root.kind != EmlMediaKind::kMultipart) return 0;
  for (const EmlPart& child : m_->root.children) {
    if (child.disposition == EmlDisposition::kAttachment) ++count;
  }
  return count;
}

std::string EmlMessage::WriteAttachment(std::size_t n, std::ostream& out) const {
  if (n >= 1 && m_->root.kind == EmlMediaKind::kMultipart) {
    std::size_t seen = 0;
    for (const EmlPart& child : m_->root.children) {
      // seen grows only for attachments, because the left test skips the rest. With an inline
      // part, A and B as children and n = 2, A raises seen to 1 and B to 2, so B is written.
      if (child.disposition != EmlDisposition::kAttachment || ++seen != n) continue;
      WritePartContent(child, out);
      return child.fileName;
    }
  }
  throw std::runtime_error("Bad attachment index.");
}

}  // namespace morrick

// libFuzzer target over the mail reading code: any bytes go through the strict gate and GMime,
// the repair and strip retries, the raw walks, the attachment list, the tolerant reader and the
// stream decoders without a crash, a leak or an inconsistent answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mail/render/attachments/attachment_list.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/header_repair.h"
#include "mail/render/mime/header_text_rules.h"
#include "mail/render/mime/mime_walk.h"
#include "mail/render/mime/stream_decoders.h"
#include "mail/render/mime/tolerant_message.h"
#include "mail/render/mime/transfer_decoding.h"

namespace {

void Fail(const char* why) {
  std::fprintf(stderr, "mail reading check failed: %s\n", why);
  std::abort();
}

void WalkContent(const morrick::EmlMessage& message, const morrick::EmlPart& part) {
  morrick::CountingBuf counter;
  std::ostream out(&counter);
  if (part.children.empty()) message.WritePartContent(part, out);
  for (const morrick::EmlPart& child : part.children) WalkContent(message, child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  morrick::EmlMessage message;
  std::string error;
  std::string parsed;
  morrick::EmlRoute route = morrick::EmlRoute::kNone;
  if (morrick::LoadEmlText(raw, message, error, &parsed, &route)) {
    if (!message.IsParsed()) Fail("loaded but not parsed");
    std::string text;
    (void)morrick::GetEmlSenderText(message, text);
    (void)morrick::GetEmlSubjectText(message, text);
    (void)morrick::FormatMessageDate(message);
    WalkContent(message, message.Root());
    std::vector<morrick::AttachmentDescriptor> list;
    morrick::ListAttachments(message, &parsed, "cid:x@y", list, false);
    morrick::ListAttachments(message, &parsed, "", list, true);
  } else if (message.IsParsed()) {
    Fail("refused but parsed");
  }
  // (A second rewrite is stable on real mail, see the fixture tests; on arbitrary bytes a
  // boundary value that itself holds "boundary=" is not, and need not be.)
  for (const bool strip : {false, true}) (void)morrick::RebuildEmlHeaders(morrick::RebuildEmlHeaders(raw, strip), strip);
  std::vector<morrick::RawLeafPart> leaves;
  morrick::WalkRawMimeParts(raw, leaves);
  for (const morrick::RawLeafPart& leaf : leaves) {
    if (leaf.bodyOffset > raw.size() || leaf.bodyLength > raw.size() - leaf.bodyOffset) Fail("leaf outside the text");
    (void)morrick::Base64DecodedSize(raw, leaf.bodyOffset, leaf.bodyLength);
  }
  morrick::TolerantMessage tolerant;
  (void)morrick::ParseTolerantMessage(raw, tolerant);
  // Decoders: fed in two pieces they give what they give fed whole.
  const std::size_t cut = size / 2;
  morrick::Base64StreamDecoder b1, b2;
  morrick::QuotedPrintableStreamDecoder q1, q2;
  std::string whole, split, qWhole, qSplit;
  b1.Feed(raw, whole);
  b1.Flush(whole);
  b2.Feed(std::string_view(raw).substr(0, cut), split);
  b2.Feed(std::string_view(raw).substr(cut), split);
  b2.Flush(split);
  if (whole != split || whole != morrick::Base64Decode(raw)) Fail("base64 depends on the cut");
  q1.Feed(raw, qWhole);
  q1.Finish(qWhole);
  q2.Feed(std::string_view(raw).substr(0, cut), qSplit);
  q2.Feed(std::string_view(raw).substr(cut), qSplit);
  q2.Finish(qSplit);
  if (qWhole != qSplit) Fail("quoted-printable depends on the cut");
  return 0;
}

// The property tags (identifier half) that the reader and the exports ask libpff for, named as
// the message store format names them.
#pragma once

#include <cstdint>

namespace harrowin {

// Message
inline constexpr uint32_t kPropMessageClass = 0x001A;
inline constexpr uint32_t kPropSubject = 0x0037;
inline constexpr uint32_t kPropClientSubmitTime = 0x0039;
inline constexpr uint32_t kPropSentRepresentingName = 0x0042;
inline constexpr uint32_t kPropSentRepresentingAddressType = 0x0064;
inline constexpr uint32_t kPropSentRepresentingEmailAddress = 0x0065;
inline constexpr uint32_t kPropConversationTopic = 0x0070;
inline constexpr uint32_t kPropTransportMessageHeaders = 0x007D;
inline constexpr uint32_t kPropSenderName = 0x0C1A;
inline constexpr uint32_t kPropSenderAddressType = 0x0C1E;
inline constexpr uint32_t kPropSenderEmailAddress = 0x0C1F;
inline constexpr uint32_t kPropDisplayBcc = 0x0E02;
inline constexpr uint32_t kPropDisplayCc = 0x0E03;
inline constexpr uint32_t kPropDisplayTo = 0x0E04;
inline constexpr uint32_t kPropMessageDeliveryTime = 0x0E06;
inline constexpr uint32_t kPropMessageFlags = 0x0E07;
inline constexpr uint32_t kPropMessageSize = 0x0E08;
inline constexpr uint32_t kPropBody = 0x1000;
inline constexpr uint32_t kPropRtfCompressed = 0x1009;
inline constexpr uint32_t kPropNativeBody = 0x1016;
inline constexpr uint32_t kPropInternetMessageId = 0x1035;
inline constexpr uint32_t kPropInternetReferences = 0x1039;
inline constexpr uint32_t kPropInReplyToId = 0x1042;
inline constexpr uint32_t kPropCreationTime = 0x3007;
inline constexpr uint32_t kPropInternetCodepage = 0x3FDE;
inline constexpr uint32_t kPropMessageCodepage = 0x3FFD;
inline constexpr uint32_t kPropSenderSmtpAddress = 0x5D01;
inline constexpr uint32_t kPropSentRepresentingSmtpAddress = 0x5D02;

// Recipient
inline constexpr uint32_t kPropRecipientType = 0x0C15;
inline constexpr uint32_t kPropRecordKey = 0x0FF9;
inline constexpr uint32_t kPropAddressType = 0x3002;
inline constexpr uint32_t kPropEmailAddress = 0x3003;
inline constexpr uint32_t kPropSmtpAddress = 0x39FE;

// Folder
inline constexpr uint32_t kPropSubfolders = 0x360A;

// Folder and recipient
inline constexpr uint32_t kPropDisplayName = 0x3001;

// Attachment
inline constexpr uint32_t kPropAttachMethod = 0x3705;
inline constexpr uint32_t kPropAttachLongFilename = 0x3707;
inline constexpr uint32_t kPropRenderingPosition = 0x370B;
inline constexpr uint32_t kPropAttachMimeTag = 0x370E;
inline constexpr uint32_t kPropAttachContentId = 0x3712;
inline constexpr uint32_t kPropAttachFlags = 0x3714;

}  // namespace harrowin

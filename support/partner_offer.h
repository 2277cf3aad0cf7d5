// The partner edition's offer: when it is due, and its page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tracking_query.h"

namespace support {

inline constexpr std::int64_t kSecondsBetweenPartnerOffers = 604'800;

// The start-up showing: a partner edition, more than seven days after `lastShown`.
bool IsWeeklyPartnerOfferDue(std::int32_t partnerId, std::uint64_t lastShown, std::int64_t now);

struct PartnerOfferPage {
  std::string windowTitle;  // "APP_NAME"
  // The page split where its two buttons stand: before the order button, between the two,
  // and after the deals button.
  std::vector<std::string> pieces;
  std::string orderCaption;  // "ID_HELP_ORDERONLINE"
  std::string dealsCaption;  // "GETNOW"
  std::string orderUrl;      // BuildOrderUrl("plov_order_button"), no coupon
  std::string dealsUrl;      // BuildPromoPageUrl("plov_promos")
  // The whole page with the two inline controls, as one text.
  std::string WholePage() const;
};

// Texts through the language manager and app::FormatText (the discount as %d, "%%" one
// percent sign); the partner name and coupon are escaped for HTML.
PartnerOfferPage BuildPartnerOfferPage(const TrackingContext& context);

}  // namespace support

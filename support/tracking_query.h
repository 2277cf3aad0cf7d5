// The query every address of the maker's site carries, and the addresses built on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// What the query is made of; Current() reads the configuration, the language texts and the
// service addresses (safe beside the GUI thread).
struct TrackingContext {
  std::string languageWord = "english";
  std::int32_t productId = 0;
  std::string partnerCode;
  std::string partnerName;
  std::string partnerCompaignInfo;
  std::string themeName;
  bool disableAI = false;
  std::int32_t partnerId = -1;
  std::int32_t partnerOff = 0;
  std::string appName = "Fennary";  // the language text "APP_NAME"
  std::string version = FNRY_VERSION;
  std::string site;
  std::string orderUrl;  // product number filled in
  std::string resellerShort;

  static TrackingContext Current();
};

std::string GetAffiliateId(const TrackingContext& context);    // partnerCode, else "kestrelvin"
std::string GetPartnerSource(const TrackingContext& context);  // partnerCode, else "unknown"
std::string GetCampaignName(const TrackingContext& context);   // "none" without campaign info
inline bool IsPartnerEdition(const TrackingContext& context) { return context.partnerId > 0; }
bool IsPartnerEdition();

// "lang=...&pid=...&a_aid=...&noAI=...&theme=...&utm_nooverride=1&utm_source=...&utm_medium=
// program&utm_campaign=...&utm_content=action-<action>,v-1.6,lang-...&utm_term=...". Blanks
// become %20; "&", "=", "#" and control characters inside a value are percent-encoded so no
// value can add or end a key ("%" and "+" pass unchanged).
std::string BuildTrackingQuery(const TrackingContext& context, std::string_view action);
std::string BuildTrackingQuery(std::string_view action);

// site + "/actions/promo.html?a_aid=" + affiliate + "&off=" + discount + "&" + query.
std::string BuildPromoPageUrl(const TrackingContext& context, std::string_view action);
// The reseller's order address + the query adapted for the reseller (+ "&coupon=" + coupon).
std::string BuildOrderUrl(const TrackingContext& context, std::string_view action, std::string_view coupon);

}  // namespace support

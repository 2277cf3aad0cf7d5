// Tracking query: the formatted keys, value encoding and the reseller's adaptation.
#include "support/tracking_query.h"

#include <mutex>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "support/percent_encoding.h"
#include "support/service_addresses.h"

namespace support {
namespace {

// Builds the tracking query and the promotion and order addresses that carry it.
// TrackingContext::Current copies settings, service addresses and the application name into a
// plain record, and the builders work from that copy without taking locks. BuildTrackingQuery is
// the common base: BuildPromoPageUrl puts a page address before it, and BuildOrderUrl rewrites the
// maker's name in it for the reseller.
constexpr std::string_view kMakerName = "Kestrelvin";

// A value inside the query: nothing in it may start another key or end the query.
std::string EncodeValue(std::string_view value) {
  return PercentEncode(value, [](unsigned char u) {
    return u == ' ' || u == '&' || u == '=' || u == '#' || u < 0x20 || u == 0x7F;
  });
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// does not loop forever. The searched text must not be empty, since an empty one is found at every
// position.
void ReplaceEvery(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Changes ASCII letters only, independent of the locale, so the bytes of UTF-8 characters stay
// intact.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

TrackingContext TrackingContext::Current() {
  TrackingContext context;
  {
    // Held just while the settings are copied. It is released before Addresses(), which takes its
    // own mutex and may read the store from disk, so the two locks are never nested here.
    std::lock_guard lock(app::SettingsMutex());
    const app::AppSettings& settings = app::Settings();
    context.languageWord = settings.GetLanguageWord();
    context.partnerCode = settings.partnerCode;
    context.partnerName = settings.partnerName;
    context.partnerCompaignInfo = settings.partnerCompaignInfo;
    context.themeName = settings.themeName;
    context.disableAI = settings.disableAI != 0;
    context.partnerId = settings.partnerId;
    context.partnerOff = settings.partnerOff;
  }
  const ServiceAddresses& addresses = Addresses();
  context.productId = addresses.productId;
  context.site = addresses.site;
  context.orderUrl = FormatOrderAddress(addresses);
  context.resellerShort = addresses.resellerShort;
  context.appName = app::LocaleManager::Instance().GetString("APP_NAME");
  return context;
}

// Reads the live settings under the lock; the overload taking a context judges the copy instead.
bool IsPartnerEdition() {
  std::lock_guard lock(app::SettingsMutex());
  return app::Settings().partnerId > 0;
}

// The fallback is the lower-case maker's name, one of the spellings BuildOrderUrl searches for
// after "a_aid=".
std::string GetAffiliateId(const TrackingContext& context) {
  return context.partnerCode.empty() ? std::string(Lower(kMakerName)) : context.partnerCode;
}

std::string GetPartnerSource(const TrackingContext& context) {
  return context.partnerCode.empty() ? std::string("unknown") : context.partnerCode;
}

std::string GetCampaignName(const TrackingContext& context) {
  if (context.partnerCompaignInfo.empty()) return "none";
  // With application name "App", campaign info "spring" and no partner code this gives "Build App
  // - spring - unknown".
  return "Build " + context.appName + " - " + context.partnerCompaignInfo + " - " + GetPartnerSource(context);
}

std::string BuildTrackingQuery(const TrackingContext& context, std::string_view action) {
  // Joined unencoded here and encoded once as a whole below, so a special character in the action
  // or language word is not encoded twice.
  const std::string content = "action-" + std::string(action) + ",v-" + context.version + ",lang-" + context.languageWord;
  std::string query;
  query += "lang=" + EncodeValue(context.languageWord);
  query += "&pid=" + std::to_string(context.productId);
  // Another key must follow this one, because BuildOrderUrl recognises the affiliate by the "&"
  // after it.
  query += "&a_aid=" + EncodeValue(GetAffiliateId(context));
  query += std::string("&noAI=") + (context.disableAI ? "yes" : "no");
  query += "&theme=" + EncodeValue(context.themeName);
  query += "&utm_nooverride=1&utm_source=" + EncodeValue(GetPartnerSource(context));
  query += "&utm_medium=program&utm_campaign=" + EncodeValue(GetCampaignName(context));
  query += "&utm_content=" + EncodeValue(content);
  query += "&utm_term=" + EncodeValue(context.appName);
  return query;
}

std::string BuildTrackingQuery(std::string_view action) {
  return BuildTrackingQuery(TrackingContext::Current(), action);
}

std::string BuildPromoPageUrl(const TrackingContext& context, std::string_view action) {
  return context.site + "/actions/promo.html?a_aid=" + EncodeValue(GetAffiliateId(context)) +
         "&off=" + std::to_string(context.partnerOff) + "&" + BuildTrackingQuery(context, action);
}

std::string BuildOrderUrl(const TrackingContext& context, std::string_view action, std::string_view coupon) {
  std::string query = BuildTrackingQuery(context, action);
  const std::string lower = Lower(kMakerName);
  // The affiliate value has to be handled before the general replacement, which would otherwise
  // turn it into the reseller's name. With reseller "shop", an affiliate equal to the maker's name
  // becomes "KV", while the same name inside the campaign becomes "shop".
  ReplaceEvery(query, "a_aid=" + std::string(kMakerName) + "&", "a_aid=KV&");
  ReplaceEvery(query, "a_aid=" + lower + "&", "a_aid=KV&");
  // Encoded beforehand because it is put into a query whose values are encoded already.
  const std::string reseller = EncodeValue(context.resellerShort);
  ReplaceEvery(query, kMakerName, reseller);
  ReplaceEvery(query, lower, reseller);
  // Only the original, lower-case and upper-case spellings are replaced; other mixtures of case
  // stay.
  ReplaceEvery(query, Upper(kMakerName), reseller);
  // The query starts with "lang=" and no separator, so the order address must itself end in "?" or
  // "&".
  std::string url = context.orderUrl + query;
  // Added after the replacements, so a coupon that contains the maker's name keeps it.
  if (!coupon.empty()) url += "&coupon=" + std::string(coupon);
  return url;
}

}  // namespace support

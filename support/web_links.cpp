// Web-page commands: their address table and the support mail address.
#include "support/web_links.h"

#include "app/core/locale_manager.h"
#include "app/core/site_url.h"
#include "app/core/text_format.h"
#include "support/percent_encoding.h"
#include "support/service_addresses.h"

namespace support {
namespace {

constexpr std::string_view kMakerName = "Kestrelvin";

// Everything but the unreserved characters, for a mailto query.
bool NotUnreserved(unsigned char u) {
  const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                     u == '_' || u == '.' || u == '~';
  return !plain;
}

void Open(int command, const UrlOpener& open) {
  if (auto url = WebCommandUrl(command, TrackingContext::Current(), WebLinkTexts::Current())) (void)open(*url);
}

}  // namespace

WebLinkTexts WebLinkTexts::Current() {
  const auto& texts = app::LocaleManager::Instance();
  WebLinkTexts links;
  links.dealsPath = texts.GetString("KESTRELVIN_DEALS_URL");
  links.newsletterPath = texts.GetString("KESTRELVIN_NEWSLETTER_URL");
  links.supportPath = texts.GetString("SUPPORT_URL");
  links.todayOfferPath = texts.GetString("KESTRELVIN_TODAY_OFFER_URL");
  links.language = texts.GetString("APP_LANGUAGE");
  return links;
}

std::optional<std::string> WebCommandUrl(int command, const TrackingContext& context, const WebLinkTexts& texts) {
  std::string page;
  std::string_view action;
  switch (command) {
    case kCommandSoftwareDeals:
      page = context.site + texts.dealsPath;
      action = "kestrelvin_deals";
      break;
    case kCommandNewsletter:
      page = context.site + texts.newsletterPath;
      action = "kestrelvin_subscribe_newsletter";
      break;
    case kCommandProducts:
      page = app::LocalizeSiteUrl(context.site, texts.language);
      action = "kestrelvin_products";
      break;
    case kCommandSupport:
      page = app::LocalizeSiteUrlIfTranslated(context.site + texts.supportPath, texts.language);
      action = "kestrelvin_support";
      break;
    case kCommandTodaysOffer:
      page = context.site + texts.todayOfferPath;
      action = "kestrelvin_today_offer";
      break;
    default:
      return std::nullopt;
  }
  return page + "?" + BuildTrackingQuery(context, action);
}

std::string WebCommandLabel(int command) {
  const auto maker = app::FormatArg::Text(kMakerName);
  switch (command) {
    case kCommandSoftwareDeals:
      return GetTextOrDefault("SOFTWARE_DEALS", "Software Deals");
    case kCommandTodaysOffer:
      return GetTextOrDefault("TODAYS_OFFER", "Today's Special Offer");
    case kCommandNewsletter:
      return app::FormatText(GetTextOrDefault("FREE_NEWS", "Free %s newsletter"), "Free %s newsletter", {maker});
    case kCommandProducts:
      return app::FormatText(GetTextOrDefault("VENDOR_PRODUCTS", "%s products"), "%s products", {maker});
    case kCommandSupport:
      return app::FormatText(GetTextOrDefault("KVSUPPORT", "%s Support"), "%s Support", {maker});
    default:
      return {};
  }
}

std::string BuildSupportMailto(std::string_view address, std::string_view appName) {
  const std::string subject = "\"" + std::string(appName) + " - support request\"";
  return "mailto:" + std::string(address) + "?Subject=" + PercentEncode(subject, NotUnreserved);
}

void OnSoftwareDeals(const UrlOpener& open) { Open(kCommandSoftwareDeals, open); }
void OnNewsletter(const UrlOpener& open) { Open(kCommandNewsletter, open); }
void OnProducts(const UrlOpener& open) { Open(kCommandProducts, open); }
void OnSupport(const UrlOpener& open) { Open(kCommandSupport, open); }
void OnTodaysOffer(const UrlOpener& open) { Open(kCommandTodaysOffer, open); }

void OnSendFeedback(const UrlOpener& open) {
  (void)open(BuildSupportMailto(SupportEmail(), app::LocaleManager::Instance().GetString("APP_NAME")));
}

}  // namespace support

// The web-page commands of the main window and the support mail address (command 32787).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/tracking_query.h"

namespace support {

enum WebCommand : int {
  kCommandSoftwareDeals = 32816,
  kCommandTodaysOffer = 32819,
  kCommandNewsletter = 32820,
  kCommandProducts = 32821,
  kCommandSupport = 32822,
};

// Texts the addresses are made from; Current() takes them from the language manager.
struct WebLinkTexts {
  std::string dealsPath = "/actions/promo.html";        // "KESTRELVIN_DEALS_URL"
  std::string newsletterPath = "/subscribe.html";       // "KESTRELVIN_NEWSLETTER_URL"
  std::string supportPath = "/support.html";            // "SUPPORT_URL"
  std::string todayOfferPath = "/actions/todayoffer.html";  // "KESTRELVIN_TODAY_OFFER_URL"
  std::string language = "English";                     // "APP_LANGUAGE"

  static WebLinkTexts Current();
};

// The address a command opens (its page + "?" + the query of its action), or nothing for
// another command.
std::optional<std::string> WebCommandUrl(int command, const TrackingContext& context, const WebLinkTexts& texts);

// The menu label of a command: "SOFTWARE_DEALS", "TODAYS_OFFER", "FREE_NEWS",
// "VENDOR_PRODUCTS", "KVSUPPORT" (the last three filled with the maker's name).
std::string WebCommandLabel(int command);

// "mailto:<address>?Subject=" + the percent-encoded subject "\"<app name> - support request\"".
std::string BuildSupportMailto(std::string_view address, std::string_view appName);

// Opens a URL; true when it was handed on. The main window passes its opener service.
using UrlOpener = std::function<bool(const std::string& url)>;

// The five handlers: each builds its address from the current state and opens it.
void OnSoftwareDeals(const UrlOpener& open);
void OnNewsletter(const UrlOpener& open);
void OnProducts(const UrlOpener& open);
void OnSupport(const UrlOpener& open);
void OnTodaysOffer(const UrlOpener& open);
// Command 32787: the support mail address.
void OnSendFeedback(const UrlOpener& open);

}  // namespace support

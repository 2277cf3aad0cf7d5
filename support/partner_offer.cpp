// Partner offer page: two deals, each followed by its button.
#include "support/partner_offer.h"

#include "app/core/locale_manager.h"
#include "app/core/text_format.h"
#include "platform/html_escape.h"
#include "support/service_addresses.h"

namespace support {
namespace {

// The page's own attributes are single-quoted, so both quote marks are escaped.
constexpr auto kQuotes = platform::HtmlQuoteRule::DoubleAndSingle;

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters pass through untouched, so
// a translated word stays valid, though its accented letters keep their case.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The text under the key and the fallback are both formats taking the one number: with a discount
// of 30, "Save %d%%" gives "Save 30%". The result is not escaped, so callers do that before
// putting it into the page.
std::string WithDiscount(std::string_view key, std::string_view fallback, std::int32_t discount) {
  return app::FormatText(GetTextOrDefault(key, fallback), fallback, {app::FormatArg::Number(discount)});
}

}  // namespace

bool IsWeeklyPartnerOfferDue(std::int32_t partnerId, std::uint64_t lastShown, std::int64_t now) {
  if (partnerId <= 0) return false;
  // The comparison is strict: with lastShown at 1,000,000 the offer is not yet due at 1,604,800
  // but is at 1,604,801.
  return now > static_cast<std::int64_t>(lastShown) + kSecondsBetweenPartnerOffers;
}

std::string PartnerOfferPage::WholePage() const {
  // A page that BuildPartnerOfferPage has not filled has no pieces, and gives empty text instead
  // of an index out of range.
  if (pieces.size() != 3) return {};
  return pieces[0] + "<inline_control id=\"push_button\" ></inline_control>" + pieces[1] +
         "<inline_control id=\"push_button2\"></inline_control>" + pieces[2];
}

PartnerOfferPage BuildPartnerOfferPage(const TrackingContext& context) {
  PartnerOfferPage page;
  page.windowTitle = app::LocaleManager::Instance().GetString("APP_NAME");
  page.orderCaption = GetTextOrDefault("ID_HELP_ORDERONLINE", "Buy Now!");
  page.dealsCaption = GetTextOrDefault("GETNOW", "Get Now");
  page.orderUrl = BuildOrderUrl(context, "plov_order_button", "");
  page.dealsUrl = BuildPromoPageUrl(context, "plov_promos");

  const std::int32_t off = context.partnerOff;
  // Escaped once here because both deal headings use it. The "&nbsp;" is joined on afterwards, as
  // escaping it would show it as text.
  const std::string deal = platform::HtmlEscape(GetTextOrDefault("TDEAL", "Deal"), kQuotes);
  std::string first =
      "<html><head><style>html { margin: 10pt; } inline_control {float:right; display:inline-block;width:10em; "
      "height:2.5em;} p { margin-bottom: 3pt; } p { width:100%; } .gtext{font-family:Arial; font-size:14pt; "
      "color:#2d538c; font-weight:bold;}</style></head><body><div><div class='gtext' style='font-family:Segoe UI "
      "Light;font-size:28pt;text-align:center;'>";
  constexpr std::string_view kOnlyFor = "Only for %s users";
  // Formatting comes first and escaping second, so one call covers both the translated sentence
  // and the partner name put into it.
  first += platform::HtmlEscape(app::FormatText(GetTextOrDefault("ONLYFORUSERS", kOnlyFor), kOnlyFor,
                                                {app::FormatArg::Text(context.partnerName)}),
                                kQuotes);
  first += "</div><br>&nbsp;<br></p>";
  first += "<p> <span class='gtext'><font size=10 color=#7ab500>" + deal + "&nbsp;#1: </font>";
  first += platform::HtmlEscape(WithDiscount("PROMODEAL",
                                   "Like the program? Purchase an Unlimited Personal license (with support and "
                                   "updates) at %d%% discount!",
                                   off), kQuotes);
  first += "</span></p><p><span class='gtext'>";

  // The first piece stops inside an open paragraph and span, where the order button goes, and this
  // piece begins by closing them. Moving a tag across a split changes what surrounds the button.
  std::string second = "</span></p><br/><br/><br/>";
  second += "<p> <span class='gtext'><font size=10 color=#7ab500>" + deal + "&nbsp;#2: </font>";
  second += platform::HtmlEscape(WithDiscount("OFFFORSOFTWARE", "%d%% OFF for any software", off), kQuotes);
  second += "</span></p><p><img src='boxes.bmp' style='float:left;margin-right:10px;'><span class='gtext'><br>&nbsp;<br>";
  // Upper has to run before HtmlEscape; the other way round it would also change the entities,
  // turning "&amp;" into "&AMP;".
  second += platform::HtmlEscape(GetTextOrDefault("TCOUPON", "Coupon"), kQuotes) + ": " + platform::HtmlEscape(Upper(GetAffiliateId(context)), kQuotes);
  second += "<br><font color=#7ab500>" + platform::HtmlEscape(WithDiscount("SAVEPERC", "Save %d%%", off), kQuotes) + "</font>&nbsp;";
  second += platform::HtmlEscape(Upper(GetTextOrDefault("TTODAY", "Today")), kQuotes) + "!</span><p>";

  std::string third = "</p> </div></body></html>";
  // WholePage relies on exactly three pieces in this order, with the order button after the first
  // and the deals button after the second.
  page.pieces = {std::move(first), std::move(second), std::move(third)};
  return page;
}

}  // namespace support

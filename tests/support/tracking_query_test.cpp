// The tracking query, the derived addresses and the web-page commands.
#include "support/tracking_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/service_addresses.h"
#include "support/web_links.h"

namespace {

using namespace support;

// Compares the tracking query, and the addresses built on it, with exact texts, then follows the
// web commands to a fake opener. The query tests start from the context made here and change
// single fields, so a difference in the result comes from that field. The command and address
// tests instead install a process-wide set of addresses and put the defaults back at the end,
// because later tests in the same program would see what they leave.
TrackingContext Context() {
  TrackingContext c;
  c.languageWord = "english";
  c.productId = 42;
  c.themeName = "KestrelvinNew";
  c.appName = "Fennary";
  c.site = "https://www.fennary.invalid";
  c.orderUrl = "https://store.fennary.invalid/order/?id=42&";
  c.resellerShort = "shop";
  return c;
}

TEST(TrackingQuery, WholeQueryWithoutPartner) {
  // Without a partner the affiliate id, source and campaign take fixed fallbacks. Eleven pairs are
  // joined by ten ampersands, and none leads, so the caller supplies the "?" or "&" in front.
  EXPECT_EQ(BuildTrackingQuery(Context(), "load_promo"),
            "lang=english&pid=42&a_aid=kestrelvin&noAI=no&theme=KestrelvinNew&utm_nooverride=1&utm_source=unknown"
            "&utm_medium=program&utm_campaign=none&utm_content=action-load_promo,v-1.6,lang-english&utm_term=Fennary");
}

// Partner values, campaign text, blanks and characters that would change the query's keys.
TEST(TrackingQuery, ValueCases) {
  struct Case {
    // Printed when a check fails, since all cases share one loop.
    const char* name;
    // A plain function pointer, so the lambdas below must not capture anything.
    void (*change)(TrackingContext&);
    // Each fragment ends in an ampersand, so a value that continues too long does not match.
    std::vector<std::string> holds;
  };
  // Blanks and control characters are percent-encoded, a tab as %09, while the percent and plus
  // signs in the last case pass unchanged.
  const Case cases[] = {
      {"partner", [](TrackingContext& c) { c.partnerCode = "ACME"; }, {"&a_aid=ACME&", "&utm_source=ACME&"}},
      {"campaign",
       [](TrackingContext& c) {
         // The campaign text joins the application name, this campaign info and the partner code,
         // with encoded blanks around the dashes.
         c.partnerCode = "ACME";
         c.partnerCompaignInfo = "spring";
       },
       {"&utm_campaign=Build%20Fennary%20-%20spring%20-%20ACME&"}},
      {"theme_blank", [](TrackingContext& c) { c.themeName = "Dark Blue"; }, {"&theme=Dark%20Blue&"}},
      {"no_ai", [](TrackingContext& c) { c.disableAI = true; }, {"&noAI=yes&"}},
      {"ampersand_equals_hash",
       [](TrackingContext& c) {
         // Unencoded, "a&pid=1#x" would add a second pid and start a fragment; as %26, %3D and %23
         // the characters stay inside the value.
         c.partnerCode = "a&pid=1#x";
         c.themeName = "t=1";
       },
       {"&a_aid=a%26pid%3D1%23x&", "&theme=t%3D1&"}},
      {"control_percent_plus", [](TrackingContext& c) { c.themeName = "a\tb%2+c"; }, {"&theme=a%09b%2+c&"}},
  };
  for (const Case& c : cases) {
    // A new context for each case keeps one change from reaching the next.
    TrackingContext context = Context();
    c.change(context);
    const std::string query = BuildTrackingQuery(context, "x");
    for (const auto& part : c.holds) EXPECT_NE(query.find(part), std::string::npos) << c.name << ": " << query;
    // Exactly the ten keys, whatever the values hold.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 10) << c.name;
    // Everything after a bare hash sign would be a fragment, which is not sent to the server.
    EXPECT_EQ(query.find('#'), std::string::npos) << c.name;
  }
}

TEST(TrackingQuery, PromoPageAndOrderAddresses) {
  TrackingContext context = Context();
  context.partnerOff = 30;
  const std::string promo = BuildPromoPageUrl(context, "plov_promos");
  // rfind with position 0 can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(promo.rfind("https://www.fennary.invalid/actions/promo.html?a_aid=kestrelvin&off=30&lang=english", 0), 0u);

  const std::string order = BuildOrderUrl(context, "update_ok", "");
  // The base address already ends in an ampersand, so the query follows directly. In order
  // addresses the affiliate id becomes KV.
  EXPECT_EQ(order.rfind("https://store.fennary.invalid/order/?id=42&lang=english&pid=42&a_aid=KV&", 0), 0u) << order;
  // The reseller's short name replaces the first part of the theme: KestrelvinNew with "shop"
  // gives shopNew.
  EXPECT_NE(order.find("&theme=shopNew&"), std::string::npos) << order;
  // Leaving out the first letter catches the name in both upper and lower case.
  EXPECT_EQ(order.find("estrelvin"), std::string::npos) << order;
  EXPECT_TRUE(order.ends_with("&utm_term=Fennary"));

  // A non-empty coupon argument is put unchanged after "&coupon=" at the very end; the empty one
  // above added no such key.
  EXPECT_TRUE(BuildOrderUrl(context, "update_ok", "&COUPON=update").ends_with("&utm_term=Fennary&coupon=&COUPON=update"));
}

// The five commands reach the opener with their pages and actions.
TEST(WebLinks, FiveCommandsAtAFakeOpener) {
  std::vector<std::string> opened;
  // Records each address and reports success, so no browser starts.
  const UrlOpener open = [&opened](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  ServiceAddresses addresses;
  addresses.productId = 7;
  // The commands take no context, so the product id reaches them through this shared set.
  SetAddressesForTesting(addresses);
  OnSoftwareDeals(open);
  OnNewsletter(open);
  OnProducts(open);
  OnSupport(open);
  OnTodaysOffer(open);
  OnSendFeedback(open);
  // Stops the test here on a wrong count, because the loop below indexes the list.
  ASSERT_EQ(opened.size(), 6u);
  // The prefixes end at "lang=" because the language is not set by this test. The comma after each
  // action makes the whole name match.
  const std::pair<const char*, const char*> expected[] = {
      {"https://www.fennary.invalid/actions/promo.html?lang=", "action-kestrelvin_deals,"},
      {"https://www.fennary.invalid/subscribe.html?lang=", "action-kestrelvin_subscribe_newsletter,"},
      {"https://www.fennary.invalid?lang=", "action-kestrelvin_products,"},
      {"https://www.fennary.invalid/support.html?lang=", "action-kestrelvin_support,"},
      {"https://www.fennary.invalid/actions/todayoffer.html?lang=", "action-kestrelvin_today_offer,"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(opened[i].rfind(expected[i].first, 0), 0u) << opened[i];
    EXPECT_NE(opened[i].find(expected[i].second), std::string::npos) << opened[i];
    EXPECT_NE(opened[i].find("&pid=7&"), std::string::npos) << opened[i];
  }
  // The sixth entry is a mail link: it carries an encoded subject and no tracking query.
  EXPECT_EQ(opened[5], "mailto:support@fennary.invalid?Subject=%22Fennary%20-%20support%20request%22");
  // An unknown command number gives no address at all, not an empty one.
  EXPECT_FALSE(WebCommandUrl(12345, Context(), WebLinkTexts{}).has_value());
  EXPECT_EQ(WebCommandLabel(kCommandNewsletter), "Free Kestrelvin newsletter");
  SetAddressesForTesting(ServiceAddresses{});
}

TEST(ServiceAddresses, DefaultsContactNoOne) {
  const ServiceAddresses addresses;
  for (const std::string* address : {&addresses.site, &addresses.reportUrl, &addresses.updateUrl, &addresses.updatingUrl,
                                     &addresses.promoUrl, &addresses.orderUrl, &addresses.supportEmail}) {
    // Names under .invalid are reserved and never resolve, so a build with default addresses
    // reaches no real host.
    EXPECT_NE(address->find(".invalid"), std::string::npos) << *address;
  }
  SetAddressesForTesting(addresses);
  EXPECT_EQ(UpdateUrl(), addresses.updateUrl);
  EXPECT_EQ(UpdatingUrl(), addresses.updatingUrl);
  ServiceAddresses configured;
  // Just this field differs from the defaults.
  configured.updateUrl = "https://updates.example.invalid/v.txt";
  SetAddressesForTesting(configured);
  // The new value shows at once, so the getter reads the installed set and keeps no earlier
  // answer.
  EXPECT_EQ(UpdateUrl(), "https://updates.example.invalid/v.txt");
  SetAddressesForTesting(ServiceAddresses{});
}

}  // namespace

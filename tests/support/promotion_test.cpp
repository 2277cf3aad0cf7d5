// Promotion records, banner names and files, and the declined list.
#include "support/promotion.h"

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/partner_offer.h"
#include "support/text_download.h"
#include "testing/local_http_server.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace {

using namespace support;

// Checks how a promotion travels from a one-line text record to a banner on disk and into the
// declined list. The first tests call the parser, the file naming and the list directly; the
// PromoServer tests then run a whole Promo against a local HTTP server, a temporary folder and an
// in-memory list. The last tests cover the weekly partner offer and its page, which need no
// server. The texts returned here stand in for fields that a record leaves empty.
PromoFields Defaults() {
  PromoFields d;
  d.text = "We recommend!";
  d.buttonText = "Download and install";
  return d;
}

TEST(PromoRecord, Fields) {
  // The order is id, text, button text, banner address and target address, separated by bars.
  const auto full = ParsePromoRecord("17|<b>New</b>|Get it|https://cdn.invalid/b.png|https://site.invalid/x", Defaults());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, 17);
  EXPECT_EQ(full->text, "<b>New</b>");
  EXPECT_EQ(full->buttonText, "Get it");
  EXPECT_EQ(full->bannerUrl, "https://cdn.invalid/b.png");
  EXPECT_EQ(full->targetUrl, "https://site.invalid/x");

  // An empty text field shifts the later ones forward.
  const auto shifted = ParsePromoRecord("17||Get it|https://cdn.invalid/b.png|https://site.invalid/x", Defaults());
  // Five fields with one empty leave four values, so the button text moves into the text and
  // nothing remains for the target.
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->text, "Get it");
  EXPECT_EQ(shifted->buttonText, "https://cdn.invalid/b.png");
  EXPECT_EQ(shifted->bannerUrl, "https://site.invalid/x");
  EXPECT_EQ(shifted->targetUrl, "");

  // Targets and banners other than http(s) count as empty.
  const auto unsafe = ParsePromoRecord("5|t|b|file:///etc/passwd|javascript:alert(1)", Defaults());
  // The record as a whole is still accepted; just the two addresses are dropped.
  ASSERT_TRUE(unsafe);
  EXPECT_EQ(unsafe->bannerUrl, "");
  EXPECT_EQ(unsafe->targetUrl, "");

  const auto bare = ParsePromoRecord("x|", Defaults());
  // An id that is no number becomes 0, and the empty text falls back to the default.
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id, 0);
  EXPECT_EQ(bare->text, "We recommend!");

  EXPECT_FALSE(ParsePromoRecord("", Defaults()));
  EXPECT_FALSE(ParsePromoRecord("17 no separator", Defaults()));
  // With the two characters "1|" this record is 10000 long and refused; the next one is 9999 long
  // and accepted, so the limit lies between them.
  EXPECT_FALSE(ParsePromoRecord("1|" + std::string(9998, 'a'), Defaults()));
  EXPECT_TRUE(ParsePromoRecord("1|" + std::string(9997, 'a'), Defaults()));
}

TEST(PromoBanner, FileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.invalid/b.png", "kvpromo17.png"},
      {"https://cdn.invalid/b.png?v=2", "kvpromo17.png?v=2"},
      {"https://cdn.invalid/../../etc/b", "kvpromo17.img"},
      {"https://cdn.invalid/x/b", "kvpromo17.img"},
      {"nodot", "kvpromo17.img"},
      {"", "kvpromo17.img"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(BannerFileName(17, url), name) << url;
  // An overlong extension also falls back to "img", here one of 301 characters.
  EXPECT_EQ(BannerFileName(17, "https://cdn.invalid/b." + std::string(300, 'p')), "kvpromo17.img");
}

TEST(PromoBlockList, TwiceAndFull) {
  // Zero-filled, because 0 marks a free place in the list.
  BlockedPromos list{};
  EXPECT_FALSE(IsPromoBlocked(list, 17));
  EXPECT_EQ(BlockPromoId(list, 17), BlockOutcome::kStored);
  EXPECT_EQ(BlockPromoId(list, 17), BlockOutcome::kAlreadyBlocked);
  EXPECT_TRUE(IsPromoBlocked(list, 17));
  // The repeated id took no second place.
  EXPECT_EQ(list[1], 0);
  // Fills each place with a nonzero id and overwrites the 17 stored above, so 17 is new to the
  // list again but finds no room.
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::int32_t>(i + 1000);
  EXPECT_EQ(BlockPromoId(list, 17), BlockOutcome::kListFull);
  // A full list refuses the new id and does not push out an older one.
  EXPECT_FALSE(IsPromoBlocked(list, 17));
}

// Gives each test its own server, banner folder and declined list. A test changes the record or
// the list first, then builds a Promo from Environment(), whose callbacks lead back to these
// members.
class PromoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local.server();
    // The record is read at request time, so a test can replace it after SetUp.
    s.Get("/promos.php", [this](const httplib::Request&, httplib::Response& res) {
      ++recordCalls;
      res.set_content(record, "text/plain");
    });
    s.Get("/b.png", [this](const httplib::Request&, httplib::Response& res) {
      ++bannerCalls;
      res.set_content("PNGDATA", "image/png");
    });
    s.Get("/cut.png", [](const httplib::Request&, httplib::Response& res) {
      // Announces 5000 bytes but delivers 4: the first call writes "part", and the next one, at
      // offset 4, returns false, which ends the response early.
      res.set_content_provider(5000, "image/png", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("part", 4);
        return true;
      });
    });
    local.Start();
    // Built after Start because it contains an address of the running server.
    record = "17|<b>New</b>|Get it|" + local.Url("/b.png") + "|https://site.invalid/x";
  }

  // The callbacks hold a pointer to the fixture, so a Promo made from them must not outlive the
  // test.
  PromoEnvironment Environment() {
    PromoEnvironment e;
    e.recordUrl = [this] { return local.Url("/promos.php?lang=english"); };
    e.downloadText = [](const std::string& url) { return DownloadTextFile(url); };
    e.downloadBanner = [](const std::string& url, const std::filesystem::path& target) {
      platform::HttpRequest request;
      request.url = url;
      // Bounds the whole transfer, so a stalled download fails the test instead of hanging it.
      request.limits.totalTimeout = std::chrono::seconds(10);
      return platform::HttpDownloadToFile(request, target).ok;
    };
    e.bannerFolder = folder.path();
    e.isBlocked = [this](std::int32_t id) { return IsPromoBlocked(blocked, id); };
    e.block = [this](std::int32_t id) {
      const auto outcome = BlockPromoId(blocked, id);
      // Counts a save just for a newly stored id, not for a repeated one or a full list.
      if (outcome == BlockOutcome::kStored) ++saves;
      return outcome;
    };
    e.text = [](std::string_view, std::string_view fallback) { return std::string(fallback); };
    return e;
  }

  fnrytest::LocalHttpServer local;
  fnrytest::TempFolder folder;
  std::string record;
  BlockedPromos blocked{};
  int saves = 0;
  // The counters are atomic because the server's handlers run on other threads than the test.
  std::atomic<int> recordCalls{0};
  std::atomic<int> bannerCalls{0};
};

// Prepared once, the banner is downloaded; prepared again, the file is reused.
TEST_F(PromoServer, BannerDownloadedThenReused) {
  Promo promo(Environment());
  ASSERT_TRUE(promo.PrepareBanner());
  EXPECT_TRUE(promo.ready);
  EXPECT_EQ(promo.bannerPath, folder / "kvpromo17.png");
  EXPECT_EQ(fnrytest::ReadFile(promo.bannerPath), "PNGDATA");
  ASSERT_TRUE(promo.PrepareBanner());
  // The record was fetched both times but the picture once: the second call found kvpromo17.png
  // already in the folder.
  EXPECT_EQ(bannerCalls.load(), 1);
  EXPECT_EQ(recordCalls.load(), 2);
  EXPECT_EQ(promo.fields.buttonText, "Get it");
}

TEST_F(PromoServer, CutOffBannerLeavesNoFile) {
  record = "18|t|b|" + local.Url("/cut.png") + "|https://site.invalid/x";
  Promo promo(Environment());
  EXPECT_FALSE(promo.PrepareBanner());
  EXPECT_FALSE(promo.ready);
  // The 4 bytes that did arrive must not stay behind, or a later call could take them for a
  // finished banner.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(PromoServer, UnsafeBannerIsNotFetched) {
  record = "19|t|b|file:///etc/passwd|javascript:alert(1)";
  Promo promo(Environment());
  // The parser empties the file address, which leaves no banner to prepare.
  EXPECT_FALSE(promo.PrepareBanner());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// Declining: stored once and saved, the banner deleted; the second time nothing changes.
TEST_F(PromoServer, BlockTwice) {
  Promo promo(Environment());
  EXPECT_TRUE(promo.HasPromotion());
  ASSERT_TRUE(promo.PrepareBanner());
  promo.Block();
  EXPECT_EQ(blocked[0], 17);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(std::filesystem::exists(promo.bannerPath));
  // Preparing does not look at the declined list: 17 is blocked by now, yet its banner is
  // downloaded again.
  ASSERT_TRUE(promo.PrepareBanner());
  promo.Block();
  EXPECT_EQ(saves, 1);
  // An id that was already declined leaves the new banner in place, unlike the first Block.
  EXPECT_TRUE(std::filesystem::exists(promo.bannerPath));
  EXPECT_EQ(blocked[1], 0);
  Promo other(Environment());
  // A new Promo sees the refusal because both share the fixture's list.
  EXPECT_FALSE(other.HasPromotion());
}

TEST_F(PromoServer, BlockWithAFullList) {
  for (std::size_t i = 0; i < blocked.size(); ++i) blocked[i] = static_cast<std::int32_t>(i + 1000);
  Promo promo(Environment());
  ASSERT_TRUE(promo.PrepareBanner());
  promo.Block();
  EXPECT_EQ(saves, 0);
  // The banner goes even though the id could not be stored.
  EXPECT_FALSE(std::filesystem::exists(promo.bannerPath));
}

TEST_F(PromoServer, NoRecordNoPromotion) {
  record = "";
  Promo promo(Environment());
  EXPECT_FALSE(promo.HasPromotion());
  EXPECT_FALSE(promo.PrepareBanner());
}

TEST(PartnerOffer, WeeklyShowing) {
  const std::int64_t now = 1'700'000'000;
  // The last showing is stored as unsigned seconds, hence the casts; 86400 is one day.
  const std::uint64_t sixDays = static_cast<std::uint64_t>(now - 6 * 86400);
  const std::uint64_t eightDays = static_cast<std::uint64_t>(now - 8 * 86400);
  EXPECT_FALSE(IsWeeklyPartnerOfferDue(5, sixDays, now));
  EXPECT_TRUE(IsWeeklyPartnerOfferDue(5, eightDays, now));
  // Partner ids 0 and -1 mean no offer, however long ago the last one was.
  EXPECT_FALSE(IsWeeklyPartnerOfferDue(0, eightDays, now));
  EXPECT_FALSE(IsWeeklyPartnerOfferDue(-1, eightDays, now));
}

TEST(PartnerOffer, PageTexts) {
  TrackingContext context;
  context.partnerId = 3;
  context.partnerOff = 25;
  // The angle brackets show that the name is escaped before it enters the HTML.
  context.partnerName = "Acme <Soft>";
  context.site = "https://www.fennary.invalid";
  context.orderUrl = "https://store.fennary.invalid/order/?id=0&";
  const PartnerOfferPage page = BuildPartnerOfferPage(context);
  const std::string html = page.WholePage();
  EXPECT_NE(html.find("Only for Acme &lt;Soft&gt; users"), std::string::npos);
  EXPECT_NE(html.find("at 25% discount!"), std::string::npos);
  EXPECT_NE(html.find("25% OFF for any software"), std::string::npos);
  EXPECT_NE(html.find("Save 25%"), std::string::npos);
  // A doubled percent sign would be a format escape that reached the page.
  EXPECT_EQ(html.find("25%%"), std::string::npos);
  EXPECT_NE(html.find("Coupon: KESTRELVIN"), std::string::npos);
  EXPECT_NE(html.find("TODAY!"), std::string::npos);
  EXPECT_NE(html.find("<inline_control id=\"push_button\" >"), std::string::npos);
  EXPECT_NE(page.dealsUrl.find("/actions/promo.html?a_aid=kestrelvin&off=25&"), std::string::npos);
  EXPECT_NE(page.orderUrl.find("action-plov_order_button"), std::string::npos);
  // The coupon is shown in the page text but is not part of the order address.
  EXPECT_EQ(page.orderUrl.find("coupon"), std::string::npos);
}

}  // namespace

// Promotion record parsing, banner names and the declined list.
#include "support/promotion.h"

#include <charconv>
#include <system_error>

#include "app/core/app_settings.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "support/service_addresses.h"
#include "support/text_download.h"
#include "support/tracking_query.h"

namespace support {
namespace {

// Turns a downloaded "|"-separated record into one promotion, finds or downloads its banner, and
// keeps a fixed array of declined ids. Promo reaches the network, settings and language texts
// through the callbacks in PromoEnvironment. Fetch downloads the record, parses it over the
// current fields and derives the banner path from the id; PrepareBanner then looks for that file
// or downloads it. The ready flag ties the calls together: once set, the loaded record is reused,
// and until then Block does nothing.
constexpr std::size_t kMaxRecordCharacters = 9'999;
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::uint64_t kMaxBannerBytes = 16u << 20;

std::size_t CountCodePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so a two-byte letter
    // counts once and the record limit is one of characters, not bytes.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::int32_t ReadId(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) ++at;
  // std::from_chars takes a minus sign but neither leading blanks nor a plus, so both are stepped
  // over here; " +42" gives 42.
  if (at < field.size() && field[at] == '+') ++at;
  std::int32_t id = 0;
  const auto result = std::from_chars(field.data() + at, field.data() + field.size(), id);
  // Text that is no number, or one beyond 32 bits, gives 0, while trailing characters are ignored:
  // "12abc" gives 12.
  return result.ec == std::errc() ? id : 0;
}

std::string HttpOnly(std::string_view url) {
  return platform::IsHttpUrl(std::string(url)) ? std::string(url) : std::string();
}

}  // namespace

std::optional<PromoFields> ParsePromoRecord(std::string_view record, const PromoFields& defaults) {
  if (record.empty() || CountCodePoints(record) > kMaxRecordCharacters ||
      record.find('|') == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start <= record.size()) {
    std::size_t end = record.find('|', start);
    if (end == std::string_view::npos) end = record.size();
    if (end > start) tokens.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  // An index past the end reads as an empty field, so a short record needs no length checks below.
  auto token = [&tokens](std::size_t n) { return n < tokens.size() ? tokens[n] : std::string_view(); };
  PromoFields fields = defaults;
  fields.id = ReadId(token(0));
  if (!token(1).empty()) fields.text = std::string(token(1));
  if (!token(2).empty()) fields.buttonText = std::string(token(2));
  // Unlike the two texts, the addresses never fall back to the defaults, so an old address cannot
  // stay beside a new id.
  fields.bannerUrl = HttpOnly(token(3));
  fields.targetUrl = HttpOnly(token(4));
  return fields;
}

std::string BannerFileName(std::int32_t id, std::string_view bannerUrl) {
  const std::string stem = "kvpromo" + std::to_string(id);
  const auto dot = bannerUrl.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = bannerUrl.substr(dot);
    if (extension.find('/') == std::string_view::npos && extension.find('\0') == std::string_view::npos &&
        stem.size() + extension.size() <= kMaxFileNameBytes) {
      return stem + std::string(extension);
    }
  }
  return stem + ".img";
}

bool IsPromoBlocked(const BlockedPromos& blocked, std::int32_t id) {
  for (const std::int32_t entry : blocked) {
    // BlockPromoId fills slots from the front, so the first 0 ends the used part. Id 0 is
    // therefore never reported as declined.
    if (entry == 0) return false;
    if (entry == id) return true;
  }
  return false;
}

// One pass serves both the duplicate search and the search for a slot, because used entries come
// before free ones. When all slots are taken the list stays unchanged and the result is kListFull.
BlockOutcome BlockPromoId(BlockedPromos& blocked, std::int32_t id) {
  for (std::int32_t& entry : blocked) {
    if (entry == id) return BlockOutcome::kAlreadyBlocked;
    if (entry == 0) {
      entry = id;
      return BlockOutcome::kStored;
    }
  }
  return BlockOutcome::kListFull;
}

// The download callbacks keep the raw stop pointer, so the flag must outlive the returned
// environment and its copies.
PromoEnvironment DefaultPromoEnvironment(const std::atomic<bool>* stop) {
  PromoEnvironment environment;
  environment.recordUrl = [] { return Addresses().promoUrl + BuildTrackingQuery("load_promo"); };
  environment.downloadText = [stop](const std::string& url) { return DownloadTextFile(url, stop); };
  environment.downloadBanner = [stop](const std::string& url, const std::filesystem::path& target) {
    return platform::HttpDownloadToFile(SmallDownloadRequest(url, kMaxBannerBytes, stop), target).ok;
  };
  std::string error;
  environment.bannerFolder = platform::TemporaryRoot(error);
  environment.isBlocked = [](std::int32_t id) {
    std::lock_guard lock(app::SettingsMutex());
    return IsPromoBlocked(app::Settings().blockedPromos, id);
  };
  environment.block = [](std::int32_t id) {
    std::lock_guard lock(app::SettingsMutex());
    const BlockOutcome outcome = BlockPromoId(app::Settings().blockedPromos, id);
    // Saved under the same lock as the change, and only when a slot was really filled.
    if (outcome == BlockOutcome::kStored) (void)app::SaveSettings();
    return outcome;
  };
  environment.text = [](std::string_view key, std::string_view fallback) { return GetTextOrDefault(key, fallback); };
  return environment;
}

// Reset calls environment_.text, so the environment must be in place first and that callback must
// be set.
Promo::Promo(PromoEnvironment environment) : environment_(std::move(environment)) { Reset(); }

void Promo::Reset() {
  ready = false;
  fields = PromoFields{};
  bannerPath.clear();
  fields.text = environment_.text("WERECOMMENT", "We recommend!") +
                environment_.text("CLICKTODOWNLOAD",
                                  "<br>Click the download and install now button to learn the features and functions");
  fields.buttonText = environment_.text("DOWNLODANDINSTALL", "Download and install");
}

bool Promo::Fetch() {
  try {
    const std::string record = environment_.downloadText(environment_.recordUrl());
    // The current fields serve as defaults, which is how the language texts from Reset show up
    // when the record leaves a text out.
    PromoFields defaults = fields;
    auto parsed = ParsePromoRecord(record, defaults);
    if (!parsed) return false;
    fields = std::move(*parsed);
    // Without a private folder there is no place for the banner.
    bannerPath = environment_.bannerFolder.empty()
                     ? std::filesystem::path()
                     : environment_.bannerFolder / BannerFileName(fields.id, fields.bannerUrl);
    return true;
  } catch (...) {
    return false;
  }
}

bool Promo::PrepareBanner() {
  try {
    // Puts the language texts back before fetching again; otherwise a new record without a text
    // would inherit that of the former promotion.
    if (ready) Reset();
    if (!Fetch()) return false;
    if (bannerPath.empty()) return false;
    std::error_code ec;
    // The file name is the cache key, so a file already there spares the download even when the
    // record has no banner address. With the error code, a failed check counts as no file instead
    // of throwing.
    if (std::filesystem::is_regular_file(bannerPath, ec)) {
      ready = true;
      return true;
    }
    if (fields.bannerUrl.empty()) return false;
    ready = environment_.downloadBanner(fields.bannerUrl, bannerPath);
    return ready;
  } catch (...) {
    return false;
  }
}

bool Promo::IsBlocked() {
  // Fetch leaves ready unset, so calls before a successful PrepareBanner download the record
  // again. False also comes back when no record can be had.
  if (!ready && !Fetch()) return false;
  return environment_.isBlocked(fields.id);
}

bool Promo::HasPromotion() {
  try {
    if (!ready && !Fetch()) return false;
    return !IsBlocked();
  } catch (...) {
    return false;
  }
}

void Promo::Block() {
  if (!ready) return;
  // An id already in the list leaves the banner file alone; a full list still has it deleted.
  if (environment_.block(fields.id) == BlockOutcome::kAlreadyBlocked) return;
  std::error_code ec;
  if (!bannerPath.empty()) std::filesystem::remove(bannerPath, ec);
}

}  // namespace support

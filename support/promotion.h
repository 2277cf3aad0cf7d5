// One promotion of the maker's web service: its record, its banner in the private temporary
// folder, and the list of promotions the user declined.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace support {

inline constexpr std::size_t kBlockedPromoSlots = 500;
using BlockedPromos = std::array<std::int32_t, kBlockedPromoSlots>;

// The fields of an accepted record; text and button keep the defaults when the record
// leaves them empty. Addresses other than http(s) count as empty.
struct PromoFields {
  std::int32_t id = 0;
  std::string text;
  std::string buttonText;
  std::string bannerUrl;
  std::string targetUrl;
};

// A record of 1 to 9,999 characters holding "|": id|text|button|banner|target, empty fields
// skipped (the later fields move forward). Nothing for any other text.
std::optional<PromoFields> ParsePromoRecord(std::string_view record, const PromoFields& defaults);

// "kvpromo<id>" + the banner address's extension (from its last "."), or + ".img" when the
// address has no ".", the extension holds "/", or the name would pass 255 bytes.
std::string BannerFileName(std::int32_t id, std::string_view bannerUrl);

bool IsPromoBlocked(const BlockedPromos& blocked, std::int32_t id);
enum class BlockOutcome { kAlreadyBlocked, kStored, kListFull };
// Stores the id at the first free slot unless it is there already.
BlockOutcome BlockPromoId(BlockedPromos& blocked, std::int32_t id);

// What a promotion needs from outside.
struct PromoEnvironment {
  std::function<std::string()> recordUrl;  // script address + the "load_promo" query
  std::function<std::string(const std::string& url)> downloadText;
  // True when the whole banner arrived at `target`; nothing is left there otherwise.
  std::function<bool(const std::string& url, const std::filesystem::path& target)> downloadBanner;
  std::filesystem::path bannerFolder;
  std::function<bool(std::int32_t id)> isBlocked;
  std::function<BlockOutcome(std::int32_t id)> block;  // stores and saves
  std::function<std::string(std::string_view key, std::string_view fallback)> text;
};

// Over the process-wide settings, the language texts, the HTTP client and the private
// temporary root; `stop` ends a download in flight.
PromoEnvironment DefaultPromoEnvironment(const std::atomic<bool>* stop = nullptr);

class Promo {
 public:
  explicit Promo(PromoEnvironment environment);

  void Reset();
  // Downloads and parses the record; true when one was accepted (ready is not set).
  bool Fetch();
  // A record is loaded and its banner file exists (reused when present).
  bool PrepareBanner();
  // A record can be had and its id is not declined.
  bool HasPromotion();
  bool IsBlocked();
  // "No, thanks": stores the id once and deletes the banner file.
  void Block();

  bool ready = false;
  PromoFields fields;
  std::filesystem::path bannerPath;

 private:
  PromoEnvironment environment_;
};

}  // namespace support

// The maker's web service as this copy knows it: every address, the reseller's short name,
// the product number and the display name. Settings, defaulting to the reserved ".invalid"
// domain, so an unconfigured copy contacts no one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class SettingsStore;
}

namespace support {

struct ServiceAddresses {
  std::string site = "https://www.fennary.invalid";  // no trailing slash
  std::string reportUrl = "https://www.fennary.invalid/uploadlog.php";
  std::string updateUrl = "https://www.fennary.invalid/fennary/version.txt";
  std::string updatingUrl = "https://www.fennary.invalid/fennary/";
  std::string promoUrl = "https://www.fennary.invalid/promos.php?";
  // "%d" stands for the product number.
  std::string orderUrl = "https://store.fennary.invalid/order/?id=%d&";
  std::string supportEmail = "support@fennary.invalid";
  std::string resellerShort = "fennarystore";
  std::int32_t productId = 0;
  std::string displayName = "Fennary";
};

// The stored values ("service.site", "service.reportUrl", ... "service.productId"); a missing
// or unreadable value keeps its default.
ServiceAddresses LoadServiceAddresses(const platform::SettingsStore& store);

// The process-wide record, read from the settings store on first use.
const ServiceAddresses& Addresses();
void SetAddressesForTesting(const ServiceAddresses& addresses);

// The order address with its product number filled in.
std::string FormatOrderAddress(const ServiceAddresses& addresses);

// A language text, or `fallback` when the language manager has none, gives the key itself,
// or only its built-in default (so a configured address wins over the built-in one).
std::string TextOrSetting(std::string_view key, const std::string& fallback);
// The language text of a key, or `fallback` when it is empty or exactly the key.
std::string GetTextOrDefault(std::string_view key, std::string_view fallback);

// "APP_UPDATE_URL", "APP_UPDATING_URL" and "SUPPORT_EMAIL" over the record.
std::string UpdateUrl();
std::string UpdatingUrl();
std::string SupportEmail();

}  // namespace support

// Service addresses from the settings store, and the language texts they stand behind.
#include "support/service_addresses.h"

#include <memory>
#include <mutex>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "platform/settings_store.h"

namespace support {
namespace {

// Supplies the service addresses and the language texts laid over them. Stored settings replace
// the defaults built into ServiceAddresses; Addresses() loads that record on first use and keeps
// it behind a mutex. UpdateUrl, UpdatingUrl and SupportEmail then let a language text take
// precedence over the record through TextOrSetting.
constexpr std::size_t kAddressBytes = 4096;

void ReadText(const platform::SettingsStore& store, const char* name, std::string& field) {
  if (auto text = store.ReadString(name, kAddressBytes)) {
    // An empty stored string counts as missing, so a blank setting cannot wipe out a default.
    if (!text->empty()) field = *text;
  }
}

std::mutex gAddressesMutex;
// The static is built on the first call, not at program start. Callers hold gAddressesMutex for as
// long as they use the returned reference.
std::shared_ptr<const ServiceAddresses>& CurrentAddresses() {
  static std::shared_ptr<const ServiceAddresses> current;
  return current;
}

}  // namespace

// All trailing slashes are cut from the site, because paths such as "/actions/promo.html" are
// appended with their own.
ServiceAddresses LoadServiceAddresses(const platform::SettingsStore& store) {
  ServiceAddresses addresses;
  ReadText(store, "service.site", addresses.site);
  ReadText(store, "service.reportUrl", addresses.reportUrl);
  ReadText(store, "service.updateUrl", addresses.updateUrl);
  ReadText(store, "service.updatingUrl", addresses.updatingUrl);
  ReadText(store, "service.promoUrl", addresses.promoUrl);
  ReadText(store, "service.orderUrl", addresses.orderUrl);
  ReadText(store, "service.supportEmail", addresses.supportEmail);
  ReadText(store, "service.resellerShort", addresses.resellerShort);
  ReadText(store, "service.displayName", addresses.displayName);
  if (auto id = store.ReadDword("service.productId")) addresses.productId = static_cast<std::int32_t>(*id);
  while (!addresses.site.empty() && addresses.site.back() == '/') addresses.site.pop_back();
  return addresses;
}

// The lock covers the whole first load, so threads arriving together wait and share one record.
// Settings changed later are not picked up.
const ServiceAddresses& Addresses() {
  std::lock_guard lock(gAddressesMutex);
  auto& current = CurrentAddresses();
  if (!current) {
    platform::SettingsStore store(app::SettingsFile());
    std::string error;
    (void)store.Load(error);  // an unreadable store leaves the defaults
    current = std::make_shared<const ServiceAddresses>(LoadServiceAddresses(store));
  }
  // Replaced only by tests, between calls; the record itself never changes.
  return *current;
}

void SetAddressesForTesting(const ServiceAddresses& addresses) {
  std::lock_guard lock(gAddressesMutex);
  CurrentAddresses() = std::make_shared<const ServiceAddresses>(addresses);
}

std::string FormatOrderAddress(const ServiceAddresses& addresses) {
  std::string url = addresses.orderUrl;
  // Only the first "%d" is replaced: "?id=%d&" with product 42 gives "?id=42&". An address without
  // it comes back unchanged.
  const auto at = url.find("%d");
  if (at != std::string::npos) url.replace(at, 2, std::to_string(addresses.productId));
  return url;
}

std::string TextOrSetting(std::string_view key, const std::string& fallback) {
  const auto& texts = app::LocaleManager::Instance();
  const std::string text = texts.GetString(key);
  // A text that differs from the built-in default wins even over a configured address.
  if (text.empty() || text == key || text == texts.GetDefaultText(key)) return fallback;
  return text;
}

// Unlike TextOrSetting, this accepts the built-in default text, which suits labels that have no
// configured counterpart.
std::string GetTextOrDefault(std::string_view key, std::string_view fallback) {
  std::string text = app::LocaleManager::Instance().GetString(key);
  if (text.empty() || text == key) return std::string(fallback);
  return text;
}

std::string UpdateUrl() { return TextOrSetting("APP_UPDATE_URL", Addresses().updateUrl); }
std::string UpdatingUrl() { return TextOrSetting("APP_UPDATING_URL", Addresses().updatingUrl); }
std::string SupportEmail() { return TextOrSetting("SUPPORT_EMAIL", Addresses().supportEmail); }

}  // namespace support

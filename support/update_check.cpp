// Update check: version parsing, the daily loop on its owned thread, the manual check.
#include "support/update_check.h"

#include <charconv>
#include <ctime>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/core/text_format.h"
#include "support/diagnostic_log.h"
#include "support/promotion.h"
#include "support/service_addresses.h"
#include "support/text_download.h"

namespace support {
namespace {

constexpr std::size_t kVersionCharacters = 9;
constexpr int kUpgradeDiscount = 50;

}  // namespace

// from_chars does not skip blanks, so the loop does. Reading stops at the first character that
// does not fit: "7.2.1" gives 7.2, and "v7" gives 0. The fixed format takes no exponent, so "1e5"
// is read as 1.
double ParseVersionNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  double value = 0;
  const char* begin = text.data() + at;
  const auto result = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc()) return 0;
  return value;
}

// The casts cut off the decimals: 8.0 against 7.9 is major (8 > 7), 7.9 against 7.1 is not (7 =
// 7).
bool IsMajorUpdate(std::string_view newest, std::string_view current) {
  return static_cast<long long>(ParseVersionNumber(newest)) > static_cast<long long>(ParseVersionNumber(current));
}

// Pass and RunManualUpdateCheck both take an empty result as "no answer" and then store no check
// time.
std::string FetchLatestVersion(const std::string& url, const std::atomic<bool>* stop) {
  return FirstCodePoints(DownloadTextFile(url, stop), kVersionCharacters);
}

// The notification callbacks and `sleep` stay empty for the caller to set. readState returns a
// copy made under the lock, so the loop holds no settings lock while it downloads.
UpdateCheckHooks DefaultUpdateCheckHooks() {
  UpdateCheckHooks hooks;
  hooks.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  hooks.fetchVersion = [](const std::atomic<bool>* stop) { return FetchLatestVersion(UpdateUrl(), stop); };
  hooks.hasPromotion = [](const std::atomic<bool>* stop) {
    Promo promo(DefaultPromoEnvironment(stop));
    return promo.HasPromotion();
  };
  hooks.readState = [] {
    std::lock_guard lock(app::SettingsMutex());
    const app::AppSettings& settings = app::Settings();
    return UpdateState{settings.lastUpdate, settings.disableUpdates != 0, settings.onceMajorUpdate != 0};
  };
  hooks.storeLastUpdate = [](std::uint64_t when) {
    std::lock_guard lock(app::SettingsMutex());
    app::Settings().lastUpdate = when;
    (void)app::SaveSettings();
  };
  return hooks;
}

UpdateChecker::UpdateChecker(UpdateCheckHooks hooks) : hooks_(std::move(hooks)) {}

UpdateChecker::~UpdateChecker() { Stop(); }

// Does nothing while a thread is still joinable, even one whose loop has ended by itself; Stop()
// must join it before a new start. The flags are reset before the thread exists, so it cannot see
// old values.
void UpdateChecker::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  finished_ = false;
  thread_ = std::thread([this] {
    RunLoop();
    finished_ = true;
  });
}

// The flag is set under the mutex so that the wake-up cannot fall between the sleeper's test and
// its wait; a lost one would hold up the join for as long as five minutes. The join comes after
// the lock is released, since the sleeper needs the mutex to wake. Not to be called from a hook on
// the worker: a thread cannot join itself.
void UpdateChecker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// A finished thread stays joinable until Stop() joins it, so `finished_` is needed to tell that
// the loop has ended.
bool UpdateChecker::running() const { return thread_.joinable() && !finished_.load(); }

bool UpdateChecker::Sleep(std::chrono::milliseconds duration) {
  if (hooks_.sleep) return hooks_.sleep(duration) && !stop_.load();
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: true means stop was asked for, hence the negation. A
  // spurious wake-up goes back to waiting for the rest of the time.
  return !wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

// One round; false when the loop ends.
bool UpdateChecker::Pass(bool& firstPass) {
  const std::int64_t now = hooks_.now();
  if (firstPass) {
    // Cleared before the question is asked, so a promotion check that throws is not repeated in
    // the next round.
    firstPass = false;
    if (hooks_.hasPromotion && hooks_.hasPromotion(&stop_) && hooks_.onPromoAvailable) hooks_.onPromoAvailable();
  }
  const UpdateState before = hooks_.readState();
  // With lastUpdate 1,000,000 the next check is due at 1,086,400; a stored 0 makes it due at once.
  // A round that is not due returns true without looking at disableUpdates.
  if (now < static_cast<std::int64_t>(before.lastUpdate) + kSecondsBetweenChecks) return true;

  const std::string version = hooks_.fetchVersion(&stop_);
  // After an empty answer the time is not stored, so the check stays due and is tried again after
  // the next pause.
  if (!version.empty()) {
    hooks_.storeLastUpdate(static_cast<std::uint64_t>(now));
    // Read again because the settings may have changed during the download. The notification is
    // held back only when disableUpdates and onceMajorUpdate are both set.
    const UpdateState state = hooks_.readState();
    if (ParseVersionNumber(version) > ParseVersionNumber(GetProgramVersion()) &&
        (!state.disableUpdates || !state.onceMajorUpdate) && hooks_.onUpdateAvailable) {
      hooks_.onUpdateAvailable(IsMajorUpdate(version, GetProgramVersion()), version);
    }
  }
  // Read once more, so updates switched off during the download or the notification end the loop
  // in this round.
  return !hooks_.readState().disableUpdates;
}

void UpdateChecker::RunLoop() {
  bool firstPass = true;
  while (!stop_.load()) {
    bool goOn = true;
    try {
      // If Pass throws, `goOn` keeps its true and the loop goes on to the pause, so a failing hook
      // cannot cause a busy loop.
      goOn = Pass(firstPass);
    } catch (...) {
      // A failed round is tried again after the pause.
    }
    if (!goOn || stop_.load()) return;
    if (!Sleep(kUpdateLoopSleep)) return;
  }
}

// The caller must keep the result: destroying it stops and joins the thread. Null means that no
// thread was started.
std::unique_ptr<UpdateChecker> StartUpdateCheck(UpdateCheckHooks hooks) {
  if (hooks.readState().disableUpdates) return nullptr;
  auto checker = std::make_unique<UpdateChecker>(std::move(hooks));
  checker->Start();
  return checker;
}

void RunManualUpdateCheck(const ManualCheckHooks& hooks) {
  const std::string version = hooks.fetchVersion();
  if (version.empty()) {
    hooks.showNoUpdates();
    return;
  }
  // Stored as soon as an answer is there, whether or not it turns out to be new. The versions are
  // then compared as text, without parsing.
  hooks.storeLastUpdate(static_cast<std::uint64_t>(hooks.now()));
  if (version == hooks.appVersionText) {
    hooks.showNoUpdates();
    return;
  }
  // The page opens only when the dialog was accepted; any other way of closing it ends the check
  // here.
  if (hooks.runUpdateDialog(version)) hooks.openUrl(hooks.updatingUrl);
}

// With program version 7.2, "8.0" is major: the heading ends in " - v8.0", the message gets a
// second paragraph with "50% off", and the OK button takes the order caption. "7.3" has one
// paragraph and the update caption, and showCheckbox keeps its default true.
UpdateDialogModel BuildUpdateDialogModel(const std::string& version, bool onceMajorUpdate) {
  UpdateDialogModel model;
  model.major = IsMajorUpdate(version, GetProgramVersion());
  const std::string update = GetTextOrDefault("UPDATE", "Update");
  model.title = update;
  model.heading = update + " - v" + version;
  constexpr std::string_view kInfo = "A new version (%s) of the program is now available. Would you like to update?";
  model.message = app::FormatText(GetTextOrDefault("UPDATE_INFO", kInfo), kInfo, {app::FormatArg::Text(version)});
  if (model.major) {
    constexpr std::string_view kMajor =
        "As a registered user you are eligible to upgrade to %s at %d%% off new license prices.";
    model.message += "\n\n";
    model.message += app::FormatText(GetTextOrDefault("MAJOR_UPDATE_INFO", kMajor), kMajor,
                                     {app::FormatArg::Text(version), app::FormatArg::Number(kUpgradeDiscount)});
    model.showCheckbox = onceMajorUpdate;
  }
  model.okCaption = model.major ? GetTextOrDefault("ID_HELP_ORDERONLINE", "Buy Now!") : update;
  model.cancelCaption = GetTextOrDefault("IDCANCEL", "Cancel");
  model.checkboxText = GetTextOrDefault("DONT_UPDATE", "Do not check for updates.");
  return model;
}

std::string GetReportBugMenuText() { return GetTextOrDefault("MENU_HELP_REPORTBUG", "Report a Bug..."); }

}  // namespace support

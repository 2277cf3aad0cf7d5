// The update check: the version file, the background loop (at most one check a day), the
// manual check of the Help menu and the texts of the update dialog.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace support {

inline constexpr int kCommandCheckNewVersion = 32791;
inline constexpr std::int64_t kSecondsBetweenChecks = 86'400;
inline constexpr std::chrono::milliseconds kUpdateLoopSleep{300'000};

// A version text as a decimal number with a point, read without regard to the C locale
// ("1.10" is 1.1); 0 when it does not start with a number.
double ParseVersionNumber(std::string_view text);
// The newest version's integer part is above that of `current`.
bool IsMajorUpdate(std::string_view newest, std::string_view current = FNRY_VERSION);

// The version file at `url`: downloaded, trimmed and cut to its first nine characters.
std::string FetchLatestVersion(const std::string& url, const std::atomic<bool>* stop = nullptr);

struct UpdateState {
  std::uint64_t lastUpdate = 0;
  bool disableUpdates = false;
  bool onceMajorUpdate = false;
};

// What the loop needs from its surroundings. Empty notification callbacks are simply not
// called (nothing in the main window listens to them).
struct UpdateCheckHooks {
  std::function<std::int64_t()> now;  // seconds since 1970
  std::function<std::string(const std::atomic<bool>* stop)> fetchVersion;
  std::function<bool(const std::atomic<bool>* stop)> hasPromotion;
  std::function<UpdateState()> readState;
  std::function<void(std::uint64_t)> storeLastUpdate;  // sets the field and saves
  std::function<void(bool major, const std::string& version)> onUpdateAvailable;
  std::function<void()> onPromoAvailable;
  // Waits up to the given time; false when the wait was ended for the loop to stop. Empty:
  // the checker's own wait, which Stop() cuts short.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// Hooks over the process-wide settings, the language texts and the HTTP client.
UpdateCheckHooks DefaultUpdateCheckHooks();

// Owns the update-check thread: Start() runs the loop on it, Stop() (and the destructor)
// wakes it, aborts a download in flight and joins it.
class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateCheckHooks hooks);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  void Start();
  void Stop();
  bool running() const;
  // The loop on the calling thread (tests); returns when updates are switched off at a due
  // check, or when a wait is ended.
  void RunLoop();

 private:
  bool Pass(bool& firstPass);
  bool Sleep(std::chrono::milliseconds duration);

  UpdateCheckHooks hooks_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// Start-up: a running checker, or none when updates are switched off.
std::unique_ptr<UpdateChecker> StartUpdateCheck(UpdateCheckHooks hooks);

// The Help command "Check new version", with its surroundings as callbacks.
struct ManualCheckHooks {
  std::function<std::string()> fetchVersion;
  std::function<std::int64_t()> now;
  std::function<void(std::uint64_t)> storeLastUpdate;
  std::function<void()> showNoUpdates;
  std::function<bool(const std::string& version)> runUpdateDialog;  // true on OK
  std::function<void(const std::string& url)> openUrl;
  std::string appVersionText;  // the language text "APP_VER"
  std::string updatingUrl;     // "APP_UPDATING_URL"
};
void RunManualUpdateCheck(const ManualCheckHooks& hooks);

// What the update dialog shows for a version.
struct UpdateDialogModel {
  bool major = false;
  std::string title;           // "UPDATE"
  std::string heading;         // "UPDATE" + " - v" + version
  std::string message;         // "UPDATE_INFO" (+ two line breaks + "MAJOR_UPDATE_INFO")
  std::string okCaption;       // "ID_HELP_ORDERONLINE" for a major update, else "UPDATE"
  std::string cancelCaption;   // "IDCANCEL"
  std::string checkboxText;    // "DONT_UPDATE"
  bool showCheckbox = true;    // hidden for a major update while onceMajorUpdate is 0
};
UpdateDialogModel BuildUpdateDialogModel(const std::string& version, bool onceMajorUpdate);

// "MENU_HELP_REPORTBUG", or "Report a Bug..." when the language gives none.
std::string GetReportBugMenuText();

}  // namespace support

// The main window's side of the support subsystem: the Help menu's items and commands, the
// crash offer, the weekly partner offer and the start-up check of the offer button. The
// window calls these; each takes what it touches, so tests run them on plain widgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <functional>

#include "support/web_links.h"

class QAction;
class QMenuBar;
class QMenu;
class QWidget;

namespace support::ui {

// The last pop-up of the bar is Help: "Check new version" (command 32791 in the action's
// data) goes in two places before its end (at the end with fewer than two items); with
// `withSubMenus`, the pop-up just before Help goes. The inserted action, or null without
// a Help pop-up.
QAction* InsertHelpMenuItems(QMenuBar* bar, bool withSubMenus);

// Relabels the items of the menu whose data hold the commands 32787, 32791, 32816, 32819,
// 32820, 32821 and 32822; others are left alone.
void RelabelSupportItems(QMenu* menu);

// Runs the handler of a support command (32787, 32791, 32995 and the five web pages);
// false for any other command.
bool RunSupportCommand(int command, QWidget* window, const UrlOpener& open);

// The crash offer (message 32834): the "crash.offer" line, then the report in crash mode.
// `showReport` stands for ShowProblemReport (tests pass a fake).
void OnCrashOffer(QWidget* window, const std::function<void(QWidget*, bool)>& showReport = {});

// The weekly partner offer at start-up: when due, `runDialog` (default: the partner offer
// dialog, modal) runs, then `lastPLOV` becomes `now` and the settings are saved.
// True when it was shown.
bool ShowWeeklyPartnerOffer(QWidget* window, std::int64_t now, const UrlOpener& open,
                            const std::function<void()>& runDialog = {});

// Start-up step of the offer button: hidden, then shown when this is a partner edition or a
// promotion waits. The promotion question runs on a worker that this object owns; the answer
// reaches the button on the GUI thread (dropped when the button is gone). Destroying the
// object aborts a download in flight and joins the worker. `hasPromotion` stands for the
// promotion check (default: a promotion of its own over the network).
class OfferButtonCheck {
 public:
  using Question = std::function<bool(const std::atomic<bool>* stop)>;
  OfferButtonCheck(QWidget* button, Question hasPromotion = {});
  ~OfferButtonCheck();
  OfferButtonCheck(const OfferButtonCheck&) = delete;
  OfferButtonCheck& operator=(const OfferButtonCheck&) = delete;
  // Blocks until the worker has answered (tests).
  void Wait();

 private:
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace support::ui

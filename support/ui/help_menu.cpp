/*
 * Connects the support functions to the Qt window: it adds and relabels menu items, maps command
 * numbers to actions, and shows the crash report and weekly partner offer. Menu items carry their
 * command number as action data, which RelabelSupportItems reads to renew their texts.
 * OfferButtonCheck keeps a button hidden while a worker thread asks whether there is a promotion,
 * then posts the result to the GUI thread.
 */
#include "support/ui/help_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/core/app_settings.h"
#include "support/diagnostic_log.h"
#include "support/partner_offer.h"
#include "support/problem_report.h"
#include "support/promotion.h"
#include "support/service_addresses.h"
#include "support/tracking_query.h"
#include "support/ui/partner_offer_dialog.h"
#include "support/ui/report_bug_dialog.h"
#include "support/ui/update_dialog.h"
#include "support/update_check.h"

namespace support::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QAction* InsertHelpMenuItems(QMenuBar* bar, bool withSubMenus) {
  if (bar == nullptr) return nullptr;
  const QList<QAction*> top = bar->actions();
  int helpAt = -1;
  // Searching from the right takes the last top-level entry with a menu as Help, passing over
  // plain actions behind it.
  for (int i = static_cast<int>(top.size()) - 1; i >= 0; --i) {
    if (top[i]->menu() != nullptr) {
      helpAt = i;
      break;
    }
  }
  if (helpAt < 0) return nullptr;
  QMenu* help = top[helpAt]->menu();
  const QList<QAction*> items = help->actions();
  const int count = static_cast<int>(items.size());
  auto* check = new QAction(Q(GetTextOrDefault("CHECK_NEW_VER", "Check new version")), help);
  check->setData(kCommandCheckNewVersion);
  if (count < 2) {
    help->addAction(check);
  } else {
    // Goes in front of the last two entries: A, B, C, D becomes A, B, new, C, D. A menu with fewer
    // than two entries gets it at the end.
    help->insertAction(items[count - 2], check);
  }
  if (withSubMenus) {
    // Takes the nearest menu left of Help off the bar. removeAction does not delete the action,
    // and top is a copy of the list, so its indexes stay valid.
    for (int i = helpAt - 1; i >= 0; --i) {
      if (top[i]->menu() != nullptr) {
        bar->removeAction(top[i]);
        break;
      }
    }
  }
  return check;
}

void RelabelSupportItems(QMenu* menu) {
  if (menu == nullptr) return;
  for (QAction* action : menu->actions()) {
    if (action->menu() != nullptr) RelabelSupportItems(action->menu());
    bool isNumber = false;
    const int command = action->data().toInt(&isNumber);
    // Actions without a number in their data, such as separators, keep their text; so do numbers
    // for which WebCommandLabel gives an empty label.
    if (!isNumber) continue;
    if (command == kCommandSendFeedback) {
      action->setText(Q(GetReportBugMenuText()));
    } else if (command == kCommandCheckNewVersion) {
      action->setText(Q(GetTextOrDefault("CHECK_NEW_VER", "Check new version")));
    } else if (const std::string label = WebCommandLabel(command); !label.empty()) {
      action->setText(Q(label));
    }
  }
}

// True means the command number was recognised, not that the action succeeded; false leaves other
// numbers to the caller.
bool RunSupportCommand(int command, QWidget* window, const UrlOpener& open) {
  switch (command) {
    case kCommandSendLog: ShowProblemReport(window, false); return true;
    case kCommandSendFeedback: OnSendFeedback(open); return true;
    case kCommandCheckNewVersion: OnCheckNewVersion(window, open); return true;
    case kCommandSoftwareDeals: OnSoftwareDeals(open); return true;
    case kCommandTodaysOffer: OnTodaysOffer(open); return true;
    case kCommandNewsletter: OnNewsletter(open); return true;
    case kCommandProducts: OnProducts(open); return true;
    case kCommandSupport: OnSupport(open); return true;
    default: return false;
  }
}

void OnCrashOffer(QWidget* window, const std::function<void(QWidget*, bool)>& showReport) {
  Log("crash.offer", "prev session ended with a dump");
  if (showReport) {
    showReport(window, true);
  } else {
    ShowProblemReport(window, true);
  }
}

bool ShowWeeklyPartnerOffer(QWidget* window, std::int64_t now, const UrlOpener& open,
                            const std::function<void()>& runDialog) {
  std::int32_t partnerId = -1;
  std::uint64_t lastShown = 0;
  {
    // The lock must be gone before the dialog opens: TrackingContext::Current locks the same
    // mutex, and exec blocks until the user closes the window.
    std::lock_guard lock(app::SettingsMutex());
    partnerId = app::Settings().partnerId;
    lastShown = app::Settings().lastPLOV;
  }
  if (!IsWeeklyPartnerOfferDue(partnerId, lastShown, now)) return false;
  if (runDialog) {
    runDialog();
  } else {
    PartnerOfferDialog dialog(BuildPartnerOfferPage(TrackingContext::Current()), open, window);
    dialog.exec();
  }
  std::lock_guard lock(app::SettingsMutex());
  // Stored after the dialog closes, whatever the user chose there, and saved so the interval also
  // holds across restarts. The value is the caller's now, not the closing time.
  app::Settings().lastPLOV = static_cast<std::uint64_t>(now);
  (void)app::SaveSettings();
  return true;
}

OfferButtonCheck::OfferButtonCheck(QWidget* button, Question hasPromotion) {
  if (button == nullptr) return;
  button->hide();
  // A partner edition shows the button at once and starts no thread.
  if (IsPartnerEdition()) {
    button->show();
    return;
  }
  if (!hasPromotion) {
    // The Promo is created inside the worker, so its setup and blocking download stay off the GUI
    // thread, and the stop flag reaches the download.
    hasPromotion = [](const std::atomic<bool>* stop) {
      Promo promo(DefaultPromoEnvironment(stop));
      return promo.HasPromotion();
    };
  }
  // Made and only ever looked into on the GUI thread; the worker just passes it on.
  auto target = std::make_shared<const QPointer<QWidget>>(button);
  // The worker uses this for stop_, so the object must outlive it; the destructor ensures that by
  // joining.
  worker_ = std::thread([this, target, question = std::move(hasPromotion)] {
    const bool show = question(&stop_);
    if (!show || stop_.load()) return;
    // The queued call runs on the application object's thread, perhaps after this object is gone,
    // so it captures only target. The QPointer reads as null if the button has been destroyed
    // meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [target] {
          if (*target) (*target)->show();
        },
        Qt::QueuedConnection);
  });
}

OfferButtonCheck::~OfferButtonCheck() {
  // Set before waiting so that a running download can end early; the join is required because
  // destroying a joinable std::thread terminates the program.
  stop_ = true;
  Wait();
}

void OfferButtonCheck::Wait() {
  // The check covers the cases where no worker was started or it was already joined, so Wait can
  // be called repeatedly.
  if (worker_.joinable()) worker_.join();
}

}  // namespace support::ui

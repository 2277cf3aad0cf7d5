/*
 * Connects the support features to the main window. The constructor builds one URL opener and
 * hands it to the Help, feedback and offer handlers, then starts the update check; AfterStart
 * makes the start-up offers. The handlers capture this object, so it has to exist for as long as
 * they can fire.
 */
#include "app/support_side.h"

#include <ctime>

#include <QAction>
#include <QPushButton>
#include <QTimer>

#include "app/main_window/main_window.h"
#include "app/main_window/window_messages.h"
#include "gui/ui_services.h"
#include "support/crash_capture.h"
#include "support/problem_report.h"
#include "support/ui/help_menu.h"
#include "support/ui/promo_dialog.h"
#include "support/ui/report_bug_dialog.h"
#include "support/ui/update_dialog.h"
#include "support/update_check.h"

namespace app {

SupportSide::SupportSide(MainWindow& window) : window_(window) {
  gui::UrlOpener* urls = window.services().urls;
  // Returns false when there is no URL service. Strict parsing makes a malformed address an
  // invalid QUrl instead of repairing it.
  open_ = [urls](const std::string& url) {
    return urls != nullptr && urls->Open(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  };
  // Our menu bar has no maker's pop-up before Help, so nothing is removed.
  if (QAction* check = support::ui::InsertHelpMenuItems(window.menuBar(), false)) {
    QObject::connect(check, &QAction::triggered, &window, [this] { support::ui::OnCheckNewVersion(&window_, open_); });
  }
  window.SetCommandHandler(ids::kSendLog, [this] { support::ui::ShowProblemReport(&window_, false); });
  window.SetCommandHandler(ids::kSendFeedback, [this] { support::OnSendFeedback(open_); });
  if (auto* offer = qobject_cast<QPushButton*>(window.control(ids::kOffer))) {
    QObject::connect(offer, &QPushButton::clicked, &window, [this] { support::ui::OnOfferButton(&window_, open_); });
    offerCheck_ = std::make_unique<support::ui::OfferButtonCheck>(offer);
  }
  updates_ = support::StartUpdateCheck(support::DefaultUpdateCheckHooks());
}

// The explicit resets end the offer check before the update check; default member destruction
// would run in the reverse order.
SupportSide::~SupportSide() {
  offerCheck_.reset();
  updates_.reset();
}

void SupportSide::AfterStart() {
  (void)support::ui::ShowWeeklyPartnerOffer(&window_, static_cast<std::int64_t>(std::time(nullptr)), open_);
  // The zero timer defers the crash offer until control returns to the event loop, so AfterStart
  // does not wait for it.
  if (support::HasCrashDumps()) QTimer::singleShot(0, &window_, [this] { support::ui::OnCrashOffer(&window_); });
}

}  // namespace app

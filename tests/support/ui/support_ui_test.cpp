// The support dialogs and the Help menu side on plain widgets, with screenshots of the dialogs.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "app/core/app_settings.h"
#include "support/crash_capture.h"
#include "support/diagnostic_log.h"
#include "support/partner_offer.h"
#include "support/problem_report.h"
#include "support/ui/help_menu.h"
#include "support/ui/partner_offer_dialog.h"
#include "support/ui/promo_dialog.h"
#include "support/ui/report_bug_dialog.h"
#include "support/ui/safe_text_browser.h"
#include "support/ui/update_dialog.h"
#include "testing/read_file.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

using namespace support;
using namespace support::ui;

namespace {

// Drives the support dialogs, the Help menu and the start-up offers as a user would, by clicking,
// typing and sending signals, and reads the result from widgets, the settings file and the log.
// Callbacks take the place of the browser, the network and modal windows, so each test can count
// what would have happened. The tests share one temporary configuration folder and the
// process-wide settings, and put back what they change there. This helper also saves a picture of
// a dialog for viewing; the picture is not compared with anything.
void Shoot(QWidget& widget, const QString& name) {
  const QString folder = QStringLiteral(FNRY_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  widget.show();
  // Lets the pending show and layout events run, so that the picture has the final layout.
  QApplication::processEvents();
  // QVERIFY returns from this helper alone: a failed save marks the test as failed, but the caller
  // goes on.
  QVERIFY(widget.grab().save(folder + "/" + name + ".png"));
}

// Keeps the pointer to the list, so the list must outlive the environment and any Promo made from
// it. The record is empty and downloads fail, so a test fills in the Promo's fields itself.
PromoEnvironment OfflineEnvironment(BlockedPromos* blocked) {
  PromoEnvironment e;
  e.recordUrl = [] { return std::string(); };
  e.downloadText = [](const std::string&) { return std::string(); };
  e.downloadBanner = [](const std::string&, const std::filesystem::path&) { return false; };
  e.isBlocked = [blocked](std::int32_t id) { return IsPromoBlocked(*blocked, id); };
  e.block = [blocked](std::int32_t id) { return BlockPromoId(*blocked, id); };
  e.text = [](std::string_view, std::string_view fallback) { return std::string(fallback); };
  return e;
}

// A small picture in the banner's place.
void WriteBanner(const std::filesystem::path& path) {
  // Written as a real PNG, because the dialog has to decode it and not just find the file.
  QImage image(600, 150, QImage::Format_RGB32);
  image.fill(QColor(20, 90, 160));
  QVERIFY(image.save(QString::fromStdString(path.string()), "PNG"));
}

}  // namespace

// Qt Test runs each private slot as a test, in the order declared, on one object. State left in
// the settings or the folder would therefore reach the tests below.
class SupportUiTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The folder has to exist before its path goes into the environment variable. With that set,
    // settings are saved here and not in the user's own configuration.
    config = std::make_unique<fnrytest::TempFolder>();
    env = std::make_unique<fnrytest::ScopedEnv>("XDG_CONFIG_HOME", config->path().string());
    SetLogFilePathForTesting(config->path() / "kestrelvin.log");
  }
  // Log writes stop going to the temporary folder before the folder is removed with this object.
  void cleanupTestCase() { SetLogFilePathForTesting({}); }

  // "Check new version" goes two places before the end of Help; the pop-up before it goes.
  void helpMenuItems() {
    // Each pair is the number of items and the expected place. Five items give 5 - 2 = 3 and two
    // give 0; with one or none there are not two to skip, so the new item goes to the end.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 3}};
    for (const auto& [items, expectedAt] : cases) {
      QMenuBar bar;
      bar.addMenu("File");
      bar.addMenu("Maker");
      QMenu* help = bar.addMenu("Help");
      for (int i = 0; i < items; ++i) {
        // A separator counts as an item: the new entry lands at index 3, directly before it.
        if (items == 5 && i == 3) {
          help->addSeparator();
        } else {
          help->addAction(QString("item %1").arg(i));
        }
      }
      QAction* inserted = InsertHelpMenuItems(&bar, true);
      QVERIFY(inserted != nullptr);
      QCOMPARE(help->actions().size(), items + 1);
      QCOMPARE(help->actions().indexOf(inserted), expectedAt);
      QCOMPARE(inserted->text(), QString("Check new version"));
      QCOMPARE(inserted->data().toInt(), kCommandCheckNewVersion);
      // Of File, Maker and Help, the middle menu is gone.
      QCOMPARE(bar.actions().size(), 2);
      QCOMPARE(bar.actions()[0]->text(), QString("File"));
    }
    QMenuBar empty;
    // Without a menu to insert into the result is null, so callers must check it.
    QVERIFY(InsertHelpMenuItems(&empty, true) == nullptr);
  }

  void relabelItems() {
    QMenu help;
    QAction* report = help.addAction("x");
    // The command number in the item's data decides the new label; the placeholder texts "x" and
    // "y" play no part.
    report->setData(kCommandSendFeedback);
    QAction* news = help.addAction("y");
    news->setData(kCommandNewsletter);
    QAction* other = help.addAction("About");
    other->setData(32778);
    RelabelSupportItems(&help);
    QCOMPARE(report->text(), QString("Report a Bug..."));
    QCOMPARE(news->text(), QString("Free Kestrelvin newsletter"));
    // An item with another command number keeps its text.
    QCOMPARE(other->text(), QString("About"));
  }

  // Shown once eight days after the last showing, not after six, never without partner data.
  void weeklyPartnerOffer() {
    // A fixed time makes the day counts exact, whatever the clock says.
    const std::int64_t now = 1'700'000'000;
    struct Case {
      std::int32_t partnerId;
      std::int64_t daysAgo;
      bool shown;
    };
    const Case cases[] = {{5, 6, false}, {5, 8, true}, {0, 8, false}, {-1, 8, false}};
    for (const Case& c : cases) {
      {
        // The inner braces release the settings lock before ShowWeeklyPartnerOffer is called, so
        // that it does not run with the mutex held by this test.
        std::lock_guard lock(app::SettingsMutex());
        app::Settings().partnerId = c.partnerId;
        app::Settings().lastPLOV = static_cast<std::uint64_t>(now - c.daysAgo * 86400);
      }
      int runs = 0;
      // The last callback takes the place of running the dialog; otherwise a modal window would
      // wait for input.
      const bool shown = ShowWeeklyPartnerOffer(nullptr, now, [](const std::string&) { return true; }, [&runs] { ++runs; });
      QCOMPARE(shown, c.shown);
      QCOMPARE(runs, c.shown ? 1 : 0);
      app::AppSettings stored;
      // Reads the file back into a separate object, which proves that the showing was saved and
      // not just changed in memory.
      app::LoadSettings(stored, app::SettingsFile());
      if (c.shown) {
        QCOMPARE(stored.lastPLOV, static_cast<std::uint64_t>(now));
        // One minute later the new time already blocks a second showing. The opener may be empty
        // because no dialog is reached.
        QVERIFY(!ShowWeeklyPartnerOffer(nullptr, now + 60, {}, [&runs] { ++runs; }));
      }
    }
    std::lock_guard lock(app::SettingsMutex());
    // Back to no partner, since later tests read the same settings.
    app::Settings().partnerId = -1;
  }

  // With a dump of an earlier run: the "crash.offer" line, then the report in crash mode.
  void crashOffer() {
    // The temporary stream closes at the end of this statement, so the dump is on disk before the
    // search. The search goes by the file, and the content does not matter here.
    std::ofstream(config->path() / "crash-20240101-000000.dmp") << "dump";
    QVERIFY(HasCrashDumps());
    QWidget window;
    QWidget* seenWindow = nullptr;
    bool seenCrashMode = false;
    // Records the arguments instead of opening the report dialog.
    OnCrashOffer(&window, [&](QWidget* parent, bool crashMode) {
      seenWindow = parent;
      seenCrashMode = crashMode;
    });
    QCOMPARE(seenWindow, &window);
    QVERIFY(seenCrashMode);
    QVERIFY(fnrytest::ReadFile(config->path() / "kestrelvin.log").find("| crash.offer | prev session ended with a dump") !=
            std::string::npos);
    // Leaves no dump behind for the tests that follow.
    DeleteCrashDumps();
  }

  // Start-up: the button stays hidden until the worker answers yes; a partner edition shows it.
  void offerButton() {
    for (const bool answer : {false, true}) {
      QPushButton button("offer");
      // Shown first, so that the hidden state checked below must come from OfferButtonCheck.
      button.show();
      OfferButtonCheck check(&button, [answer](const std::atomic<bool>*) { return answer; });
      QVERIFY(button.isHidden());
      check.Wait();
      // The worker has finished after Wait, but its answer reaches the button through the event
      // loop, so the events must run before the check.
      QApplication::processEvents();
      QCOMPARE(!button.isHidden(), answer);
    }
    {
      // The button goes before the answer comes: nothing is touched.
      auto button = std::make_unique<QPushButton>("offer");
      OfferButtonCheck check(button.get(), [](const std::atomic<bool>*) {
        // The delay keeps the worker busy while the button is destroyed, so the answer arrives for
        // a button that no longer exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
      });
      button.reset();
      check.Wait();
      QApplication::processEvents();
    }
    {
      std::lock_guard lock(app::SettingsMutex());
      // Any later OfferButtonCheck sees this partner id, so it is reset at the end of the test.
      app::Settings().partnerId = 9;
    }
    QPushButton partner("offer");
    OfferButtonCheck check(&partner, [](const std::atomic<bool>*) { return false; });
    check.Wait();
    // The worker says no and the test never calls show, so the partner id alone made the button
    // visible.
    QVERIFY(!partner.isHidden());
    std::lock_guard lock(app::SettingsMutex());
    app::Settings().partnerId = -1;
  }

  void reportDialog() {
    // The crash form is built first, then the plain menu form. Both are driven without exec, so
    // nothing blocks.
    ReportBugDialog dialog(BuildReportDialogTexts(true, true));
    QCOMPARE(dialog.windowTitle(), QString("Report a Bug"));
    QVERIFY(dialog.diagnosticsBox()->isChecked());
    QCOMPARE(dialog.diagnosticsBox()->text(), QString("Send diagnostic log and crash report (recommended)"));
    QTest::keyClicks(dialog.noteField(), "It froze");
    QTest::keyClicks(dialog.emailField(), "me@example.invalid");
    Shoot(dialog, "report_dialog_crash");
    // Accepting is what turns the answer into "send"; the plain dialog below is rejected and
    // answers no.
    dialog.accept();
    const ReportDialogAnswer answer = dialog.Answer();
    QVERIFY(answer.send);
    QCOMPARE(answer.note, std::string("It froze"));
    QCOMPARE(answer.email, std::string("me@example.invalid"));
    ReportBugDialog plain(BuildReportDialogTexts(false, false));
    Shoot(plain, "report_dialog_menu");
    plain.reject();
    QVERIFY(!plain.Answer().send);
  }

  // Minor and major texts; ticking the box switches updates off on either button.
  void updateDialog() {
    // All three dialogs raise the same counter, so each check sees the sum so far.
    int disabled = 0;
    UpdateDialog minor(BuildUpdateDialogModel("1.7", false), [&disabled] { ++disabled; });
    QCOMPARE(minor.okButton()->text(), QString("Update"));
    QVERIFY(!minor.dontUpdateBox()->isHidden());
    Shoot(minor, "update_dialog_minor");
    minor.dontUpdateBox()->setChecked(true);
    minor.okButton()->click();
    // Ticking the box does not cancel the update: the dialog is still accepted, and the callback
    // runs once.
    QCOMPARE(minor.result(), int(QDialog::Accepted));
    QCOMPARE(disabled, 1);

    UpdateDialog major(BuildUpdateDialogModel("2.0", false), [&disabled] { ++disabled; });
    QCOMPARE(major.okButton()->text(), QString("Buy Now!"));
    QVERIFY(major.dontUpdateBox()->isHidden());
    QVERIFY(major.message()->text().contains("50% off"));
    Shoot(major, "update_dialog_major");
    // The second argument decides here: with true, even a major version offers the box.
    UpdateDialog majorOnce(BuildUpdateDialogModel("2.0", true), [&disabled] { ++disabled; });
    QVERIFY(!majorOnce.dontUpdateBox()->isHidden());
    majorOnce.dontUpdateBox()->setChecked(true);
    majorOnce.reject();
    // Still the 1 from the minor dialog: reject, called directly, adds nothing.
    QCOMPARE(disabled, 1);
  }

  // With a banner: its picture and "Remind me"; without: the built-in picture and no reminder.
  // Only http(s) links of the text open; "No, thanks" declines.
  void promoDialog() {
    fnrytest::TempFolder folder;
    BlockedPromos blocked{};
    Promo promo(OfflineEnvironment(&blocked));
    // Set by hand in place of PrepareBanner, which would find no record in the offline
    // environment.
    promo.ready = true;
    promo.fields.id = 17;
    // Mixes one web link with a local link and a local picture, to show that the text is displayed
    // while its addresses are filtered.
    promo.fields.text = "<b>Try Tarnwick</b> - <a href='https://site.invalid/t'>more</a> "
                        "<a href='file:///etc/passwd'>local</a> <img src='file:///etc/hostname'>";
    promo.fields.buttonText = "Get it";
    promo.fields.targetUrl = "https://site.invalid/get";
    promo.bannerPath = folder / "kvpromo17.png";
    WriteBanner(promo.bannerPath);
    std::vector<std::string> opened;
    const UrlOpener open = [&opened](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    PromoDialog withBanner(promo, open);
    QVERIFY(withBanner.bannerLoaded());
    QVERIFY(!withBanner.remindButton()->isHidden());
    QCOMPARE(withBanner.windowTitle(), QString("Get it"));
    Shoot(withBanner, "promo_dialog_banner");
    // Sending the signal is the same as a click on the link, without having to find its place on
    // the screen.
    emit withBanner.textView()->anchorClicked(QUrl("file:///etc/passwd"));
    emit withBanner.textView()->anchorClicked(QUrl("javascript:alert(1)"));
    emit withBanner.textView()->anchorClicked(QUrl("https://site.invalid/t"));
    // Three clicks, one address: the file and javascript links never reach the opener.
    QCOMPARE(opened, std::vector<std::string>{"https://site.invalid/t"});
    withBanner.openButton()->click();
    // The button opens the record's target, not the link in the text, and closes the dialog as
    // accepted.
    QCOMPARE(opened.back(), std::string("https://site.invalid/get"));
    QCOMPARE(withBanner.result(), int(QDialog::Accepted));

    // A path without a file makes loading fail, which selects the built-in picture.
    promo.bannerPath = folder / "missing.png";
    PromoDialog without(promo, open);
    QVERIFY(!without.bannerLoaded());
    QVERIFY(without.remindButton()->isHidden());
    Shoot(without, "promo_dialog_builtin");
    without.noThanksButton()->click();
    // The click went through Promo and the environment's callback into the local list.
    QCOMPARE(blocked[0], 17);
  }

  void partnerOfferDialog() {
    TrackingContext context;
    context.partnerId = 3;
    context.partnerOff = 25;
    context.partnerName = "Acme";
    context.appName = "Fennary";
    context.site = "https://www.fennary.invalid";
    context.orderUrl = "https://store.fennary.invalid/order/?id=0&";
    std::vector<std::string> opened;
    // The page is built beforehand, so the dialog needs just its texts, its addresses and an
    // opener.
    PartnerOfferDialog dialog(BuildPartnerOfferPage(context), [&opened](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    QCOMPARE(dialog.orderButton()->text(), QString("Buy Now!"));
    QCOMPARE(dialog.dealsButton()->text(), QString("Get Now"));
    Shoot(dialog, "partner_offer_dialog");
    // The order of the clicks fixes the order of the addresses checked below.
    dialog.orderButton()->click();
    dialog.dealsButton()->click();
    QCOMPARE(opened.size(), std::size_t{2});
    QVERIFY(opened[0].find("action-plov_order_button") != std::string::npos);
    QVERIFY(opened[1].find("/actions/promo.html?a_aid=kestrelvin&off=25&") != std::string::npos);
  }

  void safeBrowserLoadsNothing() {
    SafeTextBrowser view([](const std::string&) {});
    const QImage refused = view.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).value<QImage>();
    // A refused picture comes back as a single pixel, not as an empty value, so the file was not
    // read.
    QCOMPARE(refused.size(), QSize(1, 1));
    // A refused style sheet gives an invalid value instead.
    QVERIFY(!view.loadResource(QTextDocument::StyleSheetResource, QUrl("file:///etc/x.css")).isValid());
    QImage picture(4, 4, QImage::Format_RGB32);
    view.AddImage("boxes.bmp", picture);
    // A picture added under a name is served in full size, so the refusal above depends on the
    // address and not on the kind of resource.
    QCOMPARE(view.loadResource(QTextDocument::ImageResource, QUrl("boxes.bmp")).value<QImage>().size(), QSize(4, 4));
  }

 private:
  // Declared before env and so destroyed after it: the environment variable is restored while the
  // folder still exists.
  std::unique_ptr<fnrytest::TempFolder> config;
  std::unique_ptr<fnrytest::ScopedEnv> env;
};

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(SupportUiTest)
#include "support_ui_test.moc"

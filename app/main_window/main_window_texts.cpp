// Main window: menus and every caption from the language manager.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/core/text_format.h"
#include "app/main_window/main_window.h"
#include "app/main_window/wait_dialog.h"
#include "app/main_window/window_messages.h"
#include "app/panel/pst_panel.h"

namespace app {
namespace {

// Builds the menu bar and fills the window's captions from the language manager, in such a way
// that the texts can be loaded again at any later time. BuildMenus creates the actions without
// text and files them by command number; ApplyMenuTexts then finds them by that number and
// captions them. LoadUiTexts drives the whole pass: title, status line, menus, controls and the
// wait window. The menus have to be built before the first pass, because their pointers are used
// unchecked.
std::string Raw(const char* key) { return LocaleManager::Instance().GetString(key); }
QString Text(const char* key) { return QString::fromStdString(Raw(key)); }

// A null item is ignored, and so is a widget that is neither a button nor a label. The
// QAbstractButton cast covers check boxes as well as push buttons.
void SetItemTextByKey(QWidget* item, const char* key) {
  if (item == nullptr) return;
  if (auto* b = qobject_cast<QAbstractButton*>(item)) {
    b->setText(Text(key));
  } else if (auto* l = qobject_cast<QLabel*>(item)) {
    l->setText(Text(key));
  }
}

}  // namespace

void MainWindow::BuildMenus() {
  // The handler map is consulted when the item is triggered, not when it is built. A handler
  // registered later therefore takes the place of run, and an item with neither does nothing.
  auto add = [this](QMenu* menu, int command, std::function<void()> run) {
    QAction* a = menu->addAction(QString());
    actions_[command] = a;
    connect(a, &QAction::triggered, this, [this, command, run] {
      const auto it = commandHandlers_.find(command);
      if (it != commandHandlers_.end() && it->second) {
        it->second();
      } else if (run) {
        run();
      }
    });
    return a;
  };
  // Going through the button keeps one code path for both. click() has no effect on a disabled
  // button, so the menu item is inert while its button is greyed.
  auto click = [this](int id) {
    return [this, id] {
      if (auto* b = qobject_cast<QPushButton*>(control(id))) b->click();
    };
  };
  fileMenu_ = menuBar_->addMenu(QString());
  add(fileMenu_, ids::kOpenFile, click(ids::kOpenFile));
  add(fileMenu_, ids::kAddFolder, click(ids::kOpenFile));
  add(fileMenu_, ids::kRemoveSelected, click(ids::kRemoveSelected));
  add(fileMenu_, ids::kRemoveAll, click(ids::kRemoveAll));
  fileMenu_->addSeparator();
  add(fileMenu_, ids::kExit, [this] { close(); });
  viewMenu_ = menuBar_->addMenu(QString());
  for (int id : {ids::kViewThumbnails, ids::kViewSmall, ids::kViewDetails})
    add(viewMenu_, id, [this, id] { OnViewMode(id); });
  helpMenu_ = menuBar_->addMenu(QString());
  add(helpMenu_, ids::kHelpContents, [this] { OnHelpContents(); });
  add(helpMenu_, ids::kSendFeedback, [this] { OnSendFeedback(); });
  // Shown once the support side installs its handler.
  add(helpMenu_, ids::kSendLog, nullptr)->setVisible(false);
  helpMenu_->addSeparator();
  add(helpMenu_, ids::kAboutCommand, [this] { OnAbout(); });
  actions_[ids::kExit]->setShortcut(QKeySequence::Quit);
}

void MainWindow::ApplyMenuTexts() {
  fileMenu_->setTitle(Text("MENU_FILE"));
  viewMenu_->setTitle(Text("MENU_VIEW"));
  // The table may name commands that have no menu item, such as kViewLarge and kViewList; a null
  // action is skipped.
  const std::pair<int, const char*> plain[] = {
      {ids::kExit, "MENU_FILE_EXIT"},         {ids::kOpenFile, "IDC_ADD_FILES"},
      {ids::kAddFolder, "IDC_ADD_DIR"},       {ids::kRemoveSelected, "IDC_REMOVE_SEL"},
      {ids::kRemoveAll, "IDC_REMOVE_ALL"},    {ids::kViewThumbnails, "IDC_VIEW_THUMB"},
      {ids::kViewLarge, "IDC_VIEW_LARGE"},    {ids::kViewSmall, "IDC_VIEW_SMALL"},
      {ids::kViewList, "IDC_VIEW_LIST"},      {ids::kViewDetails, "IDC_VIEW_REPORT"},
      {ids::kHelpContents, "MENU_HELP_CONTACTS"}, {ids::kAboutCommand, "MENU_HELP_ABOUT"},
      {ids::kCheckUpdates, "CHECK_NEW_VER"},  {32816, "SOFTWARE_DEALS"},
      {32819, "TODAYS_OFFER"},                {ids::kSendLog, "MENU_HELP_SENDLOG"},
  };
  // The open item receives IDC_ADD_FILES here and is given its own caption right after, so the
  // loop has to come first.
  for (const auto& [command, key] : plain) {
    if (QAction* a = action(command)) a->setText(Text(key));
  }
  // The open command's menu item names what the button does.
  if (QAction* a = action(ids::kOpenFile)) a->setText(Text("PST_OPEN_FILE"));
  const std::pair<int, const char*> formats[] = {{32820, "FREE_NEWS"}, {32821, "VENDOR_PRODUCTS"}, {32822, "KVSUPPORT"}};
  for (const auto& [command, key] : formats) {
    if (QAction* a = action(command)) {
      // These captions take one text argument, so they pass through FormatText, which also
      // receives the default text for the same key.
      const std::string text = Raw(key);
      a->setText(QString::fromStdString(
          FormatText(text, LocaleManager::Instance().GetDefaultText(key), {FormatArg::Text("Kestrelvin")})));
    }
  }
  if (QAction* a = action(ids::kSendFeedback)) {
    const std::string bug = Raw("MENU_HELP_REPORTBUG");
    // A result that is empty or merely repeats the key counts as untranslated and gives way to the
    // fixed English caption.
    a->setText(bug.empty() || bug == "MENU_HELP_REPORTBUG" ? QStringLiteral("Report a Bug...") : QString::fromStdString(bug));
  }
  helpMenu_->setTitle(Text("MENU_HELP"));
}

void MainWindow::LoadUiTexts() {
  setWindowTitle(Text("APP_NAME"));
  status_->setText(Text("MSG_COPYRIGHT2"));
  ApplyMenuTexts();
  LoadControlTexts();
  // The wait window may not exist yet when texts are loaded, hence the check.
  if (wait_ != nullptr) wait_->ReloadTexts();
}

// Refilling the two combo boxes loses their selection, so the state is read first, the lists are
// rebuilt in the current language, and the selection is put back.
void MainWindow::LoadControlTexts() {
  const int formatSelection = format_->currentIndex();
  const QString destText = destination_->currentText();
  const int destSelection = destination_->currentIndex();
  QStringList entries;
  // Starts at 1 because entry 0 is the translated OVERWRITE_DIR caption, which is added afresh
  // below; the other entries are carried over unchanged.
  for (int i = 1; i < destination_->count(); ++i) entries << destination_->itemText(i);
  // The edit line can differ from the selected entry. With entry 0 selected and "/tmp/out" typed
  // over it, this is true, and the typed text is restored instead of entry 0.
  const bool textWasTyped = destSelection < 0 || destination_->itemText(destSelection) != destText;

  const std::pair<int, const char*> captions[] = {
      {ids::kOpenFile, "IDC_ADD_FILES"},      {ids::kAddFolder, "IDC_ADD_DIR"},
      {ids::kRemoveSelected, "IDC_REMOVE_SEL"}, {ids::kRemoveAll, "IDC_REMOVE_ALL"},
      {ids::kDestinationLabel, "IDC_STATIC_DEST"}, {ids::kOptions, "IDC_OPTIONS"},
      {ids::kStart, "IDC_START"},             {ids::kStructured, "IDC_CHECK_STRUCTURED"},
  };
  for (const auto& [id, key] : captions) SetItemTextByKey(control(id), key);
  control(ids::kBrowse)->setToolTip(Text("IDC_BROWSE"));
  SetItemTextByKey(convertPage_->findChild<QLabel*>(QStringLiteral("1034")), "IDC_STATIC_FORMAT");
  UpdateExportCount();

  format_->clear();
  format_->addItems({Text("FORMAT_PDF"), Text("FORMAT_HTML"), Text("FORMAT_TXT")});
  const int stored = Settings().pst_format;
  // The previous choice wins, then the stored setting, then 0. A selection of 1 stays 1; with no
  // selection, a stored 2 gives 2 and a stored 7 gives 0.
  format_->setCurrentIndex(formatSelection >= 0 && formatSelection < 3 ? formatSelection : (stored >= 0 && stored < 3 ? stored : 0));

  destination_->clear();
  destination_->addItem(Text("OVERWRITE_DIR"));
  destination_->addItems(entries);
  // Entry 0 is restored by index, because its caption may have changed with the language and a
  // search for the old text would miss it.
  if (destSelection == 0 && !textWasTyped) {
    destination_->setCurrentIndex(0);
  } else if (!destText.isEmpty()) {
    const int match = destination_->findText(destText, Qt::MatchExactly);
    if (match >= 0) {
      destination_->setCurrentIndex(match);
    } else {
      // Dropping the selection first keeps the typed text from being tied to a list entry.
      destination_->setCurrentIndex(-1);
      destination_->setEditText(destText);
    }
  }

  // QTabWidget::clear removes pages without deleting them, so convertPage_ can be added again
  // under its new title.
  tabs_->clear();
  tabs_->addTab(convertPage_, Text("TAB_CONVERT"));
  panel_->ReloadTexts();
}

}  // namespace app

// Main window: construction, controls, events, workers' end.
#include "app/main_window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/main_window/about_dialog.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/wait_dialog.h"
#include "app/main_window/window_icons.h"
#include "app/main_window/window_messages.h"
#include "app/panel/preview_requests.h"
#include "app/panel/preview_scheduler.h"
#include "app/panel/pst_panel.h"
#include "mail/render/work_folder.h"
#include "platform/handover_socket.h"
#include "platform/paths.h"
#include "support/diagnostic_log.h"

namespace app {
namespace {

// The template client area the anchors are recorded from.
constexpr int kTemplateWidth = 840;
constexpr int kTemplateHeight = 490;

// The static is made on first use, so SetPreviewHostFactory can be called before any window
// exists, whatever the order of static initialisation.
PreviewPaneFactory& PreviewFactory() {
  static PreviewPaneFactory factory;
  return factory;
}

// The host's creation failure is told once per run, however many windows try.
std::atomic<bool> gPreviewWarned{false};

QString Text(const char* key) { return QString::fromStdString(LocaleManager::Instance().GetString(key)); }

}  // namespace

// Only the members are set up here. The controls come with Initialize, so the widget pointers stay
// null until then.
MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      options_(std::move(options)),
      services_(options_.services),
      mailbox_(gui::Mailbox::For(this)) {
  // The services are taken as a set: if one of the three is missing, all are replaced by the
  // desktop ones.
  if (services_.boxes == nullptr || services_.files == nullptr || services_.urls == nullptr)
    services_ = gui::DesktopUiServices();
  // The panel must exist before the scheduler, whose renderer takes the panel's archive.
  panel_ = std::make_unique<PstPanel>(this);
  preview_ = std::make_unique<PreviewScheduler>(
      ArchiveRenderer(panel_->archive()),
      [this](const std::filesystem::path& html) {
        // pane_ is read at each call and not captured, because EnsurePreviewHost makes the host
        // later or not at all. Without a host this reports false.
        return pane_ != nullptr && pane_->Navigate(QString::fromStdString(html.string()));
      },
      [](const std::filesystem::path& folder) { morrick::DeleteWorkDir(folder); }, this);
  panel_->AttachPreview(*preview_);
}

// The application-wide filter goes first, so no event is filtered through a window that is being
// taken down. The workers are joined while the panel and scheduler they use still exist. Job
// values are saved only after a completed Initialize, since the destination and format controls
// are null before it.
MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  StopWorkers();
  if (initialized_) SaveJobValues();
  DiscardPreviewFolder();
  pane_.reset();
}

// The id serves as map key and, in text form, as object name. The map does not own the widget; its
// Qt parent does. Registering an id again replaces the entry.
void MainWindow::Register(int id, QWidget* widget) {
  widget->setObjectName(QString::number(id));
  controls_[id] = widget;
}

// Gives null for an id that is not registered, which is the case for kPreviewHost until the host
// has been made.
QWidget* MainWindow::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QAction* MainWindow::action(int command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

// Positions are absolute, in the 840 by 490 template area. AnchorControls(true) later turns them
// into anchors, so a rectangle changed here also changes where the control goes when the window is
// resized.
void MainWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);
  client_ = new QWidget(this);
  layout->addWidget(client_, 1);
  client_->resize(kTemplateWidth, kTemplateHeight);
  // The controls on client_ are in no Qt layout, so its Resize event, seen through this filter, is
  // what moves them.
  client_->installEventFilter(this);

  auto button = [this](int id, const QRect& r) {
    auto* b = new QPushButton(client_);
    b->setGeometry(r);
    Register(id, b);
    return b;
  };
  list_ = new ThumbsListCtrl(client_);
  list_->setGeometry(10, 44, 820, 256);
  Register(ids::kList, list_);
  openButton_ = button(ids::kOpenFile, QRect(10, 450, 170, 32));
  button(ids::kAddFolder, QRect(186, 450, 130, 32));
  button(ids::kRemoveSelected, QRect(322, 450, 110, 32))->setEnabled(false);
  button(ids::kRemoveAll, QRect(438, 450, 110, 32))->setEnabled(false);
  // Five buttons at a step of 34 are set against the right margin: 840 - 10 - 170 gives 660, so
  // they start at 660, 694, 728, 762 and 796.
  int x = kTemplateWidth - 10 - 5 * 34;
  for (int id : {ids::kViewThumbnails, ids::kViewLarge, ids::kViewSmall, ids::kViewList, ids::kViewDetails}) {
    auto* b = button(id, QRect(x, 8, 30, 30));
    b->setCheckable(true);
    x += 34;
  }
  // Hidden but still registered, so the loops over the view ids and OnViewMode handle them like
  // the other view buttons.
  control(ids::kViewLarge)->hide();
  control(ids::kViewSmall)->hide();

  auto* picture = new QLabel(client_);
  picture->setAlignment(Qt::AlignCenter);
  picture->setGeometry(10, 330, 300, 40);
  Register(ids::kPicture, picture);
  tabs_ = new QTabWidget(client_);
  tabs_->setGeometry(320, 330, 510, 40);
  Register(ids::kTab, tabs_);
  convertPage_ = new QWidget(tabs_);
  auto* formatLabel = new QLabel(convertPage_);
  formatLabel->setObjectName(QStringLiteral("1034"));
  format_ = new QComboBox(convertPage_);
  Register(ids::kFormat, format_);
  // The label and the combo box are placed by this page layout, not by anchors. AnchorControls
  // skips kFormat for that reason, and the label is not registered at all.
  auto* pageLayout = new QHBoxLayout(convertPage_);
  pageLayout->addWidget(formatLabel);
  pageLayout->addWidget(format_, 1);
  auto* structured = new QCheckBox(client_);
  structured->setGeometry(10, 376, 300, 22);
  Register(ids::kStructured, structured);

  auto* count = new QLabel(client_);
  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  count->setGeometry(10, 304, 820, 22);
  Register(ids::kCount, count);

  auto* destLabel = new QLabel(client_);
  destLabel->setGeometry(10, 410, 110, 30);
  Register(ids::kDestinationLabel, destLabel);
  destination_ = new QComboBox(client_);
  destination_->setEditable(true);
  destination_->setInsertPolicy(QComboBox::NoInsert);
  destination_->setGeometry(124, 410, 456, 30);
  Register(ids::kDestination, destination_);
  auto* browse = button(ids::kBrowse, QRect(586, 410, 40, 30));
  browse->setIcon(ButtonIcon(152));
  auto* options = button(ids::kOptions, QRect(480, 450, 146, 32));
  options->setIcon(ButtonIcon(145));
  options->setEnabled(false);  // the options dialog comes with the picture dialogs
  start_ = button(ids::kStart, QRect(634, 410, 196, 72));
  start_->setIcon(ButtonIcon(147));
  start_->setIconSize(QSize(32, 32));
  start_->setDefault(true);
  QFont bold = start_->font();
  bold.setBold(true);
  start_->setFont(bold);
  openButton_->setIcon(ButtonIcon(150));
  auto* offer = button(ids::kOffer, QRect(186, 450, 130, 32));
  offer->hide();  // shown by the offers side when it has something to show

  progress_ = new QProgressBar(client_);
  progress_->setGeometry(190, 456, 140, 20);
  progress_->setTextVisible(false);
  progress_->hide();
  Register(ids::kProgress, progress_);
  status_ = new QLabel(client_);
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_->setGeometry(336, 452, 290, 28);
  Register(ids::kStatus, status_);

  connect(openButton_, &QPushButton::clicked, this, [this] {
    // The character classes match the extension in either letter case, which matters where file
    // names are case-sensitive.
    const QString path = services_.files->OpenFile(this, QString(), QStringLiteral("Outlook data files (*.[pP][sS][tT] *.[oO][sS][tT])"),
                                                   QStringLiteral("pst"));
    if (!path.isEmpty()) OpenArchive(path.toStdString());
  });
  // Passes the click on to the open button, so both run the same handler. The string-based form is
  // needed because control() returns a plain QWidget, which has no clicked signal at compile time.
  connect(control(ids::kAddFolder), SIGNAL(clicked()), openButton_, SLOT(click()));
  for (int id : {ids::kRemoveSelected, ids::kRemoveAll}) {
    connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, [this] {
      list_->ClearSelection();
      UpdateExportCount();
    });
  }
  for (int id : {ids::kViewThumbnails, ids::kViewLarge, ids::kViewSmall, ids::kViewList, ids::kViewDetails}) {
    // The id is captured by value because the loop variable is gone by the time a button is
    // clicked.
    connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, [this, id] { OnViewMode(id); });
  }
  connect(browse, &QPushButton::clicked, this, &MainWindow::OnBrowseDestination);
  connect(start_, &QPushButton::clicked, this, &MainWindow::OnStartStop);
}

// The order matters: the controls must exist before they are anchored, given texts or filled with
// job values, and the anchors must be recorded before resize changes the client area. A second
// call returns at once.
void MainWindow::Initialize() {
  if (initialized_) return;
  BuildControls();
  templateClient_ = QSize(kTemplateWidth, kTemplateHeight);
  // Records while the widgets still have their template rectangles; templateClient_ has to be set
  // first because the anchors are measured against it.
  AnchorControls(true);
  setWindowIcon(ProgramIcon());
  BuildMenus();
  LocaleManager::Instance().SetLanguage(Settings().Locale);
  LoadUiTexts();
  SelectPage(0);
  setMinimumSize(kMinWindowWidth, kMinWindowHeight);
  // 840 * 1.45 gives a width of 1218. The height is 490 + 30 = 520 plus the menu bar, which lies
  // outside the client area.
  resize(static_cast<int>(kTemplateWidth * 1.45), kTemplateHeight + 30 + menuBar_->sizeHint().height());
  panel_->CreateControls();
  // A zero timer fires when an event loop next runs, so the host is not made in the middle of this
  // set-up.
  QTimer::singleShot(0, this, [this] { EnsurePreviewHost(); });  // WM_INIT_PREVIEW
  LoadJobValues();
  LoadUiTexts();
  setAcceptDrops(true);
  wait_ = new WaitDialog(this, [this] { OnScanFinished(); });
  list_->OnCreate();
  panel_->SetupMessageList();
  // Installed on the application so that Ctrl+A is seen whichever child has the focus. eventFilter
  // must therefore check that the event belongs to this window.
  qApp->installEventFilter(this);
  initialized_ = true;
  OpenCommandLinePath();
  StartServer();
  OnViewMode(ids::kViewDetails);
  AnchorControls(false);
}

// The handler is stored even when the action does not exist yet. If it does, it is shown or hidden
// at once, and an empty function hides it.
void MainWindow::SetCommandHandler(int command, std::function<void()> handler) {
  commandHandlers_[command] = std::move(handler);
  if (QAction* a = action(command)) a->setVisible(static_cast<bool>(commandHandlers_[command]));
}

void MainWindow::SetPreviewHostFactory(PreviewPaneFactory factory) { PreviewFactory() = std::move(factory); }

bool MainWindow::EnsurePreviewHost() {
  if (pane_ != nullptr) return true;
  // A missing factory does not use up the attempt, because previewTried_ is set only after this
  // test. Once a factory has been tried and has failed, this window does not try again.
  if (previewTried_ || !PreviewFactory()) return false;
  previewTried_ = true;
  QWidget* picture = control(ids::kPicture);
  const QRect rect = picture != nullptr ? picture->geometry() : QRect();
  // The picture gives up its place before the host is made in the same rectangle. The failure path
  // below shows it again.
  if (picture != nullptr) picture->hide();
  QString error;
  pane_ = PreviewFactory()(client_, rect, ids::kPreviewHost, error);
  if (pane_ != nullptr && pane_->widget() != nullptr) {
    Register(ids::kPreviewHost, pane_->widget());
    panel_->Layout();
    return true;
  }
  // A pane without a widget is dropped as well, so a pane_ that is kept has a widget.
  // PlacePreviewHost relies on this and checks only pane_.
  pane_.reset();
  support::LogF("preview.host", "no preview host: %s", error.toUtf8().constData());
  // exchange returns the old value, so just the first failure in the process gets the box; later
  // ones are only logged.
  if (!gPreviewWarned.exchange(true)) {
    const QString reason = error.isEmpty() ? QStringLiteral("WebBrowser control could not be created.") : error;
    services_.boxes->Show(this, gui::MessageBoxService::Kind::kWarning, Text("WARING"),
                          reason + QStringLiteral("\n\nThe program will run without HTML preview."));
  }
  if (picture != nullptr) picture->show();
  return false;
}

void MainWindow::RequestPreview(const harrowin::PstMessageInfo& message) { preview_->RequestPreview(message); }

void MainWindow::CancelPreview() { preview_->CancelPreview(); }

void MainWindow::DiscardPreviewFolder() { preview_->DiscardPreviewFolder(); }

void MainWindow::ClearPreviewHost() {
  if (pane_ != nullptr) pane_->Clear();
}

void MainWindow::PlacePreviewHost(const QRect& rect) {
  if (pane_ != nullptr) pane_->widget()->setGeometry(rect);
}

void MainWindow::FitPreviewHostToPicture() {
  if (QWidget* picture = control(ids::kPicture)) PlacePreviewHost(picture->geometry());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Escape never closes the window; the close box still does.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The steps build on each other: the anchors place picture and tab, LayoutPreviewArea adjusts
  // them from the picture's new rectangle, and then the host follows the picture. Returning false
  // lets the resize go on to client_.
  if (watched == client_ && event->type() == QEvent::Resize) {
    AnchorControls(false);
    LayoutPreviewArea();
    FitPreviewHostToPicture();  // the panel's layout may place it in its page area instead
    panel_->Layout();
    SelectPage(currentTab_);
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The modifiers must equal Ctrl, so Ctrl+Shift+A does not match. The window test keeps out
    // dialogs, since the filter sees the whole application. Combo boxes and their edit fields are
    // left out so that Ctrl+A selects text there. The key is not consumed and still goes on to the
    // base class.
    if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier && widget != nullptr &&
        widget->window() == this && !qobject_cast<QComboBox*>(widget->parentWidget()) &&
        !qobject_cast<QComboBox*>(widget)) {
      list_->SelectAll();
      UpdateExportCount();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

// The workers are joined before the base class handles the close. The destructor calls StopWorkers
// again, which then finds nothing left to stop.
void MainWindow::closeEvent(QCloseEvent* event) {
  StopWorkers();
  QDialog::closeEvent(event);
}

void MainWindow::OnViewMode(int command) {
  // A click on a checkable button toggles it, so the state is set again here: clicking the mode
  // already in use leaves its button checked.
  for (int id : {ids::kViewThumbnails, ids::kViewLarge, ids::kViewSmall, ids::kViewList, ids::kViewDetails}) {
    if (auto* b = qobject_cast<QPushButton*>(control(id))) b->setChecked(id == command);
  }
  switch (command) {
    // Thumbnails and large icons share the kIcon mode and differ only in the flag.
    case ids::kViewThumbnails: list_->SetViewMode(ThumbsListCtrl::kIcon, true); break;
    case ids::kViewLarge: list_->SetViewMode(ThumbsListCtrl::kIcon, false); break;
    case ids::kViewSmall: list_->SetViewMode(ThumbsListCtrl::kSmallIcons, false); break;
    case ids::kViewList: list_->SetViewMode(ThumbsListCtrl::kList, false); break;
    default: list_->SetViewMode(ThumbsListCtrl::kDetails, false); break;
  }
}

void MainWindow::OnAbout() {
  AboutDialog about(this);
  about.exec();
}

void MainWindow::OnHelpContents() {
  // Looked up beside the executable, so the current folder does not matter.
  const std::filesystem::path help = platform::ExecutableFolder() / "Brenvale.chm";
  services_.urls->Open(QUrl::fromLocalFile(QString::fromStdString(help.string())));
}

void MainWindow::OnSendFeedback() {
  const QString address = QStringLiteral("mailto:") + Text("SUPPORT_EMAIL") + QStringLiteral("?Subject=\"") +
                          Text("APP_NAME") + QStringLiteral(" - support request\"");
  services_.urls->Open(QUrl(address));
}

void MainWindow::StartServer() {
  if (options_.handoverSocket.empty()) return;
  server_ = std::make_unique<platform::HandoverServer>();
  // The callback holds the mailbox weakly, so it does not keep it alive; a path that arrives after
  // the mailbox is gone is dropped. HandlePath touches the window and so runs through the mailbox,
  // with its own copy of the path, not directly in the server's callback.
  std::weak_ptr<gui::Mailbox> box = mailbox_;
  std::string error;
  const bool started = server_->Start(
      options_.handoverSocket,
      [this, box](std::string path) {
        support::LogF("handover.received", "path=%s", path.c_str());
        if (auto mailbox = box.lock()) mailbox->Post([this, path] { HandlePath(path); });
      },
      error);
  // A failed start is not fatal: the user is told, and the window goes on without taking paths
  // from other copies.
  if (!started) {
    server_.reset();
    services_.boxes->Show(this, gui::MessageBoxService::Kind::kError, Text("APP_NAME"),
                          QStringLiteral("Server - can not create a pipe"));
  }
}

// May be called repeatedly: each part is skipped once its server is gone or its thread is joined.
void MainWindow::StopWorkers() {
  // The server first, so no new path arrives; the preview render; then the scan; then the
  // open, which libpff is asked to abort so the join does not wait out a long open.
  if (server_) server_->Stop();
  server_.reset();
  CancelPreview();
  JoinScanThread();
  if (openThread_.joinable()) {
    // The abort is asked for every 10 ms until the open ends, so a request that comes too early is
    // followed by another. The loop blocks its caller, the GUI thread, so the worker must clear
    // openRunning_ itself and not through a mailbox message.
    while (openRunning_.load()) {
      panel_->AbortOpen();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    openThread_.join();
  }
}

void MainWindow::Warn(const char* key) {
  services_.boxes->Show(this, gui::MessageBoxService::Kind::kWarning, Text("WARING"), Text(key));
}

}  // namespace app

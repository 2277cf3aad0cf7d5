// The program's one window: the message list with the archive panel, the destination row,
// Start, the progress bar and status line, the menus, and the hidden picture controls.
// Closing it ends the program; it stops and joins every worker it started.
#pragma once

#include <QDialog>
#include <QRect>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/core/job_values.h"
#include "app/core/main_layout.h"
#include "app/main_window/preview_pane.h"
#include "gui/mailbox.h"
#include "gui/ui_services.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace platform {
class HandoverServer;
}

namespace harrowin {
struct PstMessageInfo;
}

namespace app {

class PreviewScheduler;
class PstPanel;
class ThumbsListCtrl;
class WaitDialog;

struct MainWindowOptions {
  gui::UiServices services;
  // The lone command-line path, already absolute; empty when none.
  std::string commandLinePath;
  // Where the job values live; empty: no job values are read or written.
  std::filesystem::path jobValuesFile;
  // The hand-over socket to serve; empty: no server.
  std::filesystem::path handoverSocket;
};

class MainWindow : public QDialog {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowOptions options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Builds the window (the dialog's initialisation steps); call once before showing it.
  void Initialize();

  // --- archive opening and folder scan ---
  void OpenArchive(const std::string& path);
  void AddFolder(const std::string& path);
  void OpenCommandLinePath();
  void OnScanFinished();
  // A path received over the hand-over socket, on the GUI thread.
  void HandlePath(const std::string& path);
  bool opening() const { return opening_; }
  bool scanning() const { return scanThread_.joinable() && !scanStop_.load(); }

  // --- texts, layout, job values ---
  void LoadUiTexts();
  void LoadControlTexts();
  void AnchorControls(bool record);
  void LayoutPreviewArea();
  void SelectPage(int index);
  void SaveJobValues();
  void LoadJobValues();
  void ShowBusy(bool on, const QString& text = {});
  void OnExportProgress(long long done, long long total);
  void OnStartStop();
  void OnBrowseDestination();
  void UpdateExportCount();

  // Stops and joins the server, scan, open and preview render threads (also run by the
  // destructor).
  void StopWorkers();

  // --- hooks for the other window parts ---
  // The handler of a menu command (the Help commands of the support side); an action
  // without a handler stays hidden.
  void SetCommandHandler(int command, std::function<void()> handler);
  // How the preview host is made (process-wide; without one the window has no preview).
  static void SetPreviewHostFactory(PreviewPaneFactory factory);

  // --- preview requests ---
  // Makes the host once, in place of the picture control 1014 (WM_INIT_PREVIEW, and before
  // each request); true when it exists. A failure is reported once per run and the picture
  // control comes back.
  bool EnsurePreviewHost();
  void RequestPreview(const harrowin::PstMessageInfo& message);
  void CancelPreview();
  void DiscardPreviewFolder();
  // Blanks the host (when there is one).
  void ClearPreviewHost();
  void PlacePreviewHost(const QRect& rect);
  void FitPreviewHostToPicture();
  PreviewScheduler& previewScheduler() { return *preview_; }
  PreviewPane* previewPane() const { return pane_.get(); }

  // --- parts for the panel and tests ---
  QWidget* control(int id) const;
  QAction* action(int command) const;
  QMenuBar* menuBar() const { return menuBar_; }
  QMenu* helpMenu() const { return helpMenu_; }
  ThumbsListCtrl* list() const { return list_; }
  QComboBox* destination() const { return destination_; }
  QComboBox* formatCombo() const { return format_; }
  PstPanel& panel() { return *panel_; }
  WaitDialog* waitDialog() const { return wait_; }
  const gui::UiServices& services() const { return services_; }
  // The rectangle the anchors give a control in the current client area.
  QRect anchoredRect(int id) const;
  const JobValues& jobValues() const { return job_; }
  JobValues& jobValues() { return job_; }
  // How many archives the scans have added (never reset).
  static int scannedArchiveCount();

 signals:
  void archiveOpenFinished(bool opened);
  void scanFinished();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void ApplyMenuTexts();
  void OnArchiveOpened(bool opened, std::string error);
  void OnAddFile(const std::string& path);
  void OnViewMode(int command);
  void OnAbout();
  void OnHelpContents();
  void OnSendFeedback();
  void StartServer();
  void JoinOpenThread();
  void JoinScanThread();
  void Register(int id, QWidget* widget);
  void Warn(const char* key);

  MainWindowOptions options_;
  gui::UiServices services_;
  std::shared_ptr<gui::Mailbox> mailbox_;
  std::unique_ptr<PstPanel> panel_;
  // After the panel: its render thread reads the panel's archive, so it goes first.
  std::unique_ptr<PreviewScheduler> preview_;

  std::map<int, QWidget*> controls_;
  std::map<int, QAction*> actions_;
  std::map<int, std::function<void()>> commandHandlers_;
  std::map<int, AnchoredControl> anchors_;
  QSize templateClient_;

  QMenuBar* menuBar_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QMenu* viewMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  ThumbsListCtrl* list_ = nullptr;
  QComboBox* destination_ = nullptr;
  QComboBox* format_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* client_ = nullptr;
  QWidget* convertPage_ = nullptr;
  WaitDialog* wait_ = nullptr;
  int currentTab_ = 0;
  bool previewTried_ = false;
  std::unique_ptr<PreviewPane> pane_;
  bool initialized_ = false;

  JobValues job_;

  // Archive opening: the worker writes nothing here; its outcome arrives by the mailbox.
  std::string openingPath_;
  std::string openError_;
  bool opening_ = false;
  std::atomic<bool> openRunning_{false};
  std::thread openThread_;

  // Folder scan.
  std::string scanFolder_;
  std::atomic<bool> scanStop_{true};
  int scanGeneration_ = 0;
  std::thread scanThread_;

  std::unique_ptr<platform::HandoverServer> server_;
};

}  // namespace app

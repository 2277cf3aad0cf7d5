// The mail-archive panel: the main window's archive side. It owns the open archive, the
// folder tree with check boxes, the search and date row, the message list's model, the
// export option group, and the workers that count folders, load rows and export.
// Workers never touch widgets: their results come back through the mailbox with the
// generation or job number they started under, and stale ones are dropped.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/panel/message_filter.h"
#include "gui/mailbox.h"
#include "mail/export/documents/document_export.h"
#include "mail/export/mailbox_export_options.h"
#include "mail/reader/pst_archive.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace app {

class DatePicker;
class MainWindow;
class MessageListModel;
class PanelPreview;
class PreviewScheduler;

// Rows of one loader step, handed to the GUI thread by value.
struct MessageBatch {
  int generation = 0;
  int folder = -1;
  int next = 0;  // the folder's load position after this batch
  std::vector<harrowin::PstMessageInfo> rows;
};

// The outcome of one mailbox export.
struct MailboxExportResult {
  int job = 0;
  bool ok = false;
  bool cancelled = false;
  int format = 0;  // 0 MBOX, 1 EML
  int flat = 0;
  harrowin::MailboxExportStats stats;
  std::string destination;
  QString error;  // the engine's sentence when it failed and was not stopped
};

// The outcome of one document export.
struct DocumentExportResult {
  int job = 0;
  bool ok = false;
  bool cancelled = false;
  bool merge = false;
  bool flat = false;
  int messages = 0;  // the engine's count of documents (or merged messages)
  std::string destination;
  QString error;  // the engine's sentence when it failed and was not stopped
};

// The document engine the panel runs on its worker: true on success, with the engine's
// sentence and count. Tests put a fake in its place.
using DocumentEngine = std::function<bool(harrowin::PstArchive& archive, const std::string& destination,
                                          const harrowin::DocumentExportOptions& options,
                                          std::string& error, int& count)>;

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What the export's progress callback needs; written only by the export worker.
struct ExportProgressContext {
  std::weak_ptr<gui::Mailbox> mailbox;
  MainWindow* dialog = nullptr;
  int job = 0;
  SteadyClock clock;
  std::optional<std::chrono::steady_clock::time_point> last;
  bool document = false;  // the document export's reports (32847)
};

class PstPanel : public QObject {
  Q_OBJECT
 public:
  explicit PstPanel(MainWindow* dialog);
  ~PstPanel() override;

  // --- controls, texts, layout ---
  void CreateControls();
  void CreateExportOptionControls();
  void HideImageControls();
  void SetupMessageList();
  void SizeColumns();
  void SetColumnTitles();
  void ReloadTexts();
  void Layout();
  void LayoutExportOptions();
  void UpdateFormatDependentControls();

  // --- archive ---
  void Reset();
  // Worker side of an open: the archive in its lazy mode. Any thread.
  [[nodiscard]] bool OpenArchiveFile(const std::string& path, std::string& error);
  // The GUI-thread fallback: reset, open, then the tree or the error box.
  bool OpenArchive(const std::string& path);
  void OnArchiveOpened();
  void ShowError(const std::string& text);
  // From any thread: makes a running open give up soon.
  void AbortOpen();
  bool isOpen() const { return archive_.isOpen; }
  harrowin::PstArchive& archive() { return archive_; }

  // --- folder tree ---
  void BuildFolderTree();
  void ApplyCheckMode();
  void UpdateFolderLabels();
  void AutoSelectFolder(bool countsComplete);
  void SelectFolder(int folder);
  void ShowFolder(int folder);
  int selectedFolder() const { return selectedFolder_; }
  // The count the folder-count thread reported; -1 while unknown.
  int KnownCount(int folder) const;

  // --- loading ---
  void StartFolderCount();
  void StopFolderCount();
  void OnFolderCount(int archiveGeneration, int folder, int count);
  void OnFolderCounts(int archiveGeneration, bool complete);
  void StartMessageLoad(int folder);
  void StopMessageLoad();
  void OnMessageBatch(MessageBatch batch);
  void OnMessagesLoaded(int generation);
  void OnScrollTimer();
  void LoadNextBatch();
  bool loading() const { return loading_; }
  int loadGeneration() const { return loadGeneration_; }
  std::vector<int> GetSelectedMessageIndices() const;
  // The message-table index of the list's current row; -1 when none.
  int CurrentMessageIndex() const;

  // --- preview ---
  // Links the panel to the window's render scheduling (once, after both exist).
  void AttachPreview(PreviewScheduler& scheduler);
  // A row's selection changed: the count label, then the first selected row's page.
  void OnListItemChanged();
  PanelPreview* preview() const { return preview_.get(); }

  // --- search and date filter ---
  MessageFilter CurrentFilter() const;
  bool MatchesFilter(const harrowin::PstMessageInfo& message) const;
  void ApplyFilter();
  void RebuildMessageList();
  void OnDatePresetChanged();
  void OnDateChanged();
  // Tests fix "now" and the zone the picked days are read in.
  void SetClockForTesting(std::function<QDateTime()> now, QTimeZone zone);

  // --- export ---
  int CountCheckedMessages() const;
  // What the Start check compares with 0: folders whose count is still unknown may hold mail,
  // so they keep Start from refusing.
  int CheckedMessagesForStart() const;
  void UpdateExportCount();
  harrowin::MailboxExportOptions GetExportOptions() const;
  std::string ResolveDestination(bool& archiveFolder) const;
  bool StartExport();
  bool StartMailboxExport(const std::string& destination);
  static void PostExportProgress(void* context, int processed, int total);
  void OnMailboxExportDone(MailboxExportResult result);
  bool IsExportRunning() const { return mailboxRunning_; }
  // Start pressed while an export runs: the engine stops at its next poll.
  void CancelExport();
  void StopMailboxExport();
  void StopDocumentExport();
  int mailboxJob() const { return mailboxJob_; }

  // --- document export (pst_panel_documents.cpp) ---
  // PDF, HTML or text documents of the checked folders' messages, by the settings
  // "pst_format", "mail_attach_mode" and "pst_merge_single"; false when nothing started.
  bool StartDocumentExport(const std::string& destination, bool flat);
  harrowin::DocumentFormat GetDocumentFormat() const;
  std::vector<int32_t> CollectCheckedMessageIndices();
  static void PostDocumentExportProgress(void* context, int processed, int total);
  void OnDocumentExportDone(DocumentExportResult result);
  bool IsDocumentExportRunning() const { return documentRunning_; }
  int documentJob() const { return documentJob_; }
  void SetDocumentEngineForTesting(DocumentEngine engine) { documentEngine_ = std::move(engine); }
  void SetSteadyClockForTesting(SteadyClock clock) { clock_ = std::move(clock); }

  // --- splitter ---
  bool HitSplitter(const QPoint& point) const;
  void BeginSplitterDrag(int x);
  void DragSplitter(int x);
  void EndSplitterDrag();
  int treeWidth() const { return treeWidth_; }

  // --- controls for the window and tests ---
  QTreeWidget* tree() const { return tree_; }
  QTreeWidgetItem* item(int folder) const;
  MessageListModel* model() const { return model_; }
  QComboBox* searchField() const { return field_; }
  QLineEdit* searchEdit() const { return search_; }
  QPushButton* searchButton() const { return searchButton_; }
  QComboBox* datePreset() const { return preset_; }
  DatePicker* fromPicker() const { return from_; }
  DatePicker* toPicker() const { return to_; }
  QComboBox* formatChoice() const { return format_; }
  QComboBox* layoutChoice() const { return layout_; }
  QComboBox* conflictChoice() const { return conflict_; }
  QCheckBox* skipAttachments() const { return skipAttach_; }
  QCheckBox* skipEmpty() const { return skipEmpty_; }
  QCheckBox* excludeDeleted() const { return excludeDeleted_; }
  QWidget* splitter() const;
  QTimer* scrollTimer() const { return scrollTimer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The list's current row changed; `messageIndex` is its message-table index, -1 for none.
  void currentMessageChanged(int messageIndex);
  void folderCountsComplete();
  void messagesLoaded(int folder);
  void exportFinished();
  void documentExportFinished();

 private slots:
  void OnCurrentRowChanged(const QModelIndex& current, const QModelIndex& previous);

 private:
  QLabel* MakeLabel(const char* key, Qt::Alignment alignment);
  QComboBox* MakeCombo(std::vector<const char*> keys);
  QCheckBox* MakeCheck(const char* key, bool checked);
  void OnTreeSelectionChanged();
  void OnTreeItemChanged(QTreeWidgetItem* item);
  void SetStartButton(bool running);
  void EnableSourceControls(bool enable);
  void ShowBox(bool warning, const QString& title, const QString& text);
  // An export starts: cancel flag off, running on, Start shows Stop; its progress context.
  std::shared_ptr<ExportProgressContext> BeginExportUi(std::atomic<bool>& cancel, bool& running, int job,
                                                       bool document);
  // After an export's result: the worker joined, Start back, progress hidden.
  void EndExportUi(std::thread& worker, bool& running);
  // The engine's sentence (or "ERR_NOFILES") with the archive log's path.
  void ShowEngineError(const QString& error);
  void CountThread(int archiveGeneration);
  void LoadThread(int generation, int folder, int start);

  MainWindow* dialog_;
  harrowin::PstArchive archive_;
  std::unique_ptr<PanelPreview> preview_;
  std::shared_ptr<gui::Mailbox> mailbox_;

  QTreeWidget* tree_ = nullptr;
  QFrame* splitter_ = nullptr;
  QLabel* searchLabel_ = nullptr;
  QComboBox* field_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QLabel* dateLabel_ = nullptr;
  QComboBox* preset_ = nullptr;
  DatePicker* from_ = nullptr;
  QLabel* separator_ = nullptr;
  DatePicker* to_ = nullptr;

  bool groupCreated_ = false;
  QLabel* title_ = nullptr;
  QLabel* formatLabel_ = nullptr;
  QComboBox* format_ = nullptr;
  QLabel* layoutLabel_ = nullptr;
  QComboBox* layout_ = nullptr;
  QLabel* conflictLabel_ = nullptr;
  QComboBox* conflict_ = nullptr;
  QCheckBox* skipAttach_ = nullptr;
  QCheckBox* skipEmpty_ = nullptr;
  QCheckBox* excludeDeleted_ = nullptr;

  MessageListModel* model_ = nullptr;
  QTimer* scrollTimer_ = nullptr;

  // Folder counting and message loading.
  int archiveGeneration_ = 0;  // bumped by every reset, so counts of a closed archive drop
  std::thread countThread_;
  std::atomic<bool> countStop_{false};
  std::vector<int> knownCounts_;
  std::thread loadThread_;
  std::atomic<bool> loadStop_{false};
  int loadGeneration_ = 0;
  bool loading_ = false;
  int loadingFolder_ = -1;
  int loadStart_ = 0;

  int selectedFolder_ = -1;
  bool folderChosen_ = false;    // a folder was selected, automatically or by the user
  bool selectingInCode_ = false;  // the caret moves under this guard only run the count
  std::vector<QTreeWidgetItem*> items_;

  int treeWidth_ = 600;
  bool suppressDateChange_ = false;
  bool dragging_ = false;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;

  std::function<QDateTime()> now_;
  QTimeZone zone_;

  // Mailbox export.
  std::thread exportThread_;
  std::atomic<bool> exportCancel_{false};
  bool mailboxRunning_ = false;
  int mailboxJob_ = 0;
  bool optionsWasEnabled_ = true;
  SteadyClock clock_;

  // Document export.
  std::thread documentThread_;
  std::atomic<bool> documentCancel_{false};
  bool documentRunning_ = false;
  int documentJob_ = 0;
  DocumentEngine documentEngine_;

  // Texts bound to keys, taken again when the language changes.
  std::vector<std::pair<QWidget*, const char*>> texts_;
  std::vector<std::pair<QComboBox*, std::vector<const char*>>> comboTexts_;
};

}  // namespace app

// Mail-archive panel: controls, texts, archive open and close, folder tree and selection.
#include "app/panel/pst_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <mutex>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/core/panel_texts.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/window_messages.h"
#include "app/panel/date_picker.h"
#include "app/panel/folder_icon.h"
#include "app/panel/folder_icon_images.h"
#include "app/panel/message_list_model.h"
#include "app/panel/preview_requests.h"
#include "mail/export/mime/reader_hooks.h"

namespace app {
namespace {

// Runs the mail-archive view inside the main window: it builds the controls next to the existing
// list, opens and closes archives, and turns selections into message rows and preview requests.
// Opening goes through Reset, the archive's own open and OnArchiveOpened, which builds the tree
// before the folder count starts. A picked folder goes through SelectFolder to ShowFolder, which
// fills the list model. Tree items, known counts and the archive's folders share one index, so
// they must be rebuilt together. Code that changes the tree itself blocks its signals or sets
// selectingInCode_, so that it is not taken for a user's action.
QString Text(const char* key) { return QString::fromStdString(LocaleManager::Instance().GetString(key)); }

constexpr int kTreeId = 3101;
constexpr int kSearchEditId = 3102;
constexpr int kSearchFieldId = 3103;
constexpr int kSplitterId = 3104;
constexpr int kSearchLabelId = 3105;
constexpr int kPresetId = 3106;
constexpr int kFromId = 3107;
constexpr int kToId = 3108;
constexpr int kSearchButtonId = 3109;

// The number becomes the object name as decimal text, so the tree is found under "3101".
void Name(QWidget* w, int id) { w->setObjectName(QString::number(id)); }

}  // namespace

PstPanel::PstPanel(MainWindow* dialog)
    : QObject(dialog), dialog_(dialog), mailbox_(gui::Mailbox::For(this)), zone_(QTimeZone::systemTimeZone()) {
  // Embedded messages become .eml attachments; repair mode marks recovered messages.
  archive_.hooks = harrowin::MimeArchiveHooks();
  now_ = [] { return QDateTime::currentDateTime(); };
  // The steady clock never runs backwards, so a span measured with it survives a change of the
  // system time, unlike one taken from now_.
  clock_ = [] { return std::chrono::steady_clock::now(); };
}

PstPanel::~PstPanel() {
  // The mailbox closes before the three stops. All of this has to happen in the body, since the
  // members go away right after it.
  mailbox_->Close();
  StopMailboxExport();
  StopMessageLoad();
  StopFolderCount();
}

QLabel* PstPanel::MakeLabel(const char* key, Qt::Alignment alignment) {
  auto* label = new QLabel(Text(key), dialog_->list()->parentWidget());
  label->setAlignment(alignment);
  // The widget is remembered with its key so that ReloadTexts can set the text again after a
  // language change.
  texts_.emplace_back(label, key);
  return label;
}

QComboBox* PstPanel::MakeCombo(std::vector<const char*> keys) {
  auto* combo = new QComboBox(dialog_->list()->parentWidget());
  for (const char* key : keys) combo->addItem(Text(key));
  combo->setCurrentIndex(0);
  // The keys are moved only after the loop above has read them.
  comboTexts_.emplace_back(combo, std::move(keys));
  return combo;
}

QCheckBox* PstPanel::MakeCheck(const char* key, bool checked) {
  auto* box = new QCheckBox(Text(key), dialog_->list()->parentWidget());
  box->setChecked(checked);
  texts_.emplace_back(box, key);
  return box;
}

void PstPanel::CreateControls() {
  // The tree doubles as the mark that the controls exist, so a second call does nothing.
  if (tree_ != nullptr) return;
  archive_.embeddedAsEml = true;
  HideImageControls();
  QWidget* client = dialog_->list()->parentWidget();
  // The model has to exist before SetupMessageList, which returns at once without one.
  model_ = new MessageListModel(archive_, this);
  SetupMessageList();

  tree_ = new QTreeWidget(client);
  Name(tree_, kTreeId);
  tree_->setColumnCount(1);
  // A header like the list's, so the first folder and the first message share a line.
  tree_->setHeaderLabels({QString()});
  tree_->header()->setSectionResizeMode(QHeaderView::Stretch);
  tree_->setIconSize(QSize(kFolderIconWidth, kFolderIconHeight));
  tree_->setRootIsDecorated(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setFocusPolicy(Qt::StrongFocus);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelectionChanged(); });
  // This signal also fires when code sets an item's text, icon or check state, which is why the
  // methods that do so block the tree's signals first.
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { OnTreeItemChanged(item); });

  splitter_ = new QFrame(client);
  Name(splitter_, kSplitterId);
  splitter_->setFrameShape(QFrame::VLine);
  splitter_->setFrameShadow(QFrame::Sunken);
  splitter_->setCursor(Qt::SplitHCursor);
  splitter_->installEventFilter(this);
  // The client area is watched as well, because a press just beside the narrow splitter line lands
  // there and not on the line.
  client->installEventFilter(this);

  searchLabel_ = MakeLabel("PST_FILTER_LABEL", Qt::AlignVCenter | Qt::AlignLeft);
  Name(searchLabel_, kSearchLabelId);
  // The item order matches the SearchField values, 0 for subject to 3 for body; a new entry must
  // be added in both places.
  field_ = MakeCombo({"PST_FILTER_SUBJECT", "PST_FILTER_FROM", "PST_FILTER_TO", "PST_FILTER_BODY"});
  Name(field_, kSearchFieldId);
  search_ = new QLineEdit(client);
  Name(search_, kSearchEditId);
  searchButton_ = new QPushButton(Text("PST_FILTER_APPLY"), client);
  Name(searchButton_, kSearchButtonId);
  texts_.emplace_back(searchButton_, "PST_FILTER_APPLY");
  connect(searchButton_, &QPushButton::clicked, this, [this] { ApplyFilter(); });
  connect(search_, &QLineEdit::returnPressed, this, [this] { ApplyFilter(); });

  dateLabel_ = MakeLabel("PST_DATE_LABEL", Qt::AlignVCenter | Qt::AlignRight);
  // Same order as DatePreset, 0 for all time to 4 for custom.
  preset_ = MakeCombo({"PST_DATE_PRESET_ALL", "PST_DATE_PRESET_7D", "PST_DATE_PRESET_30D", "PST_DATE_PRESET_YEAR",
                       "PST_DATE_PRESET_CUSTOM"});
  Name(preset_, kPresetId);
  connect(preset_, &QComboBox::currentIndexChanged, this, [this] { OnDatePresetChanged(); });
  from_ = new DatePicker(client);
  Name(from_, kFromId);
  separator_ = MakeLabel("PST_DATE_TO", Qt::AlignCenter);
  to_ = new DatePicker(client);
  Name(to_, kToId);
  for (DatePicker* picker : {from_, to_}) {
    // The date is cleared before the signal is connected, so the setup does not run OnDateChanged.
    picker->SetDate(std::nullopt);
    connect(picker, &DatePicker::dateChanged, this, [this] { OnDateChanged(); });
  }
  for (QWidget* w : std::initializer_list<QWidget*>{tree_, splitter_, searchLabel_, field_, search_, searchButton_,
                                                    dateLabel_, preset_, from_, separator_, to_}) {
    // Qt keeps a child hidden when it is added to a parent that is already visible, so each one is
    // shown explicitly.
    w->show();
  }
  if (auto* count = qobject_cast<QLabel*>(dialog_->control(ids::kCount))) {
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count->show();
  }
  scrollTimer_ = new QTimer(this);
  // Five ticks a second. The timer is only set up here; OnArchiveOpened starts it and Reset stops
  // it.
  scrollTimer_->setInterval(200);  // timer 32513
  connect(scrollTimer_, &QTimer::timeout, this, [this] { OnScrollTimer(); });

  ApplyCheckMode();
  UpdateExportCount();
  if (QWidget* tab = dialog_->control(ids::kTab)) tab->hide();
  {
    // The settings are shared, so they are changed only while their mutex is held.
    std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
    Settings().pst_export_mode = 0;
  }
  CreateExportOptionControls();
  // Layout runs last, when the export options exist too.
  Layout();
}

void PstPanel::CreateExportOptionControls() {
  // These controls have their own flag, so a repeated call cannot create them or their connection
  // twice.
  if (groupCreated_) return;
  groupCreated_ = true;
  QFont font = dialog_->font();
  title_ = MakeLabel("FNRY_TITLE", Qt::AlignLeft | Qt::AlignVCenter);
  QFont bold = font;
  bold.setBold(true);
  title_->setFont(bold);
  title_->setObjectName(QStringLiteral("1482"));
  formatLabel_ = MakeLabel("FNRY_FORMAT_LABEL", Qt::AlignLeft | Qt::AlignVCenter);
  format_ = MakeCombo({"FNRY_FORMAT_MBOX", "FNRY_FORMAT_EML"});
  format_->setObjectName(QStringLiteral("1483"));
  layoutLabel_ = MakeLabel("FNRY_LAYOUT_LABEL", Qt::AlignLeft | Qt::AlignVCenter);
  layout_ = MakeCombo({"FNRY_LAYOUT_SBD", "FNRY_LAYOUT_FLAT"});
  layout_->setObjectName(QStringLiteral("1484"));
  conflictLabel_ = MakeLabel("FNRY_CONFLICT_LABEL", Qt::AlignLeft | Qt::AlignVCenter);
  conflict_ = MakeCombo({"FNRY_CONFLICT_RENAME", "FNRY_CONFLICT_OVERWRITE", "FNRY_CONFLICT_APPEND"});
  conflict_->setObjectName(QStringLiteral("1485"));
  skipAttach_ = MakeCheck("FNRY_SKIP_ATTACH", false);
  skipAttach_->setObjectName(QStringLiteral("1488"));
  skipEmpty_ = MakeCheck("FNRY_SKIP_EMPTY", true);
  skipEmpty_->setObjectName(QStringLiteral("1489"));
  excludeDeleted_ = MakeCheck("FNRY_EXCLUDE_DELETED", false);
  excludeDeleted_->setObjectName(QStringLiteral("1490"));
  for (QWidget* w : std::initializer_list<QWidget*>{title_, formatLabel_, format_, layoutLabel_, layout_,
                                                    conflictLabel_, conflict_, skipAttach_, skipEmpty_,
                                                    excludeDeleted_}) {
    w->show();
  }
  connect(format_, &QComboBox::currentIndexChanged, this, [this] { UpdateFormatDependentControls(); });
  // The combo got its first index before the connection was made, so the dependent controls need
  // this one direct call.
  UpdateFormatDependentControls();
}

void PstPanel::HideImageControls() {
  for (int id : {ids::kAddFolder, ids::kRemoveSelected, ids::kRemoveAll, ids::kViewThumbnails, ids::kViewLarge,
                 ids::kViewSmall, ids::kViewList, ids::kViewDetails, ids::kPicture, ids::kStructured}) {
    // A control the window does not have comes back as null and is passed over.
    if (QWidget* w = dialog_->control(id)) w->hide();
  }
  // The button belongs to the window and is not in texts_, so ReloadTexts calls this method again
  // to translate it.
  if (auto* open = qobject_cast<QPushButton*>(dialog_->control(ids::kOpenFile))) open->setText(Text("PST_OPEN_FILE"));
}

void PstPanel::SetupMessageList() {
  ThumbsListCtrl* list = dialog_->list();
  if (list == nullptr || model_ == nullptr) return;
  // Both CreateControls and Reset come here. The model is set again only if the list shows another
  // one, for example scanned files.
  if (list->model() != model_) {
    list->SetModel(model_);
    // Qt gives a view a new selection model with each new model, so the connections must be made
    // after SetModel. Connections to the former selection model do not carry over.
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &PstPanel::OnCurrentRowChanged,
            Qt::UniqueConnection);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PstPanel::OnListItemChanged,
            Qt::UniqueConnection);
  }
  list->SetViewMode(ThumbsListCtrl::kDetails, false);
  QTableView* table = list->table();
  table->setSortingEnabled(false);
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideRight);
  // Fixed heights and widths: nothing measures every row.
  QHeaderView* rows = table->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // The row height follows the font: a text height of 16 pixels gives rows of 24.
  rows->setDefaultSectionSize(table->fontMetrics().height() + 8);
  QHeaderView* columns = table->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setStretchLastSection(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetColumnTitles();
  SizeColumns();
}

void PstPanel::SizeColumns() {
  QTableView* table = dialog_->list() != nullptr ? dialog_->list()->table() : nullptr;
  if (table == nullptr || table->model() != model_) return;
  // The four fixed columns take 885 pixels, and the subject gets the viewport width less 893, but
  // at least 600. A viewport of 1600 gives it 707; one of 1400 would give 507 and so gets 600. The
  // array needs one width for each of the kColumns columns.
  const int widths[] = {std::max(600, table->viewport()->width() - 893), 300, 300, 120, 165};
  for (int c = 0; c < MessageListModel::kColumns; ++c) table->setColumnWidth(c, widths[c]);
}

void PstPanel::SetColumnTitles() {
  if (model_ == nullptr) return;
  // The titles are looked up by column number, so they must keep the order of
  // MessageListModel::Column.
  model_->SetTitles({Text("PST_COL_SUBJECT"), Text("PST_COL_FROM"), Text("PST_COL_TO"), Text("PST_COL_DATE"),
                     Text("PST_COL_SIZE")});
}

void PstPanel::ReloadTexts() {
  // Before CreateControls there are no panel widgets to translate, just the window's own buttons.
  if (tree_ == nullptr) {
    HideImageControls();
    return;
  }
  for (const auto& [widget, key] : texts_) {
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(Text(key));
    // QAbstractButton covers the push button and the check boxes alike.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(Text(key));
  }
  for (const auto& [combo, keys] : comboTexts_) {
    const int selected = combo->currentIndex();
    // Clearing and refilling moves the current index. Without the block, a language change would
    // run the preset and format handlers as if the user had chosen something.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const char* key : keys) combo->addItem(Text(key));
    // The choice is kept by position, which works because the keys and their order stay the same.
    if (selected >= 0 && selected < combo->count()) combo->setCurrentIndex(selected);
  }
  HideImageControls();
  SetColumnTitles();
  UpdateExportCount();
  // While a mailbox export is running the start button is left as it is.
  if (!mailboxRunning_) SetStartButton(false);
  Layout();
}

QWidget* PstPanel::splitter() const { return splitter_; }

QTreeWidgetItem* PstPanel::item(int folder) const {
  return folder >= 0 && folder < static_cast<int>(items_.size()) ? items_[folder] : nullptr;
}

int PstPanel::KnownCount(int folder) const {
  // -1 means not counted yet or no such folder, while 0 is a folder known to be empty.
  return folder >= 0 && folder < static_cast<int>(knownCounts_.size()) ? knownCounts_[folder] : -1;
}

void PstPanel::Reset() {
  if (scrollTimer_ != nullptr) scrollTimer_->stop();
  // Work that may use the archive is stopped before the archive closes further down; keep that
  // order.
  StopMailboxExport();
  StopDocumentExport();
  StopMessageLoad();
  StopFolderCount();
  // The number changes with every reset, so work begun under an older one can be told apart.
  ++archiveGeneration_;
  // No render may read the archive while it closes; the old page goes with it.
  if (preview_ != nullptr) preview_->OnArchiveClosing();
  archive_.Close();
  if (tree_ != nullptr) {
    // Clearing the tree changes its current item, which would otherwise call SelectFolder in the
    // middle of the reset.
    const QSignalBlocker block(tree_);
    tree_->clear();
    tree_->headerItem()->setText(0, QString());
  }
  items_.clear();
  knownCounts_.clear();
  if (model_ != nullptr) model_->Clear();
  // Scanned file rows and their paths go too; the message list takes the view again.
  if (dialog_->list() != nullptr) dialog_->list()->DeleteAllFiles();
  SetupMessageList();
  // These two values allow AutoSelectFolder to pick a folder again in the next archive.
  selectedFolder_ = -1;
  folderChosen_ = false;
  UpdateExportCount();
}

bool PstPanel::OpenArchiveFile(const std::string& path, std::string& error) {
  error.clear();
  return archive_.Open(path, error, true);
}

bool PstPanel::OpenArchive(const std::string& path) {
  // The old archive is closed first, so a failed open leaves an empty panel and not the previous
  // mail.
  Reset();
  std::string error;
  if (!OpenArchiveFile(path, error)) {
    ShowError(error);
    return false;
  }
  OnArchiveOpened();
  return true;
}

void PstPanel::OnArchiveOpened() {
  BuildFolderTree();
  if (tree_ != nullptr) {
    tree_->expandAll();
    tree_->headerItem()->setText(0, QString::fromStdString(archive_.path.filename().string()));
  }
  folderChosen_ = false;
  ApplyCheckMode();
  UpdateExportCount();
  // The count comes after BuildFolderTree, which sizes knownCounts_ and sets each entry to -1.
  StartFolderCount();
  if (scrollTimer_ != nullptr) scrollTimer_->start();
}

void PstPanel::ShowBox(bool warning, const QString& title, const QString& text) {
  dialog_->services().boxes->Show(dialog_, warning ? gui::MessageBoxService::Kind::kWarning
                                                   : gui::MessageBoxService::Kind::kInformation,
                                  title, text);
}

void PstPanel::ShowError(const std::string& text) { ShowBox(true, Text("WARING"), QString::fromStdString(text)); }

void PstPanel::AbortOpen() { archive_.SignalAbort(); }

void PstPanel::BuildFolderTree() {
  if (tree_ == nullptr) return;
  const QSignalBlocker block(tree_);
  tree_->clear();
  const int n = static_cast<int>(archive_.folders.size());
  items_.assign(n, nullptr);
  knownCounts_.assign(n, -1);
  // Drawn once, at the first call, and shared by later trees. The position in the array is the
  // FolderIcon value, 0 to 5, so a new kind needs an entry here.
  static const QIcon icons[] = {FolderIconImage(0), FolderIconImage(1), FolderIconImage(2),
                                FolderIconImage(3), FolderIconImage(4), FolderIconImage(5)};
  for (int i = 0; i < n; ++i) {
    const harrowin::PstFolderInfo& row = archive_.folders[i];
    // A parent is found only if its row comes earlier in the table, because later entries are
    // still null. A row with parent 1 hangs under item 1; one with parent -1, or with a parent not
    // built yet, goes to the top level.
    QTreeWidgetItem* parent = row.parent >= 0 && row.parent < n ? items_[row.parent] : nullptr;
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    // Checks never spread to parents or children.
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
    // The folder's index travels with the item; OnTreeSelectionChanged reads it back from there.
    item->setData(0, Qt::UserRole, i);
    item->setText(0, QString::fromStdString(FolderLabel(row.name, -1)));
    item->setIcon(0, icons[FolderIconForName(QString::fromStdString(row.name))]);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    items_[i] = item;
  }
}

void PstPanel::ApplyCheckMode() {
  if (tree_ == nullptr) return;
  const QSignalBlocker block(tree_);
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    items_[i]->setCheckState(0, archive_.folders[i].checked ? Qt::Checked : Qt::Unchecked);
  }
}

void PstPanel::UpdateFolderLabels() {
  if (tree_ == nullptr) return;
  // Without the block each changed label would run UpdateExportCount once.
  const QSignalBlocker block(tree_);
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    items_[i]->setText(0, QString::fromStdString(FolderLabel(archive_.folders[i].name, KnownCount(i))));
  }
}

void PstPanel::AutoSelectFolder(bool countsComplete) {
  // A folder the user has already picked is never replaced.
  if (folderChosen_ || selectedFolder_ >= 0 || items_.empty()) return;
  int chosen = -1;
  for (int i = 0; i < static_cast<int>(items_.size()) && chosen < 0; ++i) {
    // Takes the first folder known to hold messages. With counts of 0, -1 and 5 that is folder 2,
    // even though folder 1 is still uncounted.
    if (KnownCount(i) > 0) chosen = i;
  }
  if (chosen < 0) {
    // As long as counts are missing a later call may still find mail, so nothing is chosen yet.
    // With all counts in, the first folder that has a parent is taken, and failing that folder 0.
    if (!countsComplete) return;
    for (int i = 0; i < static_cast<int>(items_.size()) && chosen < 0; ++i) {
      if (archive_.folders[i].parent >= 0) chosen = i;
    }
    if (chosen < 0) chosen = 0;
  }
  {
    // With the flag set, OnTreeSelectionChanged does not load the folder, so SelectFolder runs
    // just once, at the end.
    selectingInCode_ = true;
    tree_->setCurrentItem(items_[chosen]);
    tree_->scrollToItem(items_[chosen]);
    selectingInCode_ = false;
  }
  folderChosen_ = true;
  SelectFolder(chosen);
}

void PstPanel::OnTreeSelectionChanged() {
  if (selectingInCode_) {
    UpdateExportCount();
    return;
  }
  QTreeWidgetItem* current = tree_->currentItem();
  if (current == nullptr) return;
  SelectFolder(current->data(0, Qt::UserRole).toInt());
}

void PstPanel::OnTreeItemChanged(QTreeWidgetItem*) { UpdateExportCount(); }

void PstPanel::SelectFolder(int folder) {
  // The old folder's load stops before the list changes, so its messages cannot end up among those
  // of the new folder.
  StopMessageLoad();
  folderChosen_ = true;
  selectedFolder_ = folder;
  ShowFolder(folder);
  UpdateExportCount();
}

void PstPanel::ShowFolder(int folder) {
  if (model_ != nullptr) model_->Clear();
  if (folder < 0) return;
  RebuildMessageList();
  // Messages already loaded are listed first; a load starts only if the folder is incomplete.
  if (!archive_.IsFolderFullyLoaded(folder)) StartMessageLoad(folder);
}

void PstPanel::OnCurrentRowChanged(const QModelIndex& current, const QModelIndex&) {
  // Listeners get the index in the archive's message table, not the list row, and -1 when there is
  // no current row.
  emit currentMessageChanged(current.isValid() ? model_->TableIndex(current.row()) : -1);
}

void PstPanel::AttachPreview(PreviewScheduler& scheduler) {
  // The panel owns this object but not the scheduler, which must outlive it. Until this call
  // preview_ is null, so its users check it.
  preview_ = std::make_unique<PanelPreview>(
      archive_, scheduler, [this] { return dialog_->EnsurePreviewHost(); }, [this] { dialog_->ClearPreviewHost(); });
}

void PstPanel::OnListItemChanged() {
  UpdateExportCount();
  // The list can also show another model, whose rows mean nothing in the message table.
  if (preview_ == nullptr || dialog_->list() == nullptr || dialog_->list()->model() != model_) return;
  int first = -1;
  for (const QModelIndex& r : dialog_->list()->selectionModel()->selectedRows()) {
    // selectedRows has no promised order, so the topmost row is searched for: 7, 3 and 5 give 3.
    // That row is then translated into a message index.
    if (first < 0 || r.row() < first) first = r.row();
  }
  preview_->OnListItemChanged(first >= 0 ? model_->TableIndex(first) : -1);
}

int PstPanel::CurrentMessageIndex() const {
  if (dialog_->list() == nullptr || dialog_->list()->model() != model_) return -1;
  const QModelIndex current = dialog_->list()->selectionModel()->currentIndex();
  return current.isValid() ? model_->TableIndex(current.row()) : -1;
}

std::vector<int> PstPanel::GetSelectedMessageIndices() const {
  std::vector<int> out;
  if (dialog_->list() == nullptr || dialog_->list()->model() != model_) return out;
  QModelIndexList rows = dialog_->list()->selectionModel()->selectedRows();
  // Sorted by row, so the result follows the list and not the order of clicking.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& r : rows) out.push_back(model_->TableIndex(r.row()));
  // With nothing selected the current row stands in, if there is one.
  if (out.empty()) {
    const int current = CurrentMessageIndex();
    if (current >= 0) out.push_back(current);
  }
  return out;
}

bool PstPanel::eventFilter(QObject* watched, QEvent* event) {
  const bool onSplitter = watched == splitter_;
  if (!onSplitter && (tree_ == nullptr || watched != tree_->parentWidget())) return false;
  auto* mouse = dynamic_cast<QMouseEvent*>(event);
  if (mouse == nullptr) return false;
  // Both sources are brought to the client's coordinates: with the splitter at x 250, a press at
  // its own x 2 becomes 252. The drag methods thus get one kind of x.
  const QPoint at = onSplitter ? splitter_->mapToParent(mouse->position().toPoint()) : mouse->position().toPoint();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::LeftButton && HitSplitter(at)) {
        BeginSplitterDrag(at.x());
        return true;
      }
      return false;
    case QEvent::MouseMove:
      // Moves are swallowed only during a drag; otherwise they go on to the widget. Qt keeps
      // sending them to the pressed widget until release, so a drag may leave the line.
      if (dragging_) {
        DragSplitter(at.x());
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        EndSplitterDrag();
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace app

// Message list model.
#include "app/panel/message_list_model.h"

#include <QLocale>

#include "app/core/panel_texts.h"
#include "app/panel/message_filter.h"
#include "mail/reader/pst_archive.h"

namespace app {
namespace {

// Feeds the message table view from the archive without copying messages: a row holds just an
// index into archive_.messages, and data() builds the text when the view asks. Append and Clear
// change the rows between Qt's begin and end calls, so the view and its selection stay in step.
// The archive is held by reference and must outlive the model.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString FromText(const harrowin::PstMessageInfo& m) {
  // With one part missing the other stands alone, without angle brackets; with both missing the
  // text is empty.
  if (m.senderName.empty()) return FromUtf8(m.senderAddress);
  if (m.senderAddress.empty()) return FromUtf8(m.senderName);
  return FromUtf8(m.senderName) + QStringLiteral(" <") + FromUtf8(m.senderAddress) + QLatin1Char('>');
}

}  // namespace

MessageListModel::MessageListModel(const harrowin::PstArchive& archive, QObject* parent)
    : QAbstractTableModel(parent), archive_(archive) {}

void MessageListModel::Clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void MessageListModel::Append(const std::vector<int>& tableIndices) {
  if (tableIndices.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // Qt wants the last new row, not the count: 50 indices added to 200 rows announce 200 to 249.
  beginInsertRows({}, first, first + static_cast<int>(tableIndices.size()) - 1);
  rows_.insert(rows_.end(), tableIndices.begin(), tableIndices.end());
  endInsertRows();
}

void MessageListModel::SetTitles(const QStringList& titles) {
  titles_ = titles;
  emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

int MessageListModel::TableIndex(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : -1;
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so a valid parent, which is a cell, has no child rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  const int table = TableIndex(index.row());
  // Two checks: the row must exist, and its stored index must still lie inside the message table.
  if (table < 0 || table >= static_cast<int>(archive_.messages.size())) return {};
  if (role == kTableIndexRole) return table;
  if (role == Qt::TextAlignmentRole) {
    return index.column() == kSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // The tooltip repeats the cell's full text, which helps where a narrow column cuts it short.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const harrowin::PstMessageInfo& m = archive_.messages[table];
  switch (index.column()) {
    case kSubject: return FromUtf8(m.subject);
    case kFrom: return FromText(m);
    case kTo: return FromUtf8(m.displayTo);
    case kDate: return FormatListDate(m.date, zone_, QLocale());
    case kSize: return QString::fromStdString(FormatListSize(m.size));
    default: return {};
  }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) {
    return section == kSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  // Before SetTitles has run the list is empty and the header gets no text.
  return section >= 0 && section < titles_.size() ? titles_[section] : QVariant();
}

}  // namespace app

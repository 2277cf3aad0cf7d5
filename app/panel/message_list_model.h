// The message list's rows: indices into the archive's message table, five fixed columns,
// no sorting. Rows are appended a batch at a time (one insert notification per batch).
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTimeZone>

#include <vector>

namespace harrowin {
class PstArchive;
}

namespace app {

class MessageListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kSubject = 0, kFrom, kTo, kDate, kSize, kColumns };
  // The message-table index of a row.
  static constexpr int kTableIndexRole = Qt::UserRole + 1;

  explicit MessageListModel(const harrowin::PstArchive& archive, QObject* parent = nullptr);

  void Clear();
  void Append(const std::vector<int>& tableIndices);
  void SetTitles(const QStringList& titles);
  int TableIndex(int row) const;
  const std::vector<int>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const harrowin::PstArchive& archive_;
  std::vector<int> rows_;
  QStringList titles_;
  QTimeZone zone_ = QTimeZone::systemTimeZone();
};

}  // namespace app

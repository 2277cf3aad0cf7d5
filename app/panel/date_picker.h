// A date picker that may hold no date: a check box beside a date field; the field is greyed
// while the box is clear.
#pragma once

#include <QDate>
#include <QWidget>

#include <optional>

class QCheckBox;
class QDateEdit;

namespace app {

class DatePicker : public QWidget {
  Q_OBJECT
 public:
  explicit DatePicker(QWidget* parent = nullptr);

  std::optional<QDate> date() const;
  // Sets the date (nullopt: no date) without emitting dateChanged.
  void SetDate(const std::optional<QDate>& date);
  QCheckBox* checkBox() const { return check_; }
  QDateEdit* edit() const { return edit_; }
  QSize sizeHint() const override;

 signals:
  // The user changed the date or the check box.
  void dateChanged();

 private:
  QCheckBox* check_;
  QDateEdit* edit_;
};

}  // namespace app

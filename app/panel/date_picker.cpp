// Date picker.
#include "app/panel/date_picker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace app {

// Joins a check box and a date field into one optional date. User changes to either part come out
// as a single dateChanged signal, while SetDate blocks both parts and stays silent.
DatePicker::DatePicker(QWidget* parent) : QWidget(parent), check_(new QCheckBox(this)), edit_(new QDateEdit(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(check_);
  layout->addWidget(edit_, 1);
  edit_->setCalendarPopup(true);
  edit_->setDate(QDate::currentDate());
  edit_->setEnabled(false);
  setFocusProxy(edit_);
  connect(check_, &QCheckBox::toggled, this, [this](bool on) {
    edit_->setEnabled(on);
    emit dateChanged();
  });
  connect(edit_, &QDateEdit::dateChanged, this, [this] {
    // With the box clear, date() is nullopt whatever the field holds, so a change of the field is
    // not reported.
    if (check_->isChecked()) emit dateChanged();
  });
}

std::optional<QDate> DatePicker::date() const {
  if (!check_->isChecked()) return std::nullopt;
  return edit_->date();
}

void DatePicker::SetDate(const std::optional<QDate>& date) {
  const QSignalBlocker blockCheck(check_);
  const QSignalBlocker blockEdit(edit_);
  check_->setChecked(date.has_value());
  // The blocked toggled signal cannot do this. Without a date the field keeps its old value, which
  // returns when the box is ticked.
  edit_->setEnabled(date.has_value());
  if (date) edit_->setDate(*date);
}

QSize DatePicker::sizeHint() const {
  const QSize c = check_->sizeHint();
  const QSize e = edit_->sizeHint();
  // The 2 matches the layout's spacing, and the margins are zero: widths of 16 and 90 give 108.
  return {c.width() + 2 + e.width(), std::max(c.height(), e.height())};
}

}  // namespace app

// The About box of the Help menu.
#pragma once

#include <QDialog>

namespace app {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);
};

}  // namespace app

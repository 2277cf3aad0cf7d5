// About box.
#include "app/main_window/about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "app/core/locale_manager.h"
#include "app/main_window/window_icons.h"

namespace app {

// The texts are looked up at construction, so a box opened after a language change shows the new
// language. Every widget has the dialog as parent and is freed with it.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  auto text = [](const char* key) { return QString::fromStdString(LocaleManager::Instance().GetString(key)); };
  setWindowTitle(text("APP_NAME"));
  auto* grid = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(48, 48));
  auto* name = new QLabel(text("APP_NAME") + QLatin1Char(' ') + text("APP_VER"), this);
  // The object name is a number in text form, the same form MainWindow::Register gives its
  // controls.
  name->setObjectName(QStringLiteral("10081"));
  auto* copyright = new QLabel(text("MSG_COPYRIGHT"), this);
  copyright->setObjectName(QStringLiteral("1007"));
  auto* rights = new QLabel(text("MSG_COPYRIGHT2"), this);
  rights->setObjectName(QStringLiteral("1026"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // The icon spans rows 0 to 2 beside the three labels; the button row takes row 3 across both
  // columns.
  grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(copyright, 1, 1);
  grid->addWidget(rights, 2, 1);
  grid->addWidget(buttons, 3, 0, 1, 2);
}

}  // namespace app

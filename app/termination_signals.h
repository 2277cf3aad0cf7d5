// SIGTERM, SIGINT and SIGHUP as a Qt signal on the GUI thread (a self-pipe read by a socket
// notifier), so they close the window like its close box.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;  // restores the default actions
  bool installed() const { return notifier_ != nullptr; }

 signals:
  void terminationRequested(int signal);

 private:
  void OnReadable();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace app

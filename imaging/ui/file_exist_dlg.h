// "File Exists": what to do with an output that is already there; and the batch's prompt
// callback that shows it on the GUI thread.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>

#include "imaging/pipeline/image_batch.h"

class QLabel;

namespace imaging {

// Text of a language key, or the built-in English default.
using TextLookup = std::function<QString(const char* key, const char* fallback)>;

class CFileExistDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CFileExistDlg(QWidget* parent, const TextLookup& lookup = {});
  void SetPath(const QString& path);
  // A FileExistChoice: Skip unless a button said otherwise (Esc and closing say Skip).
  int Answer() const { return answer_; }

 private:
  void Choose(int answer);
  QLabel* path_ = nullptr;
  int answer_ = kSkip;
};

// A prompt for ImageBatch::prompt: shows the dialog (modal to `parent`) on `parent`'s
// thread and waits for it. A prompt still open when `stop` turns true, or one whose
// window is gone, answers Skip, so a closing window never waits on a worker.
FileExistPrompt MakeFileExistPrompt(QWidget* parent, const std::atomic<bool>* stop, const TextLookup& lookup = {});

}  // namespace imaging

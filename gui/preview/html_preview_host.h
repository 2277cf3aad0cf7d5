// The preview's HTML host: a locked-down browser-engine view, or a plain text browser when
// the engine cannot start or its renderer died. Shows local pages only; nothing in a page
// runs, fetches or navigates.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <atomic>

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;
class QWebEngineView;

namespace gui {

// Blocks every request but host-less (or allowed-host) file URLs, and every sub-frame.
class PreviewRequestInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  int blockedCount() const { return blocked_.load(); }

 private:
  std::atomic<int> blocked_{0};
};

// Accepts only the navigation its host asked for: no link, form, refresh or history step.
class GuardedPreviewPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit GuardedPreviewPage(QWebEngineProfile* profile, QObject* parent = nullptr);
  void Expect(const QUrl& url) { expected_ = url; }
  int refusedCount() const { return refused_; }

 signals:
  void navigationRefused(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  QUrl expected_;
  int refused_ = 0;
};

// The fallback host: follows no link and loads resources through the same guard.
class TextPreviewBrowser : public QTextBrowser {
 public:
  explicit TextPreviewBrowser(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
};

class HtmlPreviewHost : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { None, Engine, Text };

  explicit HtmlPreviewHost(QWidget* parent = nullptr);
  ~HtmlPreviewHost() override;

  // Makes the host inside `parent` at `rect`: the engine view when it can start (its helper
  // program exists and the text host is not forced), else the text host. False with
  // lastError() when no host could be made.
  bool Create(QWidget* parent, const QRect& rect, int id);
  void Destroy();
  // Shows a local HTML file; false when there is no host or the file does not exist.
  bool Navigate(const QString& path);
  // Blanks the host.
  void Clear();
  void MoveTo(const QRect& rect);
  // The engine prints the page to PDF (the text host its document); false without a page.
  bool Print(const QString& pdfPath);

  Kind kind() const { return kind_; }
  const QString& lastError() const { return lastError_; }
  QWidget* view() const;
  QWebEngineView* engineView() const { return engine_; }
  GuardedPreviewPage* enginePage() const { return page_; }
  PreviewRequestInterceptor* interceptor() const { return interceptor_; }
  TextPreviewBrowser* textView() const { return text_; }
  const QString& shownPath() const { return shownPath_; }

 signals:
  // The engine's renderer ended; the text host took over.
  void fellBackToText();

 private:
  bool MakeEngineView();
  void MakeTextView();
  void OnRendererEnded(int status, int exitCode);
  void ShowIn(QWidget* view);

  Kind kind_ = Kind::None;
  QString lastError_;
  QString shownPath_;
  QWebEngineProfile* profile_ = nullptr;
  PreviewRequestInterceptor* interceptor_ = nullptr;
  GuardedPreviewPage* page_ = nullptr;
  QWebEngineView* engine_ = nullptr;
  TextPreviewBrowser* text_ = nullptr;
};

}  // namespace gui

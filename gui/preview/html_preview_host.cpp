// The HTML preview host: the engine view's settings, its request and navigation guards,
// and the text-browser fallback.
#include "gui/preview/html_preview_host.h"

#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include "gui/preview/preview_guard.h"
#include "gui/preview/web_engine_environment.h"
#include "support/diagnostic_log.h"

namespace gui {

void PreviewRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const bool subFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
  if (IsAllowedPreviewRequest(info.requestUrl(), subFrame)) return;
  info.block(true);
  blocked_.fetch_add(1);
}

GuardedPreviewPage::GuardedPreviewPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool GuardedPreviewPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                                 bool isMainFrame) {
  if (isMainFrame && type == NavigationTypeTyped && !expected_.isEmpty() && url == expected_) {
    expected_.clear();  // once: a refresh to the same page is refused too
    return true;
  }
  ++refused_;
  emit navigationRefused(url);
  return false;
}

TextPreviewBrowser::TextPreviewBrowser(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
}

QVariant TextPreviewBrowser::loadResource(int type, const QUrl& name) {
  const QUrl url = name.isRelative() ? source().resolved(name) : name;
  if (!IsAllowedPreviewRequest(url, false)) return {};
  QFile file(url.toLocalFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
    return QString::fromUtf8(bytes);
  }
  return bytes;
}

HtmlPreviewHost::HtmlPreviewHost(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

HtmlPreviewHost::~HtmlPreviewHost() { Destroy(); }

QWidget* HtmlPreviewHost::view() const {
  if (kind_ == Kind::Engine) return engine_;
  if (kind_ == Kind::Text) return text_;
  return nullptr;
}

bool HtmlPreviewHost::Create(QWidget* parent, const QRect& rect, int id) {
  Destroy();
  lastError_.clear();
  if (parent == nullptr) {
    lastError_ = QStringLiteral("No parent window.");
    return false;
  }
  if (rect.width() < 4 || rect.height() < 4) {
    lastError_ = QStringLiteral("Preview area is too small.");
    return false;
  }
  setParent(parent);
  setObjectName(QStringLiteral("preview_%1").arg(id));
  setGeometry(rect);
  if (TextPreviewForced() || !MakeEngineView()) MakeTextView();
  show();
  return kind_ != Kind::None;
}

bool HtmlPreviewHost::MakeEngineView() {
  if (FindWebEngineProcess().empty()) {
    support::Log("preview.engine", "QtWebEngineProcess not found - text preview");
    return false;
  }
  // No storage name: off the record, nothing kept on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  interceptor_ = new PreviewRequestInterceptor(profile_);
  profile_->setUrlRequestInterceptor(interceptor_);
  connect(profile_, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  QWebEngineSettings* s = profile_->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

  page_ = new GuardedPreviewPage(profile_, this);
  engine_ = new QWebEngineView(this);
  engine_->setPage(page_);
  engine_->setContextMenuPolicy(Qt::NoContextMenu);
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            OnRendererEnded(static_cast<int>(status), exitCode);
          });
  kind_ = Kind::Engine;
  ShowIn(engine_);
  return true;
}

void HtmlPreviewHost::MakeTextView() {
  text_ = new TextPreviewBrowser(this);
  kind_ = Kind::Text;
  ShowIn(text_);
}

void HtmlPreviewHost::ShowIn(QWidget* view) {
  layout()->addWidget(view);
  view->show();
}

void HtmlPreviewHost::OnRendererEnded(int status, int exitCode) {
  support::LogF("preview.renderer", "renderer ended: status=%d exit=%d - text preview", status, exitCode);
  if (engine_ != nullptr) engine_->hide();
  if (text_ == nullptr) MakeTextView();
  kind_ = Kind::Text;
  if (!shownPath_.isEmpty()) Navigate(shownPath_);
  emit fellBackToText();
}

void HtmlPreviewHost::Destroy() {
  delete engine_;
  engine_ = nullptr;
  delete page_;  // before its profile
  page_ = nullptr;
  delete profile_;
  profile_ = nullptr;
  interceptor_ = nullptr;
  delete text_;
  text_ = nullptr;
  kind_ = Kind::None;
  shownPath_.clear();
}

bool HtmlPreviewHost::Navigate(const QString& path) {
  if (kind_ == Kind::None || path.isEmpty()) return false;
  QUrl url;
  if (!PathToFileUrl(path, url)) return false;
  SetAllowedUncHost(UncHostOf(url.toLocalFile()));
  shownPath_ = path;
  if (kind_ == Kind::Engine) {
    page_->Expect(url);
    page_->load(url);
  } else {
    text_->setSource(url, QTextDocument::HtmlResource);
  }
  return true;
}

void HtmlPreviewHost::Clear() {
  shownPath_.clear();
  SetAllowedUncHost({});
  if (kind_ == Kind::Engine) {
    const QUrl blank(QStringLiteral("about:blank"));
    page_->Expect(blank);
    page_->load(blank);
  } else if (kind_ == Kind::Text) {
    text_->clear();
  }
}

void HtmlPreviewHost::MoveTo(const QRect& rect) {
  setGeometry(rect);
  update();
}

bool HtmlPreviewHost::Print(const QString& pdfPath) {
  if (kind_ == Kind::Engine && !shownPath_.isEmpty()) {
    page_->printToPdf(pdfPath);
    return true;
  }
  return false;
}

}  // namespace gui

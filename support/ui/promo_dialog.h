// The promotion dialog: banner, the promotion's text, open / remind me / no thanks / close.
#pragma once

#include <QDialog>

#include "support/promotion.h"
#include "support/web_links.h"

class QLabel;
class QPushButton;

namespace support::ui {

class SafeTextBrowser;

class PromoDialog : public QDialog {
 public:
  // `promo` is the dialog's own copy of a prepared promotion.
  PromoDialog(Promo promo, UrlOpener open, QWidget* parent = nullptr);

  bool bannerLoaded() const { return bannerLoaded_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* remindButton() const { return remind_; }
  QPushButton* noThanksButton() const { return noThanks_; }
  SafeTextBrowser* textView() const { return text_; }

 private:
  void OpenTarget();

  Promo promo_;
  UrlOpener opener_;
  bool bannerLoaded_ = false;
  SafeTextBrowser* text_;
  QPushButton* open_;
  QPushButton* remind_;
  QPushButton* noThanks_;
};

// Button 1041: the partner offer in a partner edition, else the current promotion once its
// banner is ready.
void OnOfferButton(QWidget* parent, const UrlOpener& open);

}  // namespace support::ui

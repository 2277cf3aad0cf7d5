// The partner edition's offer: two deals, each with its button.
#pragma once

#include <QDialog>

#include "support/partner_offer.h"
#include "support/web_links.h"

class QPushButton;

namespace support::ui {

class PartnerOfferDialog : public QDialog {
 public:
  PartnerOfferDialog(const PartnerOfferPage& page, UrlOpener open, QWidget* parent = nullptr);

  QPushButton* orderButton() const { return order_; }
  QPushButton* dealsButton() const { return deals_; }

 private:
  QPushButton* order_;
  QPushButton* deals_;
};

}  // namespace support::ui

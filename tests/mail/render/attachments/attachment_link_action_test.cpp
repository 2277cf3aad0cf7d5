// Tests of URI actions for attachments saved beside the output PDF.
#include "mail/render/attachments/attachment_link_action.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "mail/render/attachments/attachment_test_support.h"
#include "mail/render/staged_attachment.h"

namespace {

using namespace morrick;
using namespace attachment_test;

// A one-page PDF whose page holds one link annotation without an action.
struct LinkPdf {
  LinkPdf() {
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 200 200] /Resources << >> >>"));
    QPDFPageDocumentHelper(pdf).addPage(page, false);
    annotation = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [10 10 90 30] /Border [0 0 0] >>"));
    QPDFObjectHandle first = pdf.getAllPages().at(0);
    first.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
  }

  QPDF pdf;
  QPDFObjectHandle annotation;
};

int RunShell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The action is a URI action with the link's bytes, and the written PDF passes qpdf --check.
TEST(AttachmentLinkAction, SetsUriActionThatQpdfAccepts) {
  LinkPdf doc;
  StagedAttachment record;
  record.link = "./My%20doc_attachments/00001/R%C3%A9sum%C3%A9%20(2).pdf";
  ASSERT_TRUE(SetAttachmentLinkAction(doc.annotation, record));

  ScratchFolder dir;
  const std::string path = (dir.path() / "links.pdf").string();
  QPDFWriter writer(doc.pdf, path.c_str());
  writer.write();
  EXPECT_EQ(RunShell("qpdf --check '" + path + "'"), 0);

  QPDF reread;
  reread.processFile(path.c_str());
  QPDFObjectHandle page = reread.getAllPages().at(0);
  QPDFObjectHandle annots = page.getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  QPDFObjectHandle action = annots.getArrayItem(0).getKey("/A");
  ASSERT_TRUE(action.isDictionary());
  EXPECT_EQ(action.getKey("/S").getName(), "/URI");
  EXPECT_EQ(action.getKey("/URI").getStringValue(), record.link);
  EXPECT_EQ(annots.getArrayItem(0).getKey("/Subtype").getName(), "/Link");
}

// An existing action is replaced rather than kept beside the new one.
TEST(AttachmentLinkAction, ReplacesAnEarlierAction) {
  LinkPdf doc;
  doc.annotation.replaceKey("/A", QPDFObjectHandle::parse(
                                      "<< /S /URI /URI (https://fnry-att-x.invalid/0/0) >>"));
  StagedAttachment record;
  record.link = "./d_attachments/a.txt";
  ASSERT_TRUE(SetAttachmentLinkAction(doc.annotation, record));
  EXPECT_EQ(doc.annotation.getKey("/A").getKey("/URI").getStringValue(), "./d_attachments/a.txt");
}

// No link, or no dictionary to hold the action: false and nothing changed.
TEST(AttachmentLinkAction, RefusesWithoutLinkOrDictionary) {
  LinkPdf doc;
  StagedAttachment noLink;
  EXPECT_FALSE(SetAttachmentLinkAction(doc.annotation, noLink));
  EXPECT_FALSE(doc.annotation.hasKey("/A"));

  StagedAttachment record;
  record.link = "./d_attachments/a.txt";
  QPDFObjectHandle array = QPDFObjectHandle::newArray();
  QPDFObjectHandle null = QPDFObjectHandle::newNull();
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc.pdf, "data");
  QPDFObjectHandle uninitialised;
  EXPECT_FALSE(SetAttachmentLinkAction(array, record));
  EXPECT_FALSE(SetAttachmentLinkAction(null, record));
  EXPECT_FALSE(SetAttachmentLinkAction(stream, record));
  EXPECT_FALSE(SetAttachmentLinkAction(uninitialised, record));
  EXPECT_EQ(array.getArrayNItems(), 0);
  EXPECT_FALSE(stream.getDict().hasKey("/A"));
}

}  // namespace

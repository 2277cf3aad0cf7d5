// PDF inspection.
#include "mail/render/pdf/pdf_inspection.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "mail/render/pdf/pdf_attachment_pass_steps.h"
#include "mail/render/pdf/pdf_file.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

// The placeholder links' reserved top-level domain, with its dot.
constexpr std::string_view kReservedDomain = ".invalid";

std::unique_ptr<QPDF> Open(const fs::path& path) {
  std::FILE* file = OpenPdfFile(path, "rb");
  if (!file) return nullptr;
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  const std::string description = path.string();
  pdf->processFile(description.c_str(), file, true);
  return pdf;
}

std::string StringOrEmpty(QPDFObjectHandle value, bool utf8) {
  if (!value.isString()) return {};
  return utf8 ? value.getUTF8Value() : value.getStringValue();
}

bool WellFormedRect(QPDFObjectHandle rect) {
  if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!rect.getArrayItem(i).isNumber()) return false;
    v[i] = rect.getArrayItem(i).getNumericValue();
  }
  return v[0] <= v[2] && v[1] <= v[3];
}

}  // namespace

std::vector<EmbeddedFileInfo> ListEmbeddedFiles(const fs::path& path) {
  std::vector<EmbeddedFileInfo> list;
  try {
    auto pdf = Open(path);
    if (!pdf) return {};
    QPDFEmbeddedFileDocumentHelper files(*pdf);
    for (auto& [key, spec] : files.getEmbeddedFiles()) {
      EmbeddedFileInfo info;
      info.key = key;
      QPDFObjectHandle specObject = spec->getObjectHandle();
      info.unicodeName = StringOrEmpty(specObject.getKey("/UF"), true);
      info.compatName = StringOrEmpty(specObject.getKey("/F"), false);
      QPDFObjectHandle stream = spec->getEmbeddedFileStream();
      if (stream.isStream()) {
        QPDFObjectHandle size = stream.getDict().getKey("/Params").getKey("/Size");
        if (size.isInteger()) info.size = size.getIntValue();
        info.subtype = QPDFEFStreamObjectHelper(stream).getSubtype();
        QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
        if (filter.isName()) info.filter = filter.getName();
        if (info.size >= 0 && info.size <= kInspectDataLimit) {
          const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
          info.data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
          info.hasData = true;
        }
      }
      list.push_back(std::move(info));
    }
  } catch (const std::exception&) {
    return {};
  }
  return list;
}

AnnotationReport InspectFileAttachments(const fs::path& path) {
  AnnotationReport report;
  try {
    auto pdf = Open(path);
    if (!pdf) return {};
    std::set<std::pair<int, int>> specs;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
      QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle annot : annots.aitems()) {
        if (!annot.isDictionary()) continue;
        QPDFObjectHandle action = annot.getKey("/A");
        if (action.isDictionary()) {
          QPDFObjectHandle uri = action.getKey("/URI");
          if (uri.isString() && uri.getStringValue().size() >= 8 &&
              uri.getStringValue().find(kReservedDomain) != std::string::npos) {
            ++report.placeholderLinks;
          }
        }
        QPDFObjectHandle subtype = annot.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/FileAttachment") continue;
        ++report.fileAttachments;
        report.contents.push_back(StringOrEmpty(annot.getKey("/Contents"), true));
        QPDFObjectHandle fs = annot.getKey("/FS");
        bool good = fs.isDictionary() && fs.getKey("/EF").isDictionary();
        if (fs.isIndirect()) specs.emplace(fs.getObjectID(), fs.getGeneration());
        good = good && !annot.hasKey("/A");
        QPDFObjectHandle ap = annot.getKey("/AP");
        good = good && ap.isDictionary() && ap.getKey("/N").isStream();
        good = good && WellFormedRect(annot.getKey("/Rect"));
        if (!good) ++report.malformed;
      }
    }
    report.distinctFileSpecs = static_cast<std::int32_t>(specs.size());
    report.ok = true;
  } catch (const std::exception&) {
    return {};
  }
  return report;
}

std::vector<std::string> ListLinkUris(const fs::path& path) {
  std::vector<std::string> uris;
  try {
    auto pdf = Open(path);
    if (!pdf) return {};
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
      QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle annot : annots.aitems()) {
        std::string uri = GetLinkUri(annot);
        if (!uri.empty()) uris.push_back(std::move(uri));
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return uris;
}

int CountPdfPages(const fs::path& path) {
  try {
    auto pdf = Open(path);
    if (!pdf) return -1;
    return static_cast<int>(QPDFPageDocumentHelper(*pdf).getAllPages().size());
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace morrick

// Extension table: most tests use the first three letters, so .jpeg, .tiff, .heif match.
#include "imaging/image_type.h"

#include <string>

namespace imaging {

ImageType ImageTypeFromExtension(std::string_view path) {
  // The last dot of the whole path counts, even one inside a folder name.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= path.size()) return imgkit::kFormatUnknown;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string ext3 = ext.substr(0, 3);
  auto is = [&](const char* a) { return ext3 == a; };
  if (ext == "avif") return imgkit::kFormatAvif;
  if (is("hei")) return imgkit::kFormatHeic;
  if (is("web")) return imgkit::kFormatWebp;
  if (is("psd")) return imgkit::kFormatPsd;
  if (is("bmp")) return imgkit::kFormatBmp;
  if (is("jpg") || is("jpe")) return imgkit::kFormatJpeg;
  if (is("gif")) return imgkit::kFormatGif;
  if (is("png")) return imgkit::kFormatPng;
  if (is("mng") || is("jng")) return imgkit::kFormatMng;
  if (is("ico")) return imgkit::kFormatIco;
  if (is("tif")) return imgkit::kFormatTiff;
  if (is("tga")) return imgkit::kFormatTga;
  if (is("pcx")) return imgkit::kFormatPcx;
  if (ext == "wbmp") return imgkit::kFormatWbmp;
  if (is("wmf") || is("emf")) return imgkit::kFormatWmf;
  if (is("jp2") || is("j2k")) return imgkit::kFormatJp2;
  if (is("jpc") || is("j2c")) return imgkit::kFormatJpc;
  if (is("pgx")) return imgkit::kFormatPgx;
  if (is("ras")) return imgkit::kFormatRas;
  if (is("pnm") || is("pgm") || is("ppm")) return imgkit::kFormatPnm;
  if (kRawExtensions.find(ext3) != std::string_view::npos) return imgkit::kFormatRaw;
  return imgkit::kFormatUnknown;
}

}  // namespace imaging

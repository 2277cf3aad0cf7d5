// Rewriting Content-Type and Content-Disposition fields in a form the strict parser accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/render/mime/header_repair_types.h"

namespace morrick {

struct HeaderParam {
  std::string name;
  std::string value;
};

// "Name: main-value; p=\"v\"..." without the line end. An unusable main value becomes
// application/octet-stream (Content-Type) or attachment (Content-Disposition); RFC 2231 sections
// are joined and decoded; strip mode keeps only boundary and a safe charset.
std::string RebuildContentHeader(const HeaderField& field, std::string_view value, bool strip);

// The main value (trimmed) and the parameters in order; quoted values lose their quotes and
// backslash escapes.
void ParseHeaderParams(std::string_view value, std::string& mainValue, std::vector<HeaderParam>& params);

// Plain parameters in their order, then one joined, decoded parameter per RFC 2231 base name
// (base names in byte order).
std::vector<HeaderParam> MergeRfc2231Params(const std::vector<HeaderParam>& params);

}  // namespace morrick

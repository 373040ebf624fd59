/*
 * Decides from an image's dictionary alone, before any decoding, whether qpdf can deliver its
 * pixels; the filter test ends by handing the decode parameters to the predictor test.
 */
#include "cli/dispatch/pdf_image_filters.h"

#include <string>

namespace varo::cli {

bool pdf_predictors_ok(QPDFObjectHandle parms) {
  auto one = [](QPDFObjectHandle p) {
    // A missing key reads as null in qpdf, so absent parameters pass.
    if (p.isNull()) return true;
    if (!p.isDictionary()) return false;
    if (!p.hasKey("/Predictor")) return true;
    auto v = p.getKey("/Predictor");
    if (!v.isInteger()) return false;
    const long long n = v.getIntValue();
    return n == 1 || (n >= 10 && n <= 15);
  };
  if (parms.isArray()) {
    for (int i = 0; i < parms.getArrayNItems(); ++i)
      if (!one(parms.getArrayItem(i))) return false;
    return true;
  }
  return one(parms);
}

bool pdf_image_filters_decodable(QPDFObjectHandle dict) {
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return false;
  auto filter = dict.getKey("/Filter");
  // Filters are undone in order, so the last one yields the pixels: [/ASCII85Decode /FlateDecode]
  // passes, [/FlateDecode /DCTDecode] does not.
  std::string last;
  if (filter.isName()) last = filter.getName();
  if (filter.isArray() && filter.getArrayNItems() > 0 &&
      filter.getArrayItem(filter.getArrayNItems() - 1).isName())
    last = filter.getArrayItem(filter.getArrayNItems() - 1).getName();
  if (last != "/FlateDecode" && last != "/LZWDecode") return false;
  auto parms = dict.hasKey("/DecodeParms") ? dict.getKey("/DecodeParms") : dict.getKey("/DP");
  return pdf_predictors_ok(parms);
}

}  // namespace varo::cli

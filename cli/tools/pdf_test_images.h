// Picture fixtures for the PDF tests of `varo tools` and the dispatcher's
// downsizing: raw image XObjects built with qpdf, no files needed.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace varo::cli {

// The bytes deflated as a /FlateDecode stream holds them.
inline std::string flate(const std::string& raw) {
  Pl_Buffer out("out");
  Pl_Flate f("flate", &out, Pl_Flate::a_deflate);
  f.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  f.finish();
  auto buf = out.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// An 8-bit image XObject stream of the given size, colour space and bytes,
// stored as given under `filter`.
inline QPDFObjectHandle image_stream(QPDF& pdf, int w, int h, const char* space, const std::string& data,
                                     const std::string& filter) {
  auto xobj = QPDFObjectHandle::newStream(&pdf);
  auto dict = xobj.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
  xobj.replaceStreamData(data, QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
  return xobj;
}

}  // namespace varo::cli

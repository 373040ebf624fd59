// Which PDF images can be decoded here and written again: the test that
// `varo tools compress` and the dispatcher's downsizing share.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDFObjectHandle.hh>

namespace varo::cli {

// True when every /DecodeParms entry (one or an array, none at all) uses no
// predictor or a PNG one (1, 10-15): the only ones qpdf undoes.
bool pdf_predictors_ok(QPDFObjectHandle parms);

// True for an image dictionary that is no stencil mask and whose last filter
// is /FlateDecode or /LZWDecode with predictors qpdf undoes, so its decoded
// pixels can be had.
bool pdf_image_filters_decodable(QPDFObjectHandle dict);

}  // namespace varo::cli

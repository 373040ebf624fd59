// Builds ZIP packages in memory for tests.
#pragma once

#include <zip.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace parchy::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Writes the archive into a libzip memory source, then reads the finished bytes back out of it.
// Entries keep the order of `parts`; a failure to open, add or close throws.
inline std::string make_zip(const Parts& parts, bool store = false) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The archive takes over one reference to the source and releases it on closing. This second one
  // keeps the source alive so that it can be read afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, data] : parts) {
    // libzip frees the copy when it is done with the entry; an empty entry needs none.
    void* copy = nullptr;
    if (!data.empty()) {
      // The block must come from malloc, because libzip releases it with free.
      copy = malloc(data.size());
      std::memcpy(copy, data.data(), data.size());
    }
    // The last argument hands the block over to libzip; for an empty entry it is false, as there
    // is nothing to free.
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), copy != nullptr);
    // Without the overwrite flag a name already in the archive is refused, so duplicate names in
    // `parts` end in the exception below.
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    // Entries are otherwise compressed by libzip's default method; storing leaves their bytes
    // readable as they are in the archive.
    if (store) zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
  }
  // Entry data is read and written only now, which is why each entry has a copy of its own until
  // this point. The source holds the complete archive only after this call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_source_open(src);
  // The size is found by seeking to the end; the position must go back to the start before the
  // read.
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(std::size_t(size), '\0');
  zip_source_read(src, out.data(), zip_uint64_t(size));
  zip_source_close(src);
  // Releases the reference kept above.
  zip_source_free(src);
  return out;
}

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline std::string content_types() {
  // Only the main document has a type of its own. Extra parts given to make_docx fall under the
  // defaults: any .xml part is plain application/xml, and an extension such as png has no type.
  return R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
}

inline std::string package_rels(const std::string& main = "word/document.xml") {
  // `main` is the target's path from the package root; make_xlsb passes its workbook part here.
  return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target=")" +
         main + R"("/></Relationships>)";
}

// A Word document whose body holds `body` (WordprocessingML with the w, r, m, wp, a, pic prefixes bound).
inline std::string docx_document(const std::string& body) {
  // The body goes in unescaped, so it must be well-formed XML with its own "&" and "<" escaped.
  // The prefixes mc, wps, v, o and c are bound as well.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><w:body>)" +
         body + "</w:body></w:document>";
}

// Each entry is id, type, target and whether the target is external. The type is only the last
// part of the URI, such as "hyperlink". Values go in unescaped, so an "&" in a target must be
// passed as "&amp;".
inline std::string rels(const std::vector<std::tuple<std::string, std::string, std::string, bool>>& entries) {
  std::string out =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& [id, type, target, external] : entries) {
    out += "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

// Wraps `inner` in a root element of the w namespace: root "styles" gives w:styles. Only w and r
// are bound, so other prefixes in `inner` need their own declarations.
inline std::string w_part(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\"?><w:" + root +
         R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
         inner + "</w:" + root + ">";
}

// A whole DOCX: the body plus optional extra parts (styles, numbering, notes, relationships, media).
inline std::string make_docx(const std::string& body, Parts extra = {}) {
  Parts parts = {{"[Content_Types].xml", content_types()},
                 {"_rels/.rels", package_rels()},
                 {"word/document.xml", docx_document(body)}};
  // Extras are added to the three fixed parts and cannot replace them: reusing one of their names
  // makes make_zip throw.
  for (auto& p : extra) parts.push_back(std::move(p));
  return make_zip(parts);
}

}  // namespace parchy::testing

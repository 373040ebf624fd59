/*
 * Turns a block of bytes and a declared format into a Document by opening the matching container
 * and handing it to that format's reader. The caller's format picks the branch; the bytes are
 * looked at to tell legacy from ZIP workbooks, to spot RTF passed as Doc, and to explain a failed
 * OOXML open. Container errors are reworded where the low-level message would mislead, and formats
 * without a reader end in an unsupported error.
 */
#include "libs/parchy/parse.h"

#include <fmt/format.h>

#include "libs/parchy/formats/doc/doc.h"
#include "libs/parchy/formats/docx/docx.h"
#include "libs/parchy/formats/odf/odf.h"
#include "libs/parchy/formats/ppt/ppt.h"
#include "libs/parchy/formats/pptx/pptx.h"
#include "libs/parchy/formats/sheet/xls.h"
#include "libs/parchy/formats/sheet/xlsx.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"

namespace parchy {

namespace {

// A Word or PowerPoint file that is no ZIP package: a password-protected OOXML file is a compound
// file holding the encrypted package; any other compound file is a legacy binary document.
[[noreturn]] void diagnose_container(std::string_view bytes, const DocumentError& zip_error) {
  // Without the compound-file signature there is nothing better to report, so the caller gets the
  // ZIP error it started from.
  if (!has_cfb_signature(bytes)) throw zip_error;
  try {
    CompoundFile cf = CompoundFile::open(bytes);
    if (cf.has_stream("EncryptionInfo") || cf.has_stream("EncryptedPackage"))
      throw DocumentError::encrypted();
  } catch (const std::runtime_error&) {
  }
  throw DocumentError::malformed(
      "OLE compound document where an OOXML package was expected (legacy binary format?)");
}

PackageArchive open_ooxml(std::string_view bytes) {
  try {
    return PackageArchive::open(bytes);
  } catch (const DocumentError& e) {
    // ResourceLimit passes through unchanged, because the container diagnosis would replace it
    // with a Malformed error. The handler needs no return, since diagnose_container never comes
    // back.
    if (e.kind() == DocumentError::Kind::ResourceLimit) throw;
    diagnose_container(bytes, e);
  }
}

[[noreturn]] void not_built(const char* what) {
  throw DocumentError::unsupported(fmt::format("{} documents are not read by this build", what));
}

}  // namespace

Document parse_document(std::string_view bytes, DocumentFormat format) {
  switch (format) {
    case DocumentFormat::Docx: {
      PackageArchive archive = open_ooxml(bytes);
      return read_docx(archive);
    }
    case DocumentFormat::Pptx: {
      PackageArchive archive = open_ooxml(bytes);
      return read_pptx(archive);
    }
    case DocumentFormat::Spreadsheet: {
      if (has_cfb_signature(bytes)) return read_xls(open_workbook_container(bytes));
      // The optional lets the archive be built inside the try block and still be alive for
      // read_xlsx after it.
      std::optional<PackageArchive> archive;
      try {
        archive.emplace(PackageArchive::open(bytes));
      } catch (const DocumentError& e) {
        if (e.kind() == DocumentError::Kind::Malformed)
          throw DocumentError::malformed("not a readable workbook container");
        throw;
      }
      return read_xlsx(*archive);
    }
    case DocumentFormat::Pdf:
      throw DocumentError::unsupported(
          "PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
    case DocumentFormat::Odt:
    case DocumentFormat::Ods:
    case DocumentFormat::Odp: {
      PackageArchive archive = PackageArchive::open(bytes);
      // A package without a manifest skips the encryption check and goes straight to the reader.
      if (auto manifest = archive.read_xml_part("META-INF/manifest.xml")) {
        bool enc = false;
        manifest->for_each_descendant([&](const XmlElement& e) {
          // The walk goes on to siblings after a match, so the flag is or-ed and a later element
          // cannot clear it.
          enc = enc || e.is("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", "encryption-data");
          return !enc;
        });
        if (enc) throw DocumentError::encrypted();
      }
      return read_odf(archive);
    }
    case DocumentFormat::Epub:
      // The opened archive is discarded; a broken container thus reports its own error before the
      // unsupported one.
      PackageArchive::open(bytes);
      not_built("EPUB");
    case DocumentFormat::Ppt: {
      std::optional<CompoundFile> cf;
      try {
        cf = CompoundFile::open(bytes);
      } catch (const std::runtime_error& e) {
        throw DocumentError::malformed(fmt::format("not an OLE2 compound file: {}", e.what()));
      }
      if (!cf->has_stream("PowerPoint Document")) throw DocumentError::missing_part("PowerPoint Document");
      std::string user;
      try {
        user = cf->read_stream("Current User", 134217729).value_or("");
      } catch (const std::runtime_error&) {
      }
      // A missing or unreadable stream leaves user empty, which skips this test; the size guard
      // keeps index 15 in range.
      if (user.size() >= 16) {
        auto b = [&](int i) { return std::uint32_t((unsigned char)user[i]); };
        // Bytes 12 to 15 are joined little-endian, so DF C4 D1 F3 matches. The unsigned char cast
        // in b stops high bytes from sign-extending.
        if ((b(12) | b(13) << 8 | b(14) << 16 | b(15) << 24) == 0xF3D1C4DFu) throw DocumentError::encrypted();
      }
      std::string stream;
      try {
        stream = cf->read_stream("PowerPoint Document", UINT64_MAX).value_or("");
      } catch (const std::runtime_error& e) {
        throw DocumentError::malformed(fmt::format("unreadable PowerPoint Document stream: {}", e.what()));
      }
      return read_ppt(*cf, stream, user);
    }
    case DocumentFormat::Doc:
      // substr clamps on input shorter than five bytes, so short or empty input simply fails the
      // comparison.
      if (bytes.substr(0, 5) == "{\\rtf") not_built("RTF");
      return read_doc(bytes);
    case DocumentFormat::Rtf:
      not_built("RTF");
    case DocumentFormat::Csv:
      not_built("CSV");
    case DocumentFormat::Unknown:
      break;
  }
  throw DocumentError::unsupported("unknown document format");
}

}  // namespace parchy

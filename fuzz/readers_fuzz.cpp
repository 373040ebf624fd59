// The document readers of text and small binary formats, through the functions
// the dispatcher calls: the first byte picks the reader, the rest is the file.
// Readers that take a path get the bytes through one temporary file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/convert/asciidoc.h"
#include "core/convert/bib_listing.h"
#include "core/convert/enex.h"
#include "core/convert/fb2.h"
#include "core/convert/latex.h"
#include "core/convert/mail.h"
#include "core/convert/mobi.h"
#include "core/convert/msg.h"
#include "core/convert/notebook.h"
#include "core/convert/org.h"
#include "core/convert/rst.h"
#include "core/convert/rtf.h"
#include "core/convert/subtitle.h"
#include "core/convert/svg.h"
#include "core/convert/typst.h"
#include "core/convert/web_archive.h"

namespace {

const std::filesystem::path& scratch(const char* ext) {
  // One folder per process, so harnesses run side by side do not share a file.
  static const std::filesystem::path base = [] {
    std::random_device seed;
    auto dir = std::filesystem::temp_directory_path() / ("varo-fuzz-readers-" + std::to_string(seed()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  static std::filesystem::path p;
  p = base / (std::string("input.") + ext);
  return p;
}

const std::filesystem::path& as_file(std::string_view bytes, const char* ext) {
  const auto& p = scratch(ext);
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return p;
}

void read_with(unsigned pick, std::string_view b) {
  using namespace varo;
  switch (pick % 19) {
    case 0:
      fb2_to_markdown(b);
      break;
    case 1:
      adoc_text_to_markdown(b);
      break;
    case 2:
      tex_text_to_markdown(b);
      break;
    case 3:
      org_text_to_markdown(b);
      break;
    case 4:
      rst_text_to_markdown(b);
      break;
    case 5:
      typst_to_markdown(b);
      break;
    case 6:
      rtf_bytes_to_markdown(b);
      break;
    case 7:
      subtitle_to_markdown(b, static_cast<std::uint8_t>((pick / 19) % 7));
      break;
    case 8:
      eml_to_markdown(b, false);
      break;
    case 9:
      ipynb_to_markdown(b);
      break;
    case 10:
      webarchive_to_markdown(b);
      break;
    case 11:
      mhtml_to_markdown(b);
      break;
    case 12:
      enex_to_markdown(b);
      break;
    case 13:
      mobi_bytes_to_markdown(b, "book");
      break;
    case 14:
      msg_to_markdown(b);
      break;
    case 15:
      svg_to_markdown(as_file(b, "svg"));
      break;
    case 16:
      bibtex_to_markdown(as_file(b, "bib"));
      break;
    case 17:
      citation_to_markdown(as_file(b, "ris"), pick & 0x80 ? CitationFlavour::Nbib : CitationFlavour::Ris);
      break;
    case 18:
      mbox_file_read(as_file(b, "mbox"));
      break;
  }
}

// VARO_FUZZ_READER=N keeps every input on reader N (0-18), so that one reader can be fuzzed on its
// own; the first byte's other bits still pick the flavour where a reader has several.
int forced_reader() {
  static const int n = [] {
    const char* v = std::getenv("VARO_FUZZ_READER");
    if (v == nullptr || *v == '\0') return -1;
    const int k = std::atoi(v);
    return k >= 0 && k < 19 ? k : -1;
  }();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  unsigned pick = data[0];
  if (const int k = forced_reader(); k >= 0) pick = pick - pick % 19 + unsigned(k);
  try {
    read_with(pick, bytes);
  } catch (const std::exception&) {
    // A refusal with a reason is the readers' answer to a bad file; only crashes, leaks, hangs and
    // sanitizer reports are findings.
  }
  return 0;
}

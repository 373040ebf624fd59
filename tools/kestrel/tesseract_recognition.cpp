/*
 * Turns an encoded page image into Markdown in two stages: Leptonica decodes it and Tesseract
 * reads it, then the raw text is rebuilt line by line into paragraphs. The text stage keeps no
 * state and works on code points, so that spacing can depend on the script on either side of a
 * gap. The recognition stage shares one engine between calls behind a mutex, and reports failure
 * through the returned struct.
 */
#include "tools/kestrel/tesseract_recognition.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/kiv-doc-md/unicode.h"

namespace varo::kestrel {

namespace {



// Chinese characters and the full-width punctuation set between them.
bool wide(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         c == 0x201C || c == 0x201D || c == 0x2018 || c == 0x2019 || c == 0x2014 || c == 0x2026;
}

// One line: runs of blanks become one space, and a space with a wide
// character on both sides goes.
std::vector<char32_t> tidy_line(const std::vector<char32_t>& line) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char32_t c = line[i] == '\t' || line[i] == 0x00A0 ? U' ' : line[i];
    if (c != ' ') {
      out.push_back(c);
      continue;
    }
    // Leading blanks go here, as do the rest of a run whose space is already in the output.
    if (out.empty() || out.back() == ' ') continue;
    size_t j = i + 1;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t' || line[j] == 0x00A0)) ++j;
    if (j == line.size()) break;
    // Only i moves on, so later blanks of the run come back here and are dropped too: "很  好" gives
    // "很好", while "用 J" keeps one space.
    if (wide(out.back()) && wide(line[j])) continue;
    out.push_back(' ');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool lower_letter(char32_t c) { return (c >= 'a' && c <= 'z'); }

}  // namespace

std::string recognised_text_markdown(const std::string& text) {
  std::vector<std::vector<char32_t>> paragraphs;
  std::vector<char32_t> current;
  auto close = [&] {
    if (!current.empty()) paragraphs.push_back(std::move(current));
    // A moved-from vector has no promised contents, so it is cleared before reuse.
    current.clear();
  };
  const std::u32string all = kiv::md::uc::decode(text);
  size_t start = 0;
  // Running i up to size() treats the end of the text as a line break, so a last line without a
  // newline still counts.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != '\n' && all[i] != '\f') continue;
    std::vector<char32_t> raw(all.begin() + start, all.begin() + i);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    start = i + 1;
    auto line = tidy_line(raw);
    if (!line.empty() && line.front() == ' ') line.erase(line.begin());
    if (line.empty()) {
      close();
      continue;
    }
    // "recog-" then "nised" loses the hyphen; "Jean-" then "Paul" keeps it and gains no space.
    if (!current.empty()) {
      const char32_t last = current.back();
      if (last == '-' && current.size() > 1 && lower_letter(current[current.size() - 2]) &&
          lower_letter(line.front()))
        current.pop_back();  // a word hyphenated at the line end
      else if (last != '-' && !wide(last) && !wide(line.front()))
        current.push_back(' ');  // a hyphen before a capital joins a compound
    }
    current.insert(current.end(), line.begin(), line.end());
  }
  close();
  std::string out;
  for (const auto& p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    for (char32_t c : p) kiv::md::uc::append_utf8(out, c);
  }
  return out;
}

Recognised tesseract_recognise(const std::string& image, const std::string& langs) {
  static std::mutex mu;
  static std::unique_ptr<tesseract::TessBaseAPI> api;
  static std::string api_langs;
  struct PixFree {
    void operator()(Pix* p) const { pixDestroy(&p); }
  };
  // Decoded before the lock is taken, so a bad image never waits for the engine.
  std::unique_ptr<Pix, PixFree> pix(pixReadMem(reinterpret_cast<const l_uint8*>(image.data()), image.size()));
  if (!pix) return {false, "", "unreadable image"};
  std::lock_guard lk(mu);
  // The engine is reused until the languages change. A failed Init leaves it null, so the next
  // call tries again.
  if (!api || api_langs != langs) {
    api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      api.reset();
      return {false, "", "tesseract has no data for " + langs};
    }
    api_langs = langs;
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(pix.get());
  // Page renderings often carry no resolution; Tesseract's own guess (70)
  // is too low for them.
  if (pixGetXRes(pix.get()) <= 0) api->SetSourceResolution(300);
  // Tesseract hands over a new[] array, hence char[]; the text outlives Clear().
  std::unique_ptr<char[]> text(api->GetUTF8Text());
  api->Clear();
  if (!text) return {false, "", "recognition failed"};
  return {true, recognised_text_markdown(text.get()), ""};
}

}  // namespace varo::kestrel

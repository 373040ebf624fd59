// What an input is: a web address or one of the document, media and image
// kinds, decided by its text first and by its content only when needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

enum class InputKindCode : uint8_t {
  Pdf,
  Url,
  Audio,
  Docx,
  Xlsx,
  Xls,
  Xlsb,
  Pptx,
  Ppt,
  Csv,
  Tsv,
  Markdown,
  Subtitle,
  Epub,
  Html,
  Ipynb,
  Email,
  Emlx,
  Msg,
  Mbox,
  WebArchive,
  Mhtml,
  Doc,
  Rtf,
  Odt,
  Ods,
  Odp,
  Bib,
  Ris,
  Nbib,
  Json,
  Jsonl,
  Xml,
  Enex,
  Fb2,
  Org,
  Rst,
  Tex,
  Adoc,
  Ofd,
  Xps,
  Svg,
  Cbz,
  Typst,
  Mobi,
  Pages,
  Numbers,
  Keynote,
  Image,
  Unknown,
};
enum class AudioFormat : uint8_t { Mp3, Wav, M4a, Ogg, Flac, Aac, Other, Video };
enum class SubtitleFormat : uint8_t { Srt, Ass, Vtt, Ssa, Lrc, Sbv, Ttml };

// The kind, with the format byte meaningful only for Audio and Subtitle.
struct InputKind {
  InputKindCode code = InputKindCode::Unknown;
  uint8_t format = 0;

  static InputKind of(InputKindCode c) { return {c, 0}; }
  static InputKind audio(AudioFormat f) { return {InputKindCode::Audio, static_cast<uint8_t>(f)}; }
  static InputKind subtitle(SubtitleFormat f) { return {InputKindCode::Subtitle, static_cast<uint8_t>(f)}; }
  AudioFormat audio_format() const { return static_cast<AudioFormat>(format); }
  SubtitleFormat subtitle_format() const { return static_cast<SubtitleFormat>(format); }
  bool operator==(const InputKind& o) const {
    return code == o.code &&
           ((code != InputKindCode::Audio && code != InputKindCode::Subtitle) || format == o.format);
  }
};

// Never fails; a file is opened only when the extension decides nothing.
InputKind detect_input_kind(std::string_view input);
// The kind's name as diagnostics print it ("Pdf", "Audio", ...).
const char* input_kind_name(InputKind kind);
// Group used by folder scans (0 for Keynote and Unknown).
uint8_t kind_group(InputKind kind);
// A folder named *.key, *.pages, *.numbers, *.app or *.rtfd (any case) is one
// document.
bool is_package_ext(const std::filesystem::path& path);

struct SupportedFormat {
  const char* label;
  std::vector<std::vector<const char*>> groups;
  bool skip_in_folder_scan;
};
const std::vector<SupportedFormat>& supported_formats();
// Number of extensions in the table (100).
size_t supported_ext_count();

}  // namespace varo

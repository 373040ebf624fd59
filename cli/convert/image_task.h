// Pictures and comic archives (CBZ) converted by recognition: where the
// group's recognition runs, the ledger signature, the registered converter
// of "convert.image" and the warning for pictures that could not be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert/conversion_task.h"
#include "cli/convert/runner.h"
#include "cli/records/result_record.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {

// Input kinds of this path, as the result records number them.
inline constexpr uint8_t kComicInputKind = 42;
inline constexpr uint8_t kImageInputKind = 48;

// 42 for a comic archive, 48 for every other input of the path.
uint8_t image_input_kind(const std::filesystem::path& path);

// The ledger signature of the group: a ledger of a local run does not apply
// to a cloud run and the other way round.
std::string image_ocr_signature(const Cli& cli, bool cloud);

// The warning of a comic archive whose pictures could not all be read;
// none for an empty list.
std::optional<ResultWarning> images_skipped_warning(const std::vector<std::string>& names);

struct ImageEngineCheck {
  bool failed = false;
  bool cloud = false;
  bool chosen = false;  // the cloud was the choice itself, not a fallback
  std::optional<Error> error;
};

// The group's engine: `choose` answers the engine choice for recognition
// (throwing its failure). Under a local choice, a picture over the local
// engine's limit, or an input whose size cannot be read, sends the group to
// the cloud unless the local engine was chosen explicitly.
ImageEngineCheck image_ocr_engine_check(const std::vector<PreparedInput>& inputs,
                                        const std::function<EngineDecision()>& choose, bool local_explicit);
// The same over the installed engine broker and the run's options.
ImageEngineCheck image_ocr_engine_check(const std::vector<PreparedInput>& inputs, const Cli& cli);

// A private folder holding a copy of the source (hard link when possible)
// under its own file name; deleted with the handle.
struct RecognitionWorkFolder {
  platform::TempDir dir;
  std::filesystem::path copy;
};
RecognitionWorkFolder cloud_ocr_workdir(const std::filesystem::path& source);

// The pictures of a comic archive in name order, read within the bounded
// ZIP limits; pictures that do not decode are skipped by name.
struct ComicPicture {
  std::string name;  // the entry's name in the archive
  std::string bytes;
};
struct ComicPictures {
  std::vector<ComicPicture> pages;
  std::vector<std::string> unreadable;
  // The archive's "ComicInfo.xml" (title, series, writers, year), when it has one.
  std::optional<std::string> comic_info;
};
ComicPictures comic_pictures_read(const std::filesystem::path& archive);

// Recognises one picture (its bytes, and the file holding them); returns
// its Markdown. Images of its own go to "images/" beside the file, their
// names starting with `image_prefix`.
using PictureRecognizer = std::function<std::string(
    const std::filesystem::path& file, const std::string& bytes, const std::string& image_prefix)>;

// The document of an input from its pictures: each picture kept beside the
// document and linked before its text; the recogniser is called once per
// readable picture.
// `model` names the recognition model once every picture is read (none
// when unknown or when the pictures were read by different models).
ConvertedDocument image_document_build(const ConvertContext& ctx, const std::filesystem::path& copy,
                                       const PictureRecognizer& recognize,
                                       const std::function<std::optional<std::string>()>& model = {});

// The registered converter of "convert.image": the local engine or the
// cloud (as `ctx.cloud` says) reads the text of the picture or of every
// page of the archive.
ConvertedDocument image_recognition_convert(const ConvertContext& ctx);

}  // namespace varo::cli::convert

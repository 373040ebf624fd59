// Internet mail to Markdown: .eml messages, Apple Mail .emlx files and mbox
// mailboxes. A header block, the body, and the attachments (pictures
// extracted beside the Markdown, except from mailboxes).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/document_dispatch.h"

namespace varo {

struct MailHeaders {
  std::optional<std::string> subject, from, to, cc, date;
};

struct MailAttachment {
  std::optional<std::uint64_t> size;
  std::string name;
  std::string media_type;
  std::string bytes;
};

struct MailResult {
  std::string markdown;
  std::vector<DocAsset> assets;
  std::optional<std::string> title;
};

// One message; `list_only` lists attachments without extracting pictures.
MailResult eml_to_markdown(std::string_view bytes, bool list_only);

MailResult mail_markdown_render(const MailHeaders& headers, std::string_view body,
                                std::vector<MailAttachment> attachments, bool list_only);

ReaderOutput eml_file_read(const std::filesystem::path& path);
ReaderOutput emlx_file_read(const std::filesystem::path& path);
ReaderOutput mbox_file_read(const std::filesystem::path& path);

}  // namespace varo

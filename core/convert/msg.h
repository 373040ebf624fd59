// Outlook message files (.msg): the message's properties read out of the
// compound file, written as the same Markdown as Internet mail.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/convert/mail.h"

namespace varo {

// One message held in memory. Throws a document error.
MailResult msg_to_markdown(std::string_view bytes);

ReaderOutput msg_file_read(const std::filesystem::path& path);

}  // namespace varo

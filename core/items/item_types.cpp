/*
 * Holds the item types as one constant table and gives access to it as a whole or by exact name.
 * The table and its strings live as long as the program, so the span and the views in a copied row
 * stay valid.
 */
#include "core/items/item_types.h"

#include <array>

namespace varo::items {
namespace {

// Adding a type means changing the array size too: a size too large would leave rows with empty
// names at the end. Keep the rows in byte order of the first column, without duplicates. The CSL
// column does repeat, for example broadcast for podcast and radioBroadcast, so a CSL type doesn't
// identify a single row.
constexpr std::array<ItemTypeRow, 37> kTypes = {{
    {"artwork", "graphic", "艺术品"},
    {"audioRecording", "song", "录音"},
    {"bill", "bill", "法案"},
    {"blogPost", "post-weblog", "博客文章"},
    {"book", "book", "图书"},
    {"bookSection", "chapter", "图书章节"},
    {"case", "legal_case", "案例"},
    {"computerProgram", "software", "软件"},
    {"conferencePaper", "paper-conference", "会议论文"},
    {"dataset", "dataset", "数据集"},
    {"dictionaryEntry", "entry-dictionary", "词典条目"},
    {"document", "document", "文档"},
    {"email", "personal_communication", "电子邮件"},
    {"encyclopediaArticle", "entry-encyclopedia", "百科条目"},
    {"film", "motion_picture", "电影"},
    {"forumPost", "post", "社交帖子"},
    {"hearing", "hearing", "听证会"},
    {"instantMessage", "personal_communication", "即时消息"},
    {"interview", "interview", "访谈"},
    {"journalArticle", "article-journal", "期刊论文"},
    {"letter", "personal_communication", "信件"},
    {"magazineArticle", "article-magazine", "杂志文章"},
    {"manuscript", "manuscript", "手稿"},
    {"map", "map", "地图"},
    {"newspaperArticle", "article-newspaper", "报纸文章"},
    {"patent", "patent", "专利"},
    {"podcast", "broadcast", "播客"},
    {"preprint", "article", "预印本"},
    {"presentation", "speech", "演示"},
    {"radioBroadcast", "broadcast", "广播节目"},
    {"report", "report", "报告"},
    {"standard", "standard", "标准"},
    {"statute", "legislation", "法规"},
    {"thesis", "thesis", "学位论文"},
    {"tvBroadcast", "broadcast", "电视节目"},
    {"videoRecording", "motion_picture", "视频"},
    {"webpage", "webpage", "网页"},
}};

}  // namespace

std::span<const ItemTypeRow> item_type_table() { return kTypes; }

// A linear scan, so the lookup itself doesn't depend on the row order.
std::optional<ItemTypeRow> item_type_by_zotero(std::string_view name) {
  for (const auto& row : kTypes)
    if (row.zotero == name) return row;
  return std::nullopt;
}

}  // namespace varo::items

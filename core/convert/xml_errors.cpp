/*
 * Interprets pugixml parse results for the document readers and measures how deep a parsed tree
 * nests.
 */
#include "core/convert/xml_errors.h"

#include <fmt/format.h>

namespace varo {

// The parser reports elements left open at the end as a tag mismatch too, so the offset decides:
// in a text of 100 bytes, offset 99 means the text ran out, offset 50 a wrong end tag.
bool xml_stopped_open(const pugi::xml_parse_result& result, std::size_t text_size) {
  return result.status == pugi::status_end_element_mismatch &&
         static_cast<std::size_t>(result.offset) + 1 >= text_size;
}

std::string xml_error_text(const pugi::xml_parse_result& result) {
  const char* what = "无法解析";
  switch (result.status) {
    case pugi::status_unrecognized_tag:
      what = "无法识别的标签";
      break;
    case pugi::status_bad_pi:
    case pugi::status_bad_comment:
    case pugi::status_bad_cdata:
    case pugi::status_bad_doctype:
      what = "注释、处理指令或 CDATA 写法有误";
      break;
    case pugi::status_bad_pcdata:
      what = "文本内容有误";
      break;
    case pugi::status_bad_start_element:
    case pugi::status_bad_attribute:
      what = "开始标签或属性写法有误";
      break;
    case pugi::status_bad_end_element:
    case pugi::status_end_element_mismatch:
      what = "结束标签与开始标签不匹配";
      break;
    case pugi::status_no_document_element:
      what = "没有根元素";
      break;
    default:
      break;
  }
  return fmt::format("第 {} 字节处{}", result.offset, what);
}

bool xml_nests_deeper(const pugi::xml_node& node, std::size_t limit) {
  // Depth-first by the tree's own links: down to the first child, else on to
  // the next sibling, else back up until an ancestor has one.
  std::size_t depth = 0;
  pugi::xml_node n = node.first_child();
  while (n) {
    // Only elements with children add a level. With a limit of 2, a chain a, b, c passes while c
    // is empty and fails once c has a child.
    if (n.type() == pugi::node_element && n.first_child()) {
      if (++depth > limit) return true;
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n == node) return false;
      // Undoes the count made on the way down, so depth is again that of the sibling visited next.
      if (n.type() == pugi::node_element) --depth;
    }
    if (n) n = n.next_sibling();
  }
  return false;
}

}  // namespace varo

// Lowering a parchy Document into Markdown document nodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/kiv-doc-md/doc_node.h"
#include "libs/parchy/model/document.h"

namespace parchy::render {

struct AnchorEntry {
  std::string slug;
  bool bookmark = false;
};

struct RenderContext {
  std::unordered_map<std::string, AnchorEntry> anchors;
  std::set<std::string> linked_anchors;
  std::set<std::string> used_slugs;
  std::unordered_map<std::string, std::uint64_t> slug_counters;
  std::map<std::string, std::uint64_t> note_numbers;
  std::set<std::size_t> used_assets;
  // Address written for an image stored as an asset; assets absent here render as their alt text.
  std::map<std::size_t, std::string> asset_addresses;
};

enum class InlineContext { Body, Heading, Cell };

// Removes paragraphs made only of comment markers, and the markers everywhere else.
void prune_blocks(std::vector<Block>& blocks);
void collect_link_anchors(RenderContext& ctx, const std::vector<Block>& body, const std::vector<Note>& notes);
void assign_heading_slugs(RenderContext& ctx, const std::vector<Block>& body);
void assign_bookmark_slugs(RenderContext& ctx, const std::vector<Block>& body,
                           const std::vector<Note>& notes);
// Numbers the notes in order of first reference; notes never referred to follow in document order.
// Blank notes and repeated ids are left out. Returns the notes to write, in number order.
std::vector<const Note*> order_notes(RenderContext& ctx, const std::vector<Block>& body,
                                     const std::vector<Note>& notes);
void collect_used_assets(RenderContext& ctx, const std::vector<Block>& blocks);

kiv::md::DocNodes render_blocks(const RenderContext& ctx, const std::vector<Block>& blocks);
kiv::md::DocNodes render_inlines(const RenderContext& ctx, const std::vector<Inline>& inlines,
                                 InlineContext ic);

// Rewrites image addresses through `renamed` and removes paragraphs left without children.
void finish_images(kiv::md::DocNodes& nodes, const std::map<std::string, std::string>& renamed);

}  // namespace parchy::render

// Generated PDFs whose source text is known: pages of one column of prose,
// two columns, or prose around a ruled table, each under a running header
// and over a running footer. The generator keeps the body text in reading
// order, the headings and the table cells, so the extracted Markdown can be
// scored against them.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "libs/strata/test_pdf.h"

namespace bench_pdf {

enum class PageKind { OneColumn = 0, TwoColumns = 1, Table = 2, Mixed = 3 };

inline const char* kind_name(PageKind k) {
  switch (k) {
    case PageKind::OneColumn:
      return "one column";
    case PageKind::TwoColumns:
      return "two columns";
    case PageKind::Table:
      return "table";
    case PageKind::Mixed:
      return "mixed";
  }
  return "";
}

struct SourceDoc {
  std::vector<strata::testing::TestPage> pages;
  std::string body;                   // every body word in reading order; no running lines
  std::vector<std::string> headings;  // section and subsection titles
  std::vector<std::vector<std::vector<std::string>>> tables;  // rows of cells, header row first
  std::string header = "Proceedings of the Layout Society, Volume 12";
  std::string footer = "Draft copy, page";  // followed by the page number
};

class SourceWriter {
 public:
  // Pseudo-words from syllables: a vocabulary large enough that a line of
  // text is nearly unique, so misplaced lines show in a word alignment.
  SourceWriter() : rng_(20261217) {
    const std::string consonants = "bcdfghklmnprstvz", vowels = "aeiou";
    std::set<std::string> seen;
    while (vocabulary_.size() < 6000) {
      std::string w;
      int syllables = 1 + int(rng_() % 3);
      for (int s = 0; s < syllables; ++s) {
        w += consonants[rng_() % consonants.size()];
        w += vowels[rng_() % vowels.size()];
      }
      if (rng_() % 2) w += consonants[rng_() % consonants.size()];
      if (seen.insert(w).second) vocabulary_.push_back(w);
    }
  }

  SourceDoc document(PageKind kind, int pages) {
    SourceDoc doc;
    for (int i = 0; i < pages; ++i) {
      PageKind k = kind == PageKind::Mixed ? PageKind(i % 3) : kind;
      doc.pages.push_back(page(doc, k, i + 1));
    }
    return doc;
  }

 private:
  std::string word() { return vocabulary_[rng_() % vocabulary_.size()]; }

  std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word();
    return s;
  }

  // Lines of prose at x from y downwards until `bottom`, in paragraphs of 3
  // to 7 lines (the last line of each shorter), at most `chars` a line.
  // Answers the y below the last line.
  float prose(SourceDoc& doc, std::string& content, float x, float y, float bottom, size_t chars) {
    while (y > bottom) {
      int lines = 3 + int(rng_() % 5);
      for (int l = 0; l < lines && y > bottom; ++l, y -= 12) {
        bool last = l + 1 == lines || y - 12 <= bottom;
        size_t limit = last ? chars * 3 / 5 : chars;
        std::string line = word();
        for (std::string w = word(); line.size() + 1 + w.size() <= limit; w = word()) line += " " + w;
        if (l == 0) line[0] = char(line[0] - 'a' + 'A');
        if (last) line += ".";
        content += strata::testing::text_at("F1", 10, x, y, line);
        doc.body += line + "\n";
      }
      y -= 8;
    }
    return y;
  }

  void heading(SourceDoc& doc, std::string& content, float size, float y, const std::string& text) {
    content += strata::testing::text_at("F2", size, 72, y, text);
    doc.headings.push_back(text);
    doc.body += text + "\n";
  }
  void content_heading(SourceDoc& doc, std::string& content, float x, float y, const std::string& text) {
    content += strata::testing::text_at("F2", 12, x, y, text);
    doc.headings.push_back(text);
    doc.body += text + "\n";
  }

  strata::testing::TestPage page(SourceDoc& doc, PageKind kind, int number) {
    using strata::testing::text_at;
    strata::testing::TestPage p;
    std::string& c = p.content;
    c += text_at("F1", 8, 72, 760, doc.header);
    heading(doc, c, 16, 722, "Section " + std::to_string(number) + " " + words(2));
    switch (kind) {
      case PageKind::TwoColumns: {
        prose(doc, c, 72, 696, 70, 38);
        // The right column carries a subsection heading part way down.
        float y = prose(doc, c, 324, 696, 420, 38);
        content_heading(doc, c, 324, y - 10, std::to_string(number) + ".1 " + words(2));
        prose(doc, c, 324, y - 34, 70, 38);
        break;
      }
      case PageKind::Table: {
        prose(doc, c, 72, 696, 640, 80);
        const float widths[] = {156, 104, 104, 104};
        const char* titles[] = {"Item", "Count", "Weight", "Share"};
        const int rows = 13;  // header and twelve rows
        // Row 4 holds a first cell of two lines, row 7 an empty last cell.
        std::vector<float> tops = {610};
        for (int r = 0; r < rows; ++r) tops.push_back(tops.back() - (r == 4 ? 30 : 18));
        std::vector<std::vector<std::string>> table;
        for (int r = 0; r < rows; ++r) {
          std::vector<std::string> cells;
          float x = 72;
          for (int col = 0; col < 4; ++col) {
            std::string cell;
            if (r == 0) {
              cell = titles[col];
              c += text_at("F2", 9, x + 4, tops[r] - 13, cell);
            } else if (col == 0 && r == 4) {
              std::string first = words(2), second = words(1);
              c += text_at("F1", 9, x + 4, tops[r] - 13, first);
              c += text_at("F1", 9, x + 4, tops[r] - 25, second);
              cell = first + " " + second;
            } else if (!(r == 7 && col == 3)) {
              cell = col == 0 ? words(2) : std::to_string(number * 1000 + r * 10 + col);
              c += text_at("F1", 9, x + 4, tops[r] - 13, cell);
            }
            doc.body += cell + "\n";
            cells.push_back(cell);
            x += widths[col];
          }
          table.push_back(std::move(cells));
        }
        doc.tables.push_back(std::move(table));
        // Odd pages: a fully ruled grid; even pages: rules above and below
        // the header row and under the last row only, as papers set them.
        bool grid = number % 2 == 1;
        for (int r = 0; r <= rows; ++r)
          if (grid || r <= 1 || r == rows)
            c += "0.5 w 72 " + std::to_string(tops[r]) + " m 540 " + std::to_string(tops[r]) + " l S\n";
        float x = 72;
        for (int col = 0; grid && col <= 4; x += col < 4 ? widths[col] : 0, ++col)
          c += "0.5 w " + std::to_string(x) + " " + std::to_string(tops[0]) + " m " + std::to_string(x) +
               " " + std::to_string(tops[rows]) + " l S\n";
        prose(doc, c, 72, tops[rows] - 24, 70, 80);
        break;
      }
      default: {
        float y = prose(doc, c, 72, 696, 400, 80);
        heading(doc, c, 12, y - 10, std::to_string(number) + ".1 " + words(3));
        prose(doc, c, 72, y - 34, 70, 80);
      }
    }
    c += text_at("F1", 8, 270, 40, doc.footer + " " + std::to_string(number));
    return p;
  }

  std::minstd_rand rng_;
  std::vector<std::string> vocabulary_;
};

}  // namespace bench_pdf

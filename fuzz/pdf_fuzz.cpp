// PDF through our engine stand-in, as the parse driver uses it: open from
// memory, then for the first pages their text, objects, pictures, links and
// structure.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/pdfium/fpdf_abi.h"

// FPDF_FUNCTIONS hands its argument a return type, a name and a parameter list per engine
// function; this turns each into a prototype with C linkage, so the calls below need no other
// declaration.
#define VARO_DECLARE(ret, name, params) extern "C" ret name params;
FPDF_FUNCTIONS(VARO_DECLARE)
#undef VARO_DECLARE

namespace {

// Visits one page object and recurses only into forms. A form at depth 16 still has its bounds
// read but its children are left alone, which ends forms nested without limit. The 10000 caps
// count per path or form, not per page.
void walk_objects(FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_PAGEOBJECT obj, int depth) {
  FS_RECTF box;
  FPDFPageObj_GetBounds(obj, &box.left, &box.bottom, &box.right, &box.top);
  switch (FPDFPageObj_GetType(obj)) {
    case FPDF_PAGEOBJ_IMAGE:
      if (FPDF_BITMAP bm = FPDFImageObj_GetRenderedBitmap(doc, page, obj)) FPDFBitmap_Destroy(bm);
      break;
    case FPDF_PAGEOBJ_PATH:
      for (int i = 0, n = FPDFPath_CountSegments(obj); i < n && i < 10000; ++i) {
        float x, y;
        FPDFPathSegment_GetPoint(FPDFPath_GetPathSegment(obj, i), &x, &y);
      }
      break;
    case FPDF_PAGEOBJ_FORM:
      if (depth < 16)
        for (int i = 0, n = FPDFFormObj_CountObjects(obj); i < n && i < 10000; ++i)
          walk_objects(doc, page, FPDFFormObj_GetObject(obj, i), depth + 1);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The comma expression runs the library set-up once, on the first input; later inputs in the
  // same process reuse it.
  static bool ready = (FPDF_InitLibrary(), true);
  (void)ready;
  FPDF_DOCUMENT doc = FPDF_LoadMemDocument(data, int(size), nullptr);
  if (!doc) return 0;
  const int pages = FPDF_GetPageCount(doc);
  // A page that fails to load still uses up one of the four.
  for (int p = 0; p < pages && p < 4; ++p) {
    FPDF_PAGE page = FPDF_LoadPage(doc, p);
    if (!page) continue;
    if (FPDF_TEXTPAGE text = FPDFText_LoadPage(page)) {
      const int chars = FPDFText_CountChars(text);
      // One unit more than the character count leaves room for the terminator, and a zero or
      // negative count still gives a valid one-unit buffer.
      std::vector<unsigned short> buffer(std::size_t(chars > 0 ? chars : 0) + 1);
      FPDFText_GetText(text, 0, chars, buffer.data());
      for (int i = 0; i < chars; ++i) {
        double l, r, b, t;
        FPDFText_GetUnicode(text, i);
        FPDFText_GetCharBox(text, i, &l, &r, &b, &t);
        FPDFText_GetFontSize(text, i);
      }
      int start = 0;
      FPDF_LINK link = nullptr;
      // The enumerator keeps its position in start, so start must live outside the loop and not be
      // touched between calls.
      while (FPDFLink_Enumerate(page, &start, &link)) {
        if (FPDF_ACTION action = FPDFLink_GetAction(link)) {
          char uri[512];
          FPDFAction_GetURIPath(doc, action, uri, sizeof uri);
        }
      }
      FPDFText_ClosePage(text);
    }
    for (int i = 0, n = FPDFPage_CountObjects(page); i < n && i < 100000; ++i)
      walk_objects(doc, page, FPDFPage_GetObject(page, i), 0);
    if (FPDF_STRUCTTREE tree = FPDF_StructTree_GetForPage(page)) FPDF_StructTree_Close(tree);
    FPDF_ClosePage(page);
  }
  int marks = 0;
  for (FPDF_BOOKMARK b = FPDFBookmark_GetFirstChild(doc, nullptr); b && marks < 1000;
       b = FPDFBookmark_GetNextSibling(doc, b), ++marks) {
    char title[256];
    FPDFBookmark_GetTitle(b, title, sizeof title);
  }
  FPDF_CloseDocument(doc);
  return 0;
}

// The C interface of the PDF engine library that varo loads at run time:
// handle types, the small records it passes, and the list of functions the
// program looks up by name (in lookup order). Both the loader and our own
// build of the library include this file, so the two cannot drift apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The struct tag is declared but not defined here, so a handle can be held, compared with null and
// passed on, but not looked into. Giving each handle its own tag makes the compiler reject a page
// passed where a document is wanted, which plain void pointers would let through. A document comes
// from FPDF_LoadDocument or FPDF_LoadMemDocument and is released with FPDF_CloseDocument.
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
// Loaded by zero-based index, so valid indexes run from 0 to FPDF_GetPageCount minus 1. Pair each
// successful FPDF_LoadPage with FPDF_ClosePage, and do so before the document is closed.
typedef struct fpdf_page_t__* FPDF_PAGE;
// One handle type stands for text, paths, images, shadings and forms alike, so the compiler cannot
// stop an FPDFPath_ call on a text object; check FPDFPageObj_GetType first. The function list has
// no release call for it: the object belongs to its page and must not be used once that page is
// closed.
typedef struct fpdf_pageobject_t__* FPDF_PAGEOBJECT;
// Shared by page paths and glyph outlines: FPDFPath_GetPathSegment and
// FPDFGlyphPath_GetGlyphPathSegment both return it, so one reader of points, types and close flags
// serves both. It is borrowed from the path it came from.
typedef struct fpdf_pathsegment_t__* FPDF_PATHSEGMENT;
// Built from a loaded page and released with FPDFText_ClosePage, before the page itself is closed.
// Character indexes count from 0 to FPDFText_CountChars minus 1. Rectangle indexes are a separate
// numbering: FPDFText_GetRect takes no character range and answers for the latest
// FPDFText_CountRects call on the same text page, so that call has to come first.
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;
// Comes from FPDFBitmap_CreateEx or FPDFImageObj_GetRenderedBitmap, and in both cases the caller
// releases it with FPDFBitmap_Destroy. Step from row to row by FPDFBitmap_GetStride, not by width
// times pixel size, since rows may be padded: with a stride of 16, row 2 starts at byte 32 even if
// the pixels fill 12 bytes a row.
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
// Reached through a text object and borrowed from it; the function list has no call to release
// one. Some font functions take a character code and FPDFFont_GetGlyphWidth takes a glyph, yet
// both are plain unsigned, so a mix-up compiles without a warning.
typedef struct fpdf_font_t__* FPDF_FONT;
// An outline for one character code at one font size, borrowed from the font. Its segments are
// read by index up to FPDFGlyphPath_CountGlyphSegments.
typedef struct fpdf_glyphpath_t__* FPDF_GLYPHPATH;
// The outline is walked as a tree: first child to go down, next sibling to go across, null where
// there is no further entry. Passing a null bookmark to FPDFBookmark_GetFirstChild asks for the
// first top-level entry.
typedef struct fpdf_bookmark_t__* FPDF_BOOKMARK;
// Found directly on a bookmark or through an action. FPDFDest_GetLocationInPage reports x, y and
// zoom each with its own has_ flag, because a destination may leave some of them open; read a
// value when its flag is set, or a missing x would be taken for a real coordinate.
typedef struct fpdf_dest_t__* FPDF_DEST;
// Bookmarks and links both lead here. The function list offers no query for the kind of action, so
// whether it jumps inside the document or opens an address has to be learned from what
// FPDFAction_GetDest and FPDFAction_GetURIPath return.
typedef struct fpdf_action_t__* FPDF_ACTION;
// FPDFLink_Enumerate keeps its place in the caller's start_pos: set it to 0 before the first call
// and hand the same variable back unchanged until the call returns 0. The target is reached
// through FPDFLink_GetAction, as the list has no direct way from a link to a destination.
typedef struct fpdf_link_t__* FPDF_LINK;
// Holds the tagged structure of a single page, not of the whole document. Release it with
// FPDF_StructTree_Close while the page is still open; the elements reached through it go with it.
typedef struct fpdf_structtree_t__* FPDF_STRUCTTREE;
// A child may be marked content instead of another element. FPDF_StructElement_GetChildAtIndex
// then gives null and FPDF_StructElement_GetChildMarkedContentID gives the id, so a null child
// does not end the walk. These ids match FPDFPageObj_GetMarkedContentID on the same page, which
// ties structure to drawn objects.
typedef struct fpdf_structelement_t__* FPDF_STRUCTELEMENT;

// In page space y grows upward, so a box from y 700 to 712 has bottom 700 and top 712, and its
// height is top minus bottom. The order here differs from the out parameters of
// FPDFPageObj_GetBounds (left, bottom, right, top) and FPDFText_GetCharBox (left, right, bottom,
// top); swapped arguments there still compile.
typedef struct {
  // The library and its caller share these bytes directly, so changing the order or type of a
  // field breaks every build that was not rebuilt with it.
  float left, top, right, bottom;
} FS_RECTF;

// Maps a point by x' = a*x + c*y + e and y' = b*x + d*y + f. With a = d = 2, b = c = 0, e = 10 and
// f = 20, the point (3, 4) becomes (16, 28).
typedef struct {
  float a, b, c, d, e, f;
} FS_MATRIX;

// Four corners of one area of a link; a link may have several, one for each index below
// FPDFLink_CountQuadPoints. Take the smallest and largest coordinates for an upright box instead
// of relying on corner order: (10, 20), (50, 20), (10, 8), (50, 8) gives left 10, right 50, bottom
// 8, top 20.
typedef struct {
  float x1, y1, x2, y2, x3, y3, x4, y4;
} FS_QUADPOINTSF;

// Page object types.
enum {
  // These numbers are what FPDFPageObj_GetType returns as a plain int, so they are part of the
  // binary interface and cannot be renumbered.
  FPDF_PAGEOBJ_UNKNOWN = 0,
  FPDF_PAGEOBJ_TEXT = 1,
  FPDF_PAGEOBJ_PATH = 2,
  FPDF_PAGEOBJ_IMAGE = 3,
  // The list has no shading calls of its own; such an object can be asked just for what the
  // general FPDFPageObj_ functions report.
  FPDF_PAGEOBJ_SHADING = 4,
  // A container: its contents are not among the page's own objects and must be fetched with
  // FPDFFormObj_GetObject, going down again for nested forms. Children are placed in the form's
  // space, so the form's matrix has to be applied as well. The count is int but the index is
  // unsigned long; check for a negative count before converting it.
  FPDF_PAGEOBJ_FORM = 5
};
// Path segment types.
enum {
  // Unknown is -1 because 0 already means a line, unlike the object types above. A zeroed variable
  // therefore reads as a line segment.
  FPDF_SEGMENT_UNKNOWN = -1,
  FPDF_SEGMENT_LINETO = 0,
  // Each segment carries one point, so a cubic curve takes three in a row: two control points,
  // then the end point. A move followed by one curve is four segments.
  FPDF_SEGMENT_BEZIERTO = 1,
  // Starts a new subpath. Closing has no type of its own; FPDFPathSegment_GetClose reports it as a
  // flag on a segment.
  FPDF_SEGMENT_MOVETO = 2
};
// Last-error codes.
enum {
  // FPDF_GetLastError returns one of these as unsigned long. Read it straight after a failed load,
  // before another library call can replace it.
  FPDF_ERR_SUCCESS = 0,
  FPDF_ERR_UNKNOWN = 1,
  FPDF_ERR_FILE = 2,
  FPDF_ERR_FORMAT = 3,
  // Kept apart from the other failures so that a caller can ask for a password and load again,
  // instead of reporting a broken file.
  FPDF_ERR_PASSWORD = 4,
  FPDF_ERR_SECURITY = 5,
  FPDF_ERR_PAGE = 6
};
// Font type codes.
enum {
  FPDF_FONT_UNKNOWN = 0,
  FPDF_FONT_TYPE1 = 1,
  FPDF_FONT_TRUETYPE = 2,
  // Glyphs of this kind are drawn by small content streams, not by outlines in a font program.
  FPDF_FONT_TYPE3 = 3,
  // In the two CID kinds a character code can be longer than one byte, so it must not index a
  // 256-entry encoding table.
  FPDF_FONT_CIDTYPE0 = 4,
  FPDF_FONT_CIDTYPE2 = 5,
  // A simple font numbered after the CID kinds, so a test such as "below FPDF_FONT_CIDTYPE0"
  // misses it.
  FPDF_FONT_MMTYPE1 = 6
};
// Render flags.
enum { FPDF_ANNOT = 0x01, FPDF_PRINTING = 0x800 };
// Bitmap format with four bytes per pixel, blue first.
enum { FPDFBitmap_BGRA = 4 };

// X(return type, name, parameter list), in lookup order.
#define FPDF_FUNCTIONS(X)                                                                                    \
  X(void, FPDF_InitLibrary, (void))                                                                          \
  X(unsigned long, FPDF_GetLastError, (void))                                                                \
  X(FPDF_DOCUMENT, FPDF_LoadDocument, (const char* path, const char* password))                              \
  X(FPDF_DOCUMENT, FPDF_LoadMemDocument, (const void* data, int size, const char* password))                 \
  X(void, FPDF_CloseDocument, (FPDF_DOCUMENT doc))                                                           \
  X(int, FPDF_GetPageCount, (FPDF_DOCUMENT doc))                                                             \
  X(FPDF_PAGE, FPDF_LoadPage, (FPDF_DOCUMENT doc, int index))                                                \
  X(void, FPDF_ClosePage, (FPDF_PAGE page))                                                                  \
  X(float, FPDF_GetPageWidthF, (FPDF_PAGE page))                                                             \
  X(float, FPDF_GetPageHeightF, (FPDF_PAGE page))                                                            \
  X(int, FPDF_GetPageBoundingBox, (FPDF_PAGE page, FS_RECTF * rect))                                         \
  X(int, FPDFPage_GetRotation, (FPDF_PAGE page))                                                             \
  X(int, FPDF_PageToDevice,                                                                                  \
    (FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, double page_x,            \
     double page_y, int* device_x, int* device_y))                                                           \
  X(int, FPDFPage_CountObjects, (FPDF_PAGE page))                                                            \
  X(FPDF_PAGEOBJECT, FPDFPage_GetObject, (FPDF_PAGE page, int index))                                        \
  X(int, FPDFPageObj_GetType, (FPDF_PAGEOBJECT obj))                                                         \
  X(int, FPDFPageObj_GetBounds, (FPDF_PAGEOBJECT obj, float* left, float* bottom, float* right, float* top)) \
  X(int, FPDFPageObj_GetMarkedContentID, (FPDF_PAGEOBJECT obj))                                              \
  X(FPDF_BITMAP, FPDFImageObj_GetRenderedBitmap, (FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_PAGEOBJECT obj))   \
  X(int, FPDFPageObj_GetMatrix, (FPDF_PAGEOBJECT obj, FS_MATRIX * matrix))                                   \
  X(int, FPDFPageObj_GetStrokeColor,                                                                         \
    (FPDF_PAGEOBJECT obj, unsigned* r, unsigned* g, unsigned* b, unsigned* a))                               \
  X(int, FPDFPageObj_GetFillColor,                                                                           \
    (FPDF_PAGEOBJECT obj, unsigned* r, unsigned* g, unsigned* b, unsigned* a))                               \
  X(int, FPDFPageObj_GetStrokeWidth, (FPDF_PAGEOBJECT obj, float* width))                                    \
  X(int, FPDFPath_GetDrawMode, (FPDF_PAGEOBJECT path, int* fillmode, int* stroke))                           \
  X(int, FPDFFormObj_CountObjects, (FPDF_PAGEOBJECT form))                                                   \
  X(FPDF_PAGEOBJECT, FPDFFormObj_GetObject, (FPDF_PAGEOBJECT form, unsigned long index))                     \
  X(int, FPDFPath_CountSegments, (FPDF_PAGEOBJECT path))                                                     \
  X(FPDF_PATHSEGMENT, FPDFPath_GetPathSegment, (FPDF_PAGEOBJECT path, int index))                            \
  X(int, FPDFPathSegment_GetPoint, (FPDF_PATHSEGMENT seg, float* x, float* y))                               \
  X(int, FPDFPathSegment_GetType, (FPDF_PATHSEGMENT seg))                                                    \
  X(int, FPDFPathSegment_GetClose, (FPDF_PATHSEGMENT seg))                                                   \
  X(FPDF_TEXTPAGE, FPDFText_LoadPage, (FPDF_PAGE page))                                                      \
  X(void, FPDFText_ClosePage, (FPDF_TEXTPAGE tp))                                                            \
  X(int, FPDFText_CountChars, (FPDF_TEXTPAGE tp))                                                            \
  X(unsigned, FPDFText_GetUnicode, (FPDF_TEXTPAGE tp, int index))                                            \
  X(unsigned, FPDFText_GetCharCode, (FPDF_TEXTPAGE tp, int index))                                           \
  X(double, FPDFText_GetFontSize, (FPDF_TEXTPAGE tp, int index))                                             \
  X(int, FPDFText_GetFontWeight, (FPDF_TEXTPAGE tp, int index))                                              \
  X(unsigned long, FPDFText_GetFontInfo,                                                                     \
    (FPDF_TEXTPAGE tp, int index, void* buffer, unsigned long buflen, int* flags))                           \
  X(float, FPDFText_GetCharAngle, (FPDF_TEXTPAGE tp, int index))                                             \
  X(int, FPDFText_GetCharBox,                                                                                \
    (FPDF_TEXTPAGE tp, int index, double* left, double* right, double* bottom, double* top))                 \
  X(int, FPDFText_GetLooseCharBox, (FPDF_TEXTPAGE tp, int index, FS_RECTF* rect))                            \
  X(int, FPDFText_GetMatrix, (FPDF_TEXTPAGE tp, int index, FS_MATRIX* matrix))                               \
  X(int, FPDFText_IsGenerated, (FPDF_TEXTPAGE tp, int index))                                                \
  X(int, FPDFText_HasUnicodeMapError, (FPDF_TEXTPAGE tp, int index))                                         \
  X(FPDF_PAGEOBJECT, FPDFText_GetTextObject, (FPDF_TEXTPAGE tp, int index))                                  \
  X(int, FPDFText_GetStrokeColor,                                                                            \
    (FPDF_TEXTPAGE tp, int index, unsigned* r, unsigned* g, unsigned* b, unsigned* a))                       \
  X(int, FPDFText_GetFillColor,                                                                              \
    (FPDF_TEXTPAGE tp, int index, unsigned* r, unsigned* g, unsigned* b, unsigned* a))                       \
  X(int, FPDFText_CountRects, (FPDF_TEXTPAGE tp, int start, int count))                                      \
  X(int, FPDFText_GetRect,                                                                                   \
    (FPDF_TEXTPAGE tp, int rect_index, double* left, double* top, double* right, double* bottom))            \
  X(int, FPDFText_GetBoundedText,                                                                            \
    (FPDF_TEXTPAGE tp, double left, double top, double right, double bottom, unsigned short* buffer,         \
     int buflen))                                                                                            \
  X(int, FPDFText_GetText, (FPDF_TEXTPAGE tp, int start, int count, unsigned short* result))                 \
  X(int, FPDFTextObj_GetTextRenderMode, (FPDF_PAGEOBJECT text))                                              \
  X(FPDF_BITMAP, FPDFBitmap_CreateEx, (int width, int height, int format, void* first_scan, int stride))     \
  X(void, FPDFBitmap_Destroy, (FPDF_BITMAP bitmap))                                                          \
  X(int, FPDFBitmap_GetWidth, (FPDF_BITMAP bitmap))                                                          \
  X(int, FPDFBitmap_GetHeight, (FPDF_BITMAP bitmap))                                                         \
  X(int, FPDFBitmap_GetStride, (FPDF_BITMAP bitmap))                                                         \
  X(void*, FPDFBitmap_GetBuffer, (FPDF_BITMAP bitmap))                                                       \
  X(int, FPDFBitmap_FillRect,                                                                                \
    (FPDF_BITMAP bitmap, int left, int top, int width, int height, unsigned long color))                     \
  X(void, FPDF_RenderPageBitmap,                                                                             \
    (FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,       \
     int flags))                                                                                             \
  X(FPDF_FONT, FPDFTextObj_GetFont, (FPDF_PAGEOBJECT text))                                                  \
  X(unsigned long, FPDFFont_GetBaseFontName, (FPDF_FONT font, char* buffer, unsigned long length))           \
  X(int, FPDFFont_GetType, (FPDF_FONT font))                                                                 \
  X(int, FPDFFont_GetIsEmbedded, (FPDF_FONT font))                                                           \
  X(int, FPDFFont_GetAscent, (FPDF_FONT font, float font_size, float* ascent))                               \
  X(int, FPDFFont_GetDescent, (FPDF_FONT font, float font_size, float* descent))                             \
  X(int, FPDFFont_GetGlyphWidth, (FPDF_FONT font, unsigned glyph, float font_size, float* width))            \
  X(int, FPDFFont_GetGlyphWidthFromCharCode, (FPDF_FONT font, unsigned code, float font_size, float* width)) \
  X(FPDF_GLYPHPATH, FPDFFont_GetGlyphPathFromCharCode, (FPDF_FONT font, unsigned code, float font_size))     \
  X(int, FPDFGlyphPath_CountGlyphSegments, (FPDF_GLYPHPATH glyph))                                           \
  X(FPDF_PATHSEGMENT, FPDFGlyphPath_GetGlyphPathSegment, (FPDF_GLYPHPATH glyph, int index))                  \
  X(int, FPDFFont_HasToUnicode, (FPDF_FONT font))                                                            \
  X(unsigned long, FPDFFont_GetCharGlyphName,                                                                \
    (FPDF_FONT font, unsigned code, char* buffer, unsigned long length))                                     \
  X(unsigned long, FPDFFont_GetEncoding, (FPDF_FONT font, char* buffer, unsigned long length))               \
  X(int, FPDFFont_GetCharGlyphIndex, (FPDF_FONT font, unsigned code))                                        \
  X(int, FPDFFont_GetFontData, (FPDF_FONT font, uint8_t * buffer, size_t buflen, size_t * out_buflen))       \
  X(FPDF_BOOKMARK, FPDFBookmark_GetFirstChild, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                  \
  X(FPDF_BOOKMARK, FPDFBookmark_GetNextSibling, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                 \
  X(unsigned long, FPDFBookmark_GetTitle, (FPDF_BOOKMARK bookmark, void* buffer, unsigned long buflen))      \
  X(FPDF_DEST, FPDFBookmark_GetDest, (FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark))                            \
  X(FPDF_ACTION, FPDFBookmark_GetAction, (FPDF_BOOKMARK bookmark))                                           \
  X(FPDF_DEST, FPDFAction_GetDest, (FPDF_DOCUMENT doc, FPDF_ACTION action))                                  \
  X(unsigned long, FPDFAction_GetURIPath,                                                                    \
    (FPDF_DOCUMENT doc, FPDF_ACTION action, void* buffer, unsigned long buflen))                             \
  X(int, FPDFLink_Enumerate, (FPDF_PAGE page, int* start_pos, FPDF_LINK* link))                              \
  X(FPDF_ACTION, FPDFLink_GetAction, (FPDF_LINK link))                                                       \
  X(int, FPDFLink_GetAnnotRect, (FPDF_LINK link, FS_RECTF * rect))                                           \
  X(int, FPDFLink_CountQuadPoints, (FPDF_LINK link))                                                         \
  X(int, FPDFLink_GetQuadPoints, (FPDF_LINK link, int quad_index, FS_QUADPOINTSF* points))                   \
  X(int, FPDFLink_GetBorderWidth, (FPDF_LINK link, float* width))                                            \
  X(int, FPDFDest_GetDestPageIndex, (FPDF_DOCUMENT doc, FPDF_DEST dest))                                     \
  X(int, FPDFDest_GetLocationInPage,                                                                         \
    (FPDF_DEST dest, int* has_x, int* has_y, int* has_zoom, float* x, float* y, float* zoom))                \
  X(FPDF_STRUCTTREE, FPDF_StructTree_GetForPage, (FPDF_PAGE page))                                           \
  X(void, FPDF_StructTree_Close, (FPDF_STRUCTTREE tree))                                                     \
  X(int, FPDF_StructTree_CountChildren, (FPDF_STRUCTTREE tree))                                              \
  X(FPDF_STRUCTELEMENT, FPDF_StructTree_GetChildAtIndex, (FPDF_STRUCTTREE tree, int index))                  \
  X(unsigned long, FPDF_StructElement_GetType, (FPDF_STRUCTELEMENT el, void* buffer, unsigned long buflen))  \
  X(unsigned long, FPDF_StructElement_GetAltText,                                                            \
    (FPDF_STRUCTELEMENT el, void* buffer, unsigned long buflen))                                             \
  X(unsigned long, FPDF_StructElement_GetTitle, (FPDF_STRUCTELEMENT el, void* buffer, unsigned long buflen)) \
  X(int, FPDF_StructElement_CountChildren, (FPDF_STRUCTELEMENT el))                                          \
  X(FPDF_STRUCTELEMENT, FPDF_StructElement_GetChildAtIndex, (FPDF_STRUCTELEMENT el, int index))              \
  X(int, FPDF_StructElement_GetChildMarkedContentID, (FPDF_STRUCTELEMENT el, int index))                     \
  X(int, FPDF_StructElement_GetMarkedContentID, (FPDF_STRUCTELEMENT el))                                     \
  X(int, FPDF_StructElement_GetMarkedContentIdCount, (FPDF_STRUCTELEMENT el))                                \
  X(int, FPDF_StructElement_GetMarkedContentIdAtIndex, (FPDF_STRUCTELEMENT el, int index))

#ifdef __cplusplus
}
#endif

#include "libs/strata/layout/pdf_markdown.h"

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/process.h"
#include "libs/strata/error.h"
#include "libs/strata/layout/in_order.h"
#include "libs/strata/layout/outline_tree.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/layout/page_spill.h"
#include "libs/strata/order/text_util.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace strata {

// Control characters out of the text: a glyph known only by its code (a
// bitmap face's accents and guillemets at codes 0 to 31, a bullet at 136)
// reads as one, and layout has taken what it tells (a list's mark) by now.
// A space beside one that stood alone goes with it, one inside a word
// leaves a space, and a line that held nothing else goes whole, a blank line after it too where one stands
// before.
static void drop_control_characters(std::string& md) {
  auto control_at = [&](size_t i) -> size_t {
    const auto c = static_cast<unsigned char>(md[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < md.size() && static_cast<unsigned char>(md[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(md[i + 1]) <= 0x9F)
      return 2;
    return 0;
  };
  // A letter or digit, or a byte of a character past ASCII.
  auto letter = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
  };
  size_t i = 0;
  while (i < md.size() && !control_at(i)) ++i;
  if (i == md.size()) return;
  std::vector<std::string> lines;
  std::vector<bool> emptied;
  size_t start = 0;
  while (start <= md.size()) {
    size_t end = md.find('\n', start);
    if (end == std::string::npos) end = md.size();
    std::string line;
    bool dropped = false;
    for (size_t k = start; k < end;) {
      if (size_t n = control_at(k)) {
        k += n;
        dropped = true;
        const bool next_apart = k == end || md[k] == ' ';
        if (next_apart && !line.empty() && line.back() == ' ')
          line.pop_back();
        else if (line.empty() && k < end && md[k] == ' ')
          ++k;
        else if (!next_apart && !line.empty() && letter(line.back()) && !control_at(k) && letter(md[k]))
          line += ' ';  // a glyph inside a word: its letters stay apart, as they were
        continue;
      }
      line += md[k++];
    }
    emptied.push_back(dropped && trim(line).empty());
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (emptied[k]) {
      const bool blank_before = k == 0 || lines[k - 1].empty();
      if (blank_before && k + 1 < lines.size() && lines[k + 1].empty()) ++k;
      continue;
    }
    out += lines[k];
    out += '\n';
  }
  if (!out.empty()) out.pop_back();
  // Taken from the first or last line, the lines left stand without the
  // blank line that parted them from it.
  const size_t first = out.find_first_not_of('\n');
  out =
      first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of('\n') - first + 1);
  md = std::move(out);
}

static std::string render_nodes(kiv::md::DocNodes nodes) {
  std::string md = kiv::md::doc_md_write_nodes(std::move(nodes), kiv::md::MdWriteOptions{0, 0, 1, 1});
  drop_control_characters(md);
  if (!md.empty() && md.back() == '\n') md.pop_back();
  return md;
}

// A projected page without what layout never reads: its items (its lines
// hold their own) and its cut tree.
static ProjectedPage project_for_layout(PageText page) {
  ProjectedPage p = project_page(std::move(page));
  std::vector<TextItem>().swap(p.items);
  p.xy_tree = XyNode();
  return p;
}

static std::string heading_text(const kiv::md::DocNode& n) {
  std::string s;
  for (const auto& c : n.children) {
    if (auto* t = c.as<kiv::md::Text>())
      s += t->text;
    else if (auto* k = c.as<kiv::md::Code>())
      s += k->text;
    else
      s += heading_text(c);
  }
  return s;
}

namespace {

bool cuttable(const kiv::md::DocNode& n) {
  return (n.is<kiv::md::Paragraph>() || n.is<kiv::md::Heading>()) && !n.is_placeholder &&
         n.spacing == kiv::md::kSpacingBlankLine;
}

// Writes the body from top-level nodes as they are finished. Between two
// paragraphs or headings the writer puts one blank line and nothing else
// depends on what stands on the other side, so the text is cut there and
// each piece written as soon as it is complete.
class BodyWriter {
 public:
  BodyWriter(PdfMarkdown& out, const std::map<std::string, std::optional<std::string>>* links,
             const std::function<void(std::string_view)>* sink)
      : out_(out), links_(links), sink_(sink && *sink ? sink : nullptr) {}

  void add(kiv::md::DocNodes& nodes, bool last) {
    if (links_) rewrite_image_links(nodes, *links_);
    for (auto& n : nodes) {
      if (!heading_seen_)
        if (auto* h = n.as<kiv::md::Heading>(); h && h->level == 1) {
          std::string t = heading_text(n);
          drop_control_characters(t);
          t = std::string(trim(t));
          if (!t.empty()) out_.first_heading = t;
          heading_seen_ = true;
        }
      pending_.push_back(std::move(n));
    }
    nodes.clear();
    size_t cut = 0;
    if (last) {
      cut = pending_.size();
    } else {
      for (size_t i = pending_.size(); i-- > 1;)
        if (cuttable(pending_[i - 1]) && cuttable(pending_[i])) {
          cut = i;
          break;
        }
    }
    if (cut == 0) return;
    kiv::md::DocNodes piece(std::make_move_iterator(pending_.begin()),
                            std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(cut)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string md = render_nodes(std::move(piece));
    if (md.empty()) return;
    if (written_) md.insert(0, "\n\n");
    written_ = true;
    out_.char_count += char_count(md);
    if (sink_)
      (*sink_)(md);
    else
      out_.body += md;
  }

 private:
  PdfMarkdown& out_;
  const std::map<std::string, std::optional<std::string>>* links_;
  const std::function<void(std::string_view)>* sink_;
  kiv::md::DocNodes pending_;
  bool heading_seen_ = false;
  bool written_ = false;
};

}  // namespace

namespace {

// Pages handed to a stream's helper thread and not yet taken: enough to keep
// it busy, few enough to hold little memory.
constexpr size_t kQueuedPages = 4;
// Pages read back from the spill per thread for one spread.
constexpr size_t kPagesPerThread = 4;
// The records' bytes past which a spread holds no more pages, whatever the
// threads (it holds one at least): a page of text records a few kilobytes,
// a drawing's page hundreds, and some times that once decoded and laid
// out. Four of those at once held more than the whole parse; two take
// little more time.
constexpr size_t kSpreadBytes = size_t(512) << 10;
// Pages between two hand-backs of the heap's free pages.
constexpr size_t kReleaseEvery = 128;

}  // namespace

struct PdfMarkdownStream::Held {
  DocumentPlanner planner;
  std::optional<RecordSpill> spill{std::in_place};
  std::function<size_t()> threads;
  size_t pages = 0;
  size_t expected = 0;        // the pages told to come, 0 where not known
  size_t document_pages = 0;  // the document's own, 0 where not known
  // The helper that projects and sets aside the pages the reader hands it,
  // in the order given.
  std::thread helper;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<PageText> queue;
  bool closing = false;
  std::exception_ptr failure;

  ~Held() { stop_helper(); }

  size_t threads_now() const { return threads ? std::max<size_t>(1, threads()) : 1; }

  void take(PageText page) {
    std::string record;
    {
      ProjectedPage p = project_for_layout(std::move(page));
      planner.count(p);
      record = encode_page(p);
    }  // The page goes before its record is packed: a drawing's is large.
    spill->put(record);
    release_now_and_then();
  }

  // The pages' allocations come and go; the heap's free pages are handed
  // back every so many pages, so that a long document's peak stays that of
  // a few pages.
  size_t since_release = 0;
  void release_now_and_then() {
    if (++since_release < kReleaseEvery) return;
    since_release = 0;
    platform::memory_release();
  }

  void helper_loop() {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      changed.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      PageText page = std::move(queue.front());
      queue.pop_front();
      changed.notify_all();
      if (failure) continue;
      lock.unlock();
      try {
        take(std::move(page));
      } catch (...) {
        // Kept, and rethrown or reported once this step is over.
        lock.lock();
        failure = std::current_exception();
        continue;
      }
      lock.lock();
    }
  }

  void stop_helper() {
    if (!helper.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    changed.notify_all();
    helper.join();
  }
};

PdfMarkdownStream::PdfMarkdownStream() : held_(std::make_unique<Held>()) {}
PdfMarkdownStream::~PdfMarkdownStream() = default;

void PdfMarkdownStream::set_threads(std::function<size_t()> threads) { held_->threads = std::move(threads); }

void PdfMarkdownStream::expect_pages(size_t pages, size_t document_pages) {
  held_->expected = pages;
  held_->document_pages = document_pages;
}

void PdfMarkdownStream::add_page(PageText page) {
  Held& h = *held_;
  if (!h.spill) throw StrataError::other("the pages are already laid out");
  // A one-page document never starts the helper; one known to have more
  // starts it with its first page, which would else hold up the second.
  if (!h.helper.joinable() && (h.pages > 0 || h.expected > 1) && h.threads_now() > 1) {
    try {
      h.helper = std::thread([&h] { h.helper_loop(); });
    } catch (const std::system_error&) {
    }
  }
  ++h.pages;
  if (!h.helper.joinable()) {
    h.take(std::move(page));
    return;
  }
  std::unique_lock<std::mutex> lock(h.mu);
  h.changed.wait(lock, [&] { return h.queue.size() < kQueuedPages || h.failure; });
  if (h.failure) std::rethrow_exception(h.failure);
  h.queue.push_back(std::move(page));
  h.changed.notify_all();
}

PdfMarkdown PdfMarkdownStream::finish(const std::vector<OutlineEntry>& outline,
                                      const std::vector<PageImage>& pictures,
                                      const PdfMarkdownOptions& options) {
  if (!held_->spill) throw StrataError::other("the pages are already laid out");
  PdfMarkdown out;
  // The body size is known once every page is in; what rests on it needs
  // the pages read again, then once more to lay them out.
  Held& h = *held_;
  h.stop_helper();
  if (h.failure) std::rethrow_exception(h.failure);
  auto& spill = *h.spill;
  // Pages are read back in order, decoded (and laid out) on the threads
  // there are, and taken in page order.
  // Decoding is quick beside the planning here: one thread more keeps ahead
  // of it, where each thread past that held a drawing's decoded page in a
  // heap of its own.
  const size_t threads = spill.size() > 1 ? std::min<size_t>(2, h.threads_now()) : 1;
  // These pages are held whole until planned (a drawing's are large), where
  // the layout below holds a page a thread.
  run_in_order<ProjectedPage>(
      threads, spill.size(), threads, kSpreadBytes, [&] { return spill.next(); },
      [](size_t, const std::string& record) { return decode_page(record); },
      [&](size_t, ProjectedPage page) {
        h.planner.add(page);
        h.release_now_and_then();
      });
  DocumentLayoutPlan plan = h.planner.finish();
  if (h.document_pages) plan.one_page_document = h.document_pages == 1;
  spill.restart();
  // Laid out, each page is set aside again: the asides' body size is known
  // once every page is laid out.
  RecordSpill laid;
  AsideBodyTally asides;
  const size_t laying = spill.size() > 1 ? h.threads_now() : 1;
  run_in_order<std::pair<LaidPage, std::string>>(
      laying, spill.size(), laying * kPagesPerThread, kSpreadBytes, [&] { return spill.next(); },
      [&](size_t i, std::string& record) {
        ProjectedPage page = decode_page(record);
        // The page holds all its record did: a drawing's is large.
        std::string().swap(record);
        layout_planned_page(page, i, plan, outline, options.images_folder.has_value());
        std::pair<LaidPage, std::string> done;
        done.first = laid_page_take(page);
        done.second = encode_laid_page(done.first);
        return done;
      },
      [&](size_t, std::pair<LaidPage, std::string> done) {
        asides.add(done.first);
        laid.put(done.second);
        h.release_now_and_then();
      });
  h.spill.reset();
  // A paragraph run on over a page break joins its halves by the same
  // spellings as a line's end.
  std::shared_ptr<const WordForms> forms = std::move(plan.forms);
  plan = DocumentLayoutPlan();
  // With no picture written (a picture too large to extract), its place in
  // the layout still goes: a link to no file is no picture.
  std::optional<WrittenPictures> written;
  if (options.images_folder) {
    std::string prefix;
    if (options.image_link_prefix) {
      prefix = *options.image_link_prefix;
    } else {
      auto last = options.images_folder->filename().string();
      if (last.empty()) last = options.images_folder->parent_path().filename().string();
      if (!last.empty()) prefix = last + "/";
    }
    written = write_pictures(pictures, *options.images_folder, prefix, options.picture_recode);
    out.image_count = written->image_count;
  }
  WordFormsInUse forms_in_use(forms.get());
  DocumentTreeBuilder tree(asides.finish());
  BodyWriter body(out, written ? &written->links : nullptr, &options.body_sink);
  kiv::md::DocNodes fresh;
  for (size_t i = 0; i < laid.size(); ++i) {
    tree.add_page(decode_laid_page(laid.next()), fresh);
    body.add(fresh, false);
    h.release_now_and_then();
  }
  tree.finish(fresh);
  body.add(fresh, true);
  out.aside_text = std::move(tree.aside_text);
  out.char_count += char_count(out.aside_text);
  return out;
}

PdfMarkdown pdf_markdown_from_pages(std::vector<PageText> pages, const std::vector<OutlineEntry>& outline,
                                    const std::vector<PageImage>& pictures,
                                    const PdfMarkdownOptions& options) {
  PdfMarkdownStream stream;
  for (auto& p : pages) {
    stream.add_page(std::move(p));
    p = PageText();
  }
  std::vector<PageText>().swap(pages);
  return stream.finish(outline, pictures, options);
}

std::vector<std::string> assemble_page_markdown(const std::vector<PageText>& pages,
                                                const std::vector<OutlineEntry>& outline, int image_mode) {
  std::vector<ProjectedPage> projected;
  projected.reserve(pages.size());
  for (const auto& p : pages) projected.push_back(project_for_layout(p));
  layout_document(projected, outline, image_mode != 0);
  std::vector<std::string> out;
  for (auto& p : projected) out.push_back(std::move(p.markdown));
  return out;
}

}  // namespace strata

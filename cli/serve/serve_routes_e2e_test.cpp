// `varo serve` as a caller meets it: the built program on a loopback port,
// documents converted over HTTP, and hostile requests refused with the
// service's envelopes while it keeps serving and writes nowhere else.
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cli/serve/listening_address.h"
#include "core/assets/test_pictures.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/strata/test_pdf.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// What the helpers call and raw hand back. A failed read yields a default Reply, so a comparison
// with a real status fails on 0 instead of ending in an exception.
struct Reply {
  int status = 0;  // 0: the connection ended without an answer
  std::string content_type;
  std::string body;
  // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, which
  // error_of checks for. Indexing such a value by key does throw, so the tests mostly assert the
  // status first and print the body when it is wrong. Each call parses the body again and returns
  // a fresh value.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// One request on its own connection.
Reply call(uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
           const std::map<std::string, std::string>& headers = {}) {
  // Errors take two ways out. Resolving, connecting and writing throw, while a failed read returns
  // the empty Reply. Service relies on the first: while its child is not listening yet, connect
  // throws and the start-up probe catches it. The io_context and stream are local, so parallel
  // callers share nothing here.
  net::io_context io;
  beast::tcp_stream s(io);
  s.expires_after(120s);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> q{method, target, 11};
  q.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) q.set(k, v);
  q.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned and before the
  // write.
  q.prepare_payload();
  http::write(s, q);
  beast::flat_buffer buf;
  http::response<http::string_body> a;
  beast::error_code ec;
  http::read(s, buf, a, ec);
  if (ec) return {};
  return {static_cast<int>(a.result_int()), std::string(a[http::field::content_type]), a.body()};
}

// A request written by hand; the answer read until the server closes or
// `wait` passes.
Reply raw(uint16_t port, const std::string& head, const std::string& body_part = {}) {
  // The head goes out byte for byte, so a test can declare a Content-Length it never sends or
  // leave a chunked body unfinished. call cannot do that, because prepare_payload makes the length
  // match the body.
  net::io_context io;
  beast::tcp_stream s(io);
  s.expires_after(60s);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  beast::error_code ec;
  // A write error is kept out of the way on purpose: the server may answer and close while the
  // body is still being sent. The read below reuses ec, so only the outcome of the read decides
  // what is returned.
  net::write(s.socket(), net::buffer(head + body_part), ec);
  beast::flat_buffer buf;
  http::response<http::string_body> a;
  http::read(s, buf, a, ec);
  if (ec) return {};
  return {static_cast<int>(a.result_int()), std::string(a[http::field::content_type]), a.body()};
}

// The two strings belong together: the boundary named in content_type is the one that separates
// the parts in body.
struct Form {
  std::string content_type;
  std::string body;
};
// Builds two parts, a "note" field first and the "file" part second, so a reader has to pass over
// a field it does not want. With nullopt the file part carries no filename at all, which differs
// from an empty one. The name is inserted unescaped, so a quote in it would end the value early,
// and the bytes must not contain the boundary. The boundary is fixed, so the content type is the
// same for any arguments.
Form upload_form(const std::string& bytes, const std::optional<std::string>& file_name) {
  const std::string b = "varo-test-boundary-7f3a";
  std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nskip me\r\n";
  body += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"";
  if (file_name) body += "; filename=\"" + *file_name + "\"";
  body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
  return {"multipart/form-data; boundary=" + b, body};
}

// The words go straight into the document XML, so they must not contain markup characters such as
// & or <. The picture hangs on a chain of names that have to agree: r:embed in the drawing names
// rIdImg, the relationships part maps rIdImg to media/image1.png, and the PNG is stored as
// word/media/image1.png.
std::string docx_with_picture(const std::string& words) {
  using namespace parchy::testing;
  const std::string drawing =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="1" descr="pic"/><a:graphic><a:graphicData><pic:pic>)"
      R"(<pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:inline></w:drawing></w:r>)";
  return make_docx("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p><w:p>" + drawing + "</w:p>",
                   {{"word/_rels/document.xml.rels", rels({{"rIdImg", "image", "media/image1.png", false}})},
                    {"word/media/image1.png", varo::test_pictures::png(40, 30)}});
}

// Read from the source tree. The conversions of this document are recognised by the line "int
// main() {}" in their Markdown, so replacing the file means revising those checks.
std::string real_docx() {
  return platform::read_file(varo::testing::source_dir() / "libs/parchy/testdata/pandoc_code_lists.docx");
}

// `varo serve` as a child process on a free loopback port; stopped when
// the test ends.
class Service {
 public:
  // The environment is copied into the spawn options here, so a test has to fill env.env before it
  // constructs the Service; later changes do not reach the child. The constructor returns once the
  // health route answers 200, or records a failure.
  explicit Service(const varo::testing::VaroEnv& env, std::vector<std::string> options = {})
      : log_(env.dir() / "serve.log") {
    platform::SpawnOptions o;
    o.env = env.env;
    // Points the child at the folder of the varo program for PDFium. The path is made absolute so
    // that it does not depend on the directory the child runs in.
    o.env["PDFIUM_LIB_PATH"] = fs::absolute(varo::testing::varo_program()).parent_path().string();
    o.stderr_path = log_.string();
    // The program and its subcommand go in front of the caller's options and the port is added at
    // the end by start, giving for example: varo serve --workers 1 --port 40001.
    options.insert(options.begin(), {fs::absolute(varo::testing::varo_program()).string(), "serve"});
    // Can be run more than once. Each run picks a new port, since another process may take a free
    // port between the choice and the child's bind, and it works on a copy of options, so a second
    // run does not pile up two --port arguments. port_ and pid_ then describe the latest child.
    auto start = [&] {
      port_ = varo::testing::unused_port();
      auto args = options;
      args.insert(args.end(), {"--port", std::to_string(port_)});
      pid_ = platform::spawn_detached(args, o);
    };
    auto up = [&] {
      try {
        return call(port_, http::verb::get, "/api/health").status == 200;
      } catch (const std::exception&) {
        return false;  // not listening yet
      }
    };
    // A child that ended is reaped and forgotten.
    auto ended = [&] {
      // Once a child is reaped the system may give its number to another process. Setting pid_ to
      // 0 keeps the destructor from signalling or waiting for that stranger.
      if (!platform::child_try_wait(pid_)) return false;
      pid_ = 0;
      return true;
    };
    start();
    // The helper gets the probe, the end-of-child check, the launcher and the log as callables,
    // with 20 seconds as the limit. The lambdas hold references to this constructor's locals, so
    // they must not outlive the call.
    if (varo::testing::await_service(
            up, ended, start, [&] { return log(); }, 20s) == varo::testing::ServiceStart::Up)
      return;
    // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void and do
    // not compile in a constructor. The test body therefore still runs after a failed start, and
    // the log printed here is the message to read first.
    ADD_FAILURE() << "the service did not start: " << log();
  }
  // Waits after the signal so that the child is really gone when the destructor returns. The tests
  // declare their stubs and VaroEnv before the Service; locals are destroyed in reverse order, so
  // the process ends while the servers it talks to and its environment still exist.
  ~Service() {
    if (pid_ <= 0) return;
    platform::terminate_process(pid_);
    platform::child_wait(pid_);
  }
  uint16_t port() const { return port_; }
  // Reads the child's stderr file anew on each call, so a failure message shows what was written
  // up to that moment. A file that cannot be opened gives an empty string.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Reply post(const std::string& path, const std::string& body, const std::string& type) const {
    return call(port_, http::verb::post, path, body, {{"Content-Type", type}});
  }
  // Sends the form to the convert route; tests of other upload routes build their own request from
  // upload_form.
  Reply upload(const std::string& bytes, const std::optional<std::string>& name) const {
    Form f = upload_form(bytes, name);
    return post("/api/convert", f.body, f.content_type);
  }

 private:
  uint16_t port_ = 0;
  fs::path log_;
  // 0 means there is no child to stop, either because none was started or because the last one was
  // already reaped.
  int pid_ = 0;
};

// Joins code and message with one space, so a test can compare an envelope with a single string
// such as "BAD_REQUEST input.text 不能为空", in full or by its start. A body without an envelope comes
// back marked and in full: the comparison then fails and shows what the service really sent.
std::string error_of(const Reply& r) {
  auto j = r.json();
  if (j.is_discarded() || !j.contains("error")) return "(no envelope) " + r.body;
  return j["error"]["code"].get<std::string>() + " " + j["error"]["message"].get<std::string>();
}

TEST(ServeConvert, UploadsAndStagedFilesComeBackAsMarkdown) {
  varo::testing::VaroEnv env;
  Service svc(env);
  // The service's staging area. Under it the answers' tmp_dir folders appear, and files named by
  // path have to lie inside it.
  const fs::path staging = env.dir() / "varo-images";

  // A Word document written by pandoc, uploaded.
  Reply plain = svc.upload(real_docx(), "lists.docx");
  ASSERT_EQ(plain.status, 200) << plain.body;
  auto j = plain.json();
  EXPECT_EQ(j["success"], true);
  EXPECT_NE(j["data"]["markdown"].get<std::string>().find("int main() {}"), std::string::npos) << plain.body;
  EXPECT_TRUE(j["data"]["elapsed_ms"].is_number_unsigned());
  // Keys that do not apply are left out of the answer rather than sent as null, which is why this
  // asks for absence and not for a null value.
  for (const char* absent : {"images", "tmp_dir", "image_count", "page_count"})
    EXPECT_FALSE(j["data"].contains(absent)) << absent;

  // Its picture lands in a staging folder that the answer names.
  Reply pictured = svc.upload(docx_with_picture("有图的文档"), "图.docx");
  ASSERT_EQ(pictured.status, 200) << pictured.body;
  auto d = pictured.json()["data"];
  EXPECT_NE(d["markdown"].get<std::string>().find("有图的文档"), std::string::npos);
  EXPECT_EQ(d["image_count"], 1);
  ASSERT_EQ(d["images"].size(), 1u) << d.dump();
  // The checks tie the answer to the disk: tmp_dir is a direct child of the staging area, the
  // picture lies in its images folder, and the reported size equals the size of the file there.
  const fs::path tmp_dir = d["tmp_dir"].get<std::string>();
  EXPECT_EQ(tmp_dir.parent_path(), staging);
  const fs::path picture = d["images"][0]["path"].get<std::string>();
  EXPECT_EQ(picture.parent_path(), tmp_dir / "images");
  EXPECT_EQ(fs::file_size(picture), d["images"][0]["size"].get<uint64_t>());
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". This
  // form is used for prefix checks throughout.
  EXPECT_EQ(d["images"][0]["name"].get<std::string>().rfind("images/", 0), 0u);

  // Markdown comes back as its own text; no counts.
  Reply md = svc.upload("# 标题\n\n正文一段。\n", "notes.md");
  ASSERT_EQ(md.status, 200) << md.body;
  // Compared as a whole, so a changed blank line or a dropped final newline would show.
  EXPECT_EQ(md.json()["data"]["markdown"], "# 标题\n\n正文一段。\n");
  EXPECT_FALSE(md.json()["data"].contains("image_count"));

  // A PDF with a text layer reports its pages.
  strata::testing::TestPage page;
  // Six lines of text at x 72, from y 700 down to y 600 in steps of 20, give the page a text layer
  // to extract.
  for (int i = 0; i < 6; ++i)
    page.content += strata::testing::text_at("F1", 12, 72, 700 - 20 * i, "Results of the survey in detail.");
  Reply pdf = svc.upload(strata::testing::make_pdf({page}), "survey.pdf");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.json()["data"]["page_count"], 1);
  EXPECT_NE(pdf.json()["data"]["markdown"].get<std::string>().find("survey"), std::string::npos);

  // A scan has no text to take: 422, and no staging folder stays behind.
  const auto before = std::distance(fs::directory_iterator(staging), fs::directory_iterator());
  // A default TestPage has no content added to it, so this PDF has one page and no text.
  Reply scan = svc.upload(strata::testing::make_pdf({strata::testing::TestPage{}}), "scan.pdf");
  EXPECT_EQ(scan.status, 422);
  EXPECT_EQ(
      error_of(scan),
      "NO_USABLE_TEXT 这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片）。请改用「AI 识别」处理。");
  EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), before);

  // A file the caller placed in the staging area, named by JSON: other keys
  // are ignored, the array form works too, and the file is left as it was.
  fs::create_directories(staging / "ready");
  const fs::path staged = staging / "ready" / "a.docx";
  platform::write_replace(staged, real_docx());
  nlohmann::json ask = {{"path", staged.string()}, {"filename", "a.docx"}, {"colour", "blue"}};
  // The mixed-case media type with a charset parameter has to be recognised as JSON, so neither
  // the case nor the parameter may matter to the service's choice between the JSON and the form
  // reader.
  Reply by_path = svc.post("/api/convert", ask.dump(), "Application/JSON; charset=utf-8");
  ASSERT_EQ(by_path.status, 200) << by_path.body;
  EXPECT_NE(by_path.json()["data"]["markdown"].get<std::string>().find("int main() {}"), std::string::npos);
  // In the array form the position replaces the key: path first, filename second.
  Reply by_array =
      svc.post("/api/convert", nlohmann::json::array({staged.string(), "a.docx"}).dump(), "application/json");
  EXPECT_EQ(by_array.status, 200) << by_array.body;
  EXPECT_EQ(platform::read_file(staged), real_docx());
}

TEST(ServeConvert, RequestsBeyondTheWorkersWaitTheirTurn) {
  varo::testing::VaroEnv env;
  // With one worker and six uploads at once, up to five conversions have to wait; the test expects
  // 200 for each of the six, so none may be turned away as busy.
  Service svc(env, {"--workers", "1"});
  const std::string docx = real_docx();
  std::vector<std::future<Reply>> replies;
  // launch::async forces a thread per upload; the default policy could put the calls off until get
  // and run them one after another. i is captured by value because the loop changes it, while docx
  // and svc are captured by reference and outlive the futures, which are declared after them.
  for (int i = 0; i < 6; ++i)
    replies.push_back(std::async(std::launch::async,
                                 [&, i] { return svc.upload(docx, "doc" + std::to_string(i) + ".docx"); }));
  // The health check answers while conversions queue.
  EXPECT_EQ(call(svc.port(), http::verb::get, "/api/health").status, 200);
  for (auto& f : replies) {
    // get rethrows what the upload threw in its thread, so a refused connection also fails the
    // test here.
    Reply r = f.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

// Leaving args out, or passing null, omits the key from the request altogether. A braced list of
// pairs such as {{"preset", "paper"}} becomes a JSON object; the positional form is written with
// nlohmann::json::array.
nlohmann::json task(const std::string& id, const std::string& text, const nlohmann::json& args = nullptr) {
  nlohmann::json q = {{"task_id", id}, {"input", {{"text", text}}}};
  if (!args.is_null()) q["args"] = args;
  return q;
}

TEST(ServeTasks, TextTasksAnswerTheirRecord) {
  varo::testing::VaroEnv env;
  Service svc(env, {"--workers", "1"});
  auto run = [&](const nlohmann::json& q) {
    return svc.post("/api/tasks/run", q.dump(), "application/json");
  };

  // The paper preset puts spaces between Chinese and Latin text. The input has none, so the
  // expected result shows one added on each side of the English word.
  Reply lint = run(task("tools.lint", "中文English混排", {{"preset", "paper"}}));
  ASSERT_EQ(lint.status, 200) << lint.body;
  auto d = lint.json()["data"];
  EXPECT_EQ(d["task_id"], "tools.lint");
  EXPECT_EQ(d["artifact_kind"], "text");
  EXPECT_EQ(d["text"], "中文 English 混排");
  EXPECT_FALSE(d.contains("usage_reported"));

  // An empty array is accepted as arguments for a task that takes none.
  Reply outline = run(task("tools.outline", "# 一\n\n## 二\n\n### 三\n\n## 四\n", nlohmann::json::array()));
  ASSERT_EQ(outline.status, 200) << outline.body;
  d = outline.json()["data"];
  EXPECT_EQ(d["artifact_kind"], "json");
  EXPECT_FALSE(d.contains("text"));
  // The headings come as one flat list in document order, and parentIndex points to the nearest
  // earlier heading of a smaller depth. Here 一 is 0 with no parent, 二 is 1 under 0, 三 is 2 under
  // 1, and 四 is 3, back under 0.
  ASSERT_EQ(d["json"].size(), 4u) << d.dump();
  EXPECT_EQ(d["json"][0]["parentIndex"], nullptr);
  EXPECT_EQ(d["json"][2]["parentIndex"], 1);
  EXPECT_EQ(d["json"][3]["parentIndex"], 0);
  EXPECT_EQ(d["json"][1]["heading"], "二");
  EXPECT_FALSE(d["json"][1]["anchor"].get<std::string>().empty());

  // The single array element is the variant. With glyph the characters are converted and the words
  // kept: 軟體 becomes 软体 and is not replaced by another term for software.
  Reply t2s = run(task("tools.t2s", "軟體與資料庫", nlohmann::json::array({"glyph"})));
  ASSERT_EQ(t2s.status, 200) << t2s.body;
  EXPECT_EQ(t2s.json()["data"]["outcome"], "converted");
  EXPECT_EQ(t2s.json()["data"]["text"], "软体与资料库");
  // No args key is sent here, so the default variant applies. Text that is not Chinese is a normal
  // outcome with the text handed back, not an error.
  Reply english = run(task("tools.t2s", "plain English"));
  EXPECT_EQ(english.json()["data"]["outcome"], "not_chinese");
  EXPECT_EQ(english.json()["data"]["text"], "plain English");

  // answer is a prefix, so parser details after "args 解析失败: " are not pinned. The rows also fix an
  // order of checks: tools.nothing with empty text is answered for the text, so the text is
  // checked before the task id. Ids are case-sensitive, 200001 characters is one over the limit,
  // and unknown keys, surplus array elements and a bare string all fail as args.
  struct Case {
    nlohmann::json request;
    int status;
    std::string answer;
  } cases[] = {
      {task("tools.lint", ""), 400, "BAD_REQUEST input.text 不能为空"},
      {task("tools.nothing", ""), 400, "BAD_REQUEST input.text 不能为空"},
      {task("tools.Lint", "x"), 400, "UNKNOWN_TASK_ID task_id=tools.Lint 未识别"},
      {task("tools.lint", std::string(200001, 'a')), 400,
       "INPUT_TOO_LONG input.text 超过 200000 字符上限（当前 200001）"},
      {task("tools.lint", "x", {{"preset", "paper"}, {"colour", 1}}), 400, "BAD_REQUEST args 解析失败: "},
      {task("tools.lint", "x", "paper"), 400, "BAD_REQUEST args 解析失败: "},
      {task("tools.t2s", "x", nlohmann::json::array({"glyph", "terms"})), 400, "BAD_REQUEST args 解析失败: "},
      {task("tools.t2s", "x", {{"variant", "hk"}}), 400, "BAD_REQUEST variant 只接受 terms / glyph，收到 hk"},
      {task("tools.outline", "x", {{"depth", 2}}), 400, "BAD_REQUEST args 解析失败: "},
  };
  for (const auto& c : cases) {
    Reply r = run(c.request);
    // The request and body are cut short in the message because one row carries 200001 characters.
    EXPECT_EQ(r.status, c.status) << c.request.dump().substr(0, 200) << ": " << r.body.substr(0, 300);
    EXPECT_EQ(error_of(r).rfind(c.answer, 0), 0u) << error_of(r).substr(0, 300);
  }
  // 200000 Chinese characters are 600000 bytes and still within the limit.
  std::string long_text;
  // Each 字 takes three bytes in UTF-8, so a limit counted in bytes would refuse this text, and so
  // would a cap on the request body set much below 600000 bytes.
  for (int i = 0; i < 200000; ++i) long_text += "字";
  EXPECT_EQ(run(task("tools.lint", long_text)).status, 200);

  // The request record itself: an unknown member is the reader's 422.
  nlohmann::json extra = task("tools.lint", "x");
  // Strictness differs by level. An unknown key beside task_id fails while the body is read and
  // gives 422 with plain text, while an unknown key inside args reaches the task and gives 400
  // with an envelope. The convert route, by contrast, ignores unknown keys.
  extra["colour"] = "blue";
  Reply refused = run(extra);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body.rfind("Failed to deserialize the JSON body", 0), 0u) << refused.body;
}

TEST(ServeTasks, ExportsComeBackAsDownloads) {
  varo::testing::VaroEnv env;
  Service svc(env, {"--workers", "2"});
  // The binary route answers with the file itself on success and with a JSON envelope on refusal,
  // so the tests read body as bytes in the first case and through error_of in the second.
  auto run = [&](const nlohmann::json& q) {
    return call(svc.port(), http::verb::post, "/api/tasks/run-binary", q.dump(),
                {{"Content-Type", "application/json"}});
  };
  const std::string md = "# 报告\n\n正文，含 **加粗** 与一个脚注[^1]。\n\n[^1]: 脚注内容。\n";
  // head is compared as a prefix, and an empty one matches any body, so for tools.md2wechat only
  // the type and the presence of the heading are checked.
  struct Case {
    const char* id;
    const char* type;
    std::string head;  // what the file starts with
  } cases[] = {
      {"tools.md2html", "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"tools.md2wechat", "text/html; charset=utf-8", ""},
      {"tools.md2epub", "application/epub+zip", "PK"},
      {"tools.md2docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK"},
      {"tools.md2pdf", "application/pdf", "%PDF-"},
  };
  for (const auto& c : cases) {
    Reply r = run(task(c.id, md));
    // The service's stderr is added to the message because the answer alone may not say why an
    // export failed.
    ASSERT_EQ(r.status, 200) << c.id << ": " << r.body.substr(0, 500) << svc.log();
    EXPECT_EQ(r.content_type, c.type) << c.id;
    EXPECT_EQ(r.body.rfind(c.head, 0), 0u) << c.id << ": " << r.body.substr(0, 60);
    // The zip-based formats and PDF need not hold their text as plain UTF-8 bytes, so searching
    // the body for the heading makes sense only for the two HTML exports.
    if (std::string(c.id) != "tools.md2epub" && std::string(c.id) != "tools.md2docx" &&
        std::string(c.id) != "tools.md2pdf") {
      EXPECT_NE(r.body.find("报告"), std::string::npos) << c.id;
    }
  }
  // The status is not compared here, only the start of the envelope. A style of blanks counts as
  // empty, each task has its own wording for it, and 4097 characters is one over the WeChat style
  // limit.
  struct Refusal {
    nlohmann::json request;
    std::string answer;
  } refusals[] = {
      {task("tools.md2html", md, {{"style", "  "}}), "BAD_REQUEST 样式内容不能为空（省略该字段走默认样式）"},
      {task("tools.md2pdf", md, {{"style", "  "}}), "BAD_REQUEST 样式内容不能为空（省略该字段走默认排版）"},
      {task("tools.md2wechat", md, {{"style", "  "}}), "BAD_REQUEST 样式不能为空（省略该字段走默认主题）"},
      {task("tools.md2wechat", md, {{"style", std::string(4097, 'a')}}),
       "STYLE_TOO_LONG 样式内容超过 4096 字符上限"},
      {task("tools.md2html", md, {{"toc", true}}), "BAD_REQUEST args 解析失败: "},
      {task("tools.md2PDF", md), "UNKNOWN_TASK_ID task_id=tools.md2PDF 未识别 binary task"},
      {task("tools.md2html", ""), "BAD_REQUEST input.text 不能为空"},
  };
  for (const auto& c : refusals) {
    Reply r = run(c.request);
    EXPECT_EQ(error_of(r).rfind(c.answer, 0), 0u) << error_of(r);
  }
  // Arguments do not concern the Word export, even malformed ones.
  EXPECT_EQ(run(task("tools.md2docx", md, "anything")).status, 200);
  // A style the PDF compiler cannot use fails with the child's own words.
  Reply broken = run(task("tools.md2pdf", md, {{"style", "#let x = ("}}));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(error_of(broken).rfind("COMPILE_FAILED md2pdf 编译失败（子进程退出码 ", 0), 0u)
      << error_of(broken);

  // Nothing of the exports stays in the temporary folder.
  for (const auto& e : fs::directory_iterator(env.dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("varo-run-", 0) != 0 && name.rfind("varo-iso-", 0) != 0) << name;
  }
}

// The AI tasks in cloud mode: chat calls to the configured endpoint, the
// translation through the internal API, usage in the answer.
TEST(ServeTasks, AiTasksGoToTheConfiguredEndpoints) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  // One stub plays the model for several tasks and chooses its answer from the system prompt,
  // which is present only when there is more than one message. A prompt with "3–5 句" asks for the
  // brief summary and one with "结构化" for the detailed one; the latter is tested last and wins if
  // both occur. Rewording those prompts in the service means changing these markers too.
  varo::testing::HttpStub ai([](const StubRequest& r) {
    auto q = nlohmann::json::parse(r.body);
    const std::string system = q["messages"].size() > 1 ? q["messages"][0]["content"].get<std::string>() : "";
    std::string text = system.find("3–5 句") != std::string::npos ? "简短的摘要。" : "改好的文字。";
    if (system.find("结构化") != std::string::npos) text = "## 总览\n详细的摘要。";
    return StubResponse::json(
        nlohmann::json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}},
                       {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 4}}}}
            .dump());
  });
  // Puts a fixed prefix before the text it was sent, so a test can tell which parts went through
  // translation. A missing or different token gives 401, so the successful translations below also
  // show that the service passed the configured token on.
  varo::testing::HttpStub internal([](const StubRequest& r) {
    auto q = nlohmann::json::parse(r.body);
    if (r.headers.count("x-internal-token") == 0 || r.headers.at("x-internal-token") != "inner")
      return StubResponse::json(R"({"error":{"message":"令牌不对"}})", 401);
    return StubResponse::json(nlohmann::json{{"data",
                                              {{"text", "Translated: " + q["text"].get<std::string>()},
                                               {"usage", {{"input_tokens", 3}, {"output_tokens", 2}}}}}}
                                  .dump());
  });
  varo::testing::VaroEnv env;
  // The stubs have to exist first, since their addresses go into the environment, and the
  // environment has to be complete before the Service copies it.
  env.env["COMPILE_LLM_URL"] = ai.base_url();
  env.env["COMPILE_LLM_TOKEN"] = "ai-key";
  env.env["API_INTERNAL_URL"] = internal.base_url();
  env.env["INTERNAL_API_TOKEN"] = "inner";
  Service svc(env);
  auto run = [&](const nlohmann::json& q) {
    return svc.post("/api/tasks/run", q.dump(), "application/json");
  };

  Reply summary = run(task("tools.summarize", "一篇普通的文档，讲了一件事。", {{"summary_type", "general"}}));
  ASSERT_EQ(summary.status, 200) << summary.body;
  auto d = summary.json()["data"];
  EXPECT_EQ(d["text"], "**简要摘要**\n\n简短的摘要。\n\n---\n\n**详细摘要**\n\n## 总览\n详细的摘要。\n");
  // Summarising makes two calls at 10 prompt tokens each, hence 20. The billable count is in
  // characters: the text of 14 is charged twice, and the answers add 6 and 12, which makes 46.
  EXPECT_EQ(d["input_tokens"], 20);
  EXPECT_EQ(d["usage_reported"], true);
  // The text is charged once per final call, with both answers.
  EXPECT_EQ(d["billable_chars"], 2 * 14 + 6 + 12);

  Reply improve = run(task("tools.improve", "要改的文字。", {{"template_key", "writing_master"}}));
  ASSERT_EQ(improve.status, 200) << improve.body;
  // Each call reports 4 output tokens. The lower bound leaves open how many calls the task makes,
  // but requires at least one to be counted.
  EXPECT_GE(improve.json()["data"]["output_tokens"].get<int>(), 4);
  EXPECT_EQ(improve.json()["data"]["usage_reported"], true);
  EXPECT_FALSE(improve.json()["data"].contains("billable_chars"));
  for (const auto& r : ai.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer ai-key");

  // The fenced block has to come back as it was while the paragraph gets the stub's prefix. One
  // internal request is expected, which also explains the 3 input tokens: that is the usage of a
  // single call.
  Reply translated = run(task("tools.translate", "第一段。\n\n```\ncode\n```\n", {{"target", "en"}}));
  ASSERT_EQ(translated.status, 200) << translated.body;
  EXPECT_NE(translated.json()["data"]["text"].get<std::string>().find("Translated: "), std::string::npos);
  EXPECT_NE(translated.json()["data"]["text"].get<std::string>().find("```\ncode\n```"), std::string::npos);
  EXPECT_EQ(translated.json()["data"]["input_tokens"], 3);
  auto sent = internal.requests_of("POST", "/v1/internal/translate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["target"], "en");

  // Blanks are not the empty string, so this gets past the route's check on input.text and is
  // refused by the task itself, with its own code instead of BAD_REQUEST.
  Reply empty = run(task("tools.summarize", "   "));
  EXPECT_EQ(error_of(empty), "SUMMARIZE_FAILED 文本内容为空");

  // The same work on the text-tool routes of their own.
  Reply improved = svc.post("/api/improve", R"({"markdown":"要改的文字。","template_key":"writing_master"})",
                            "application/json");
  ASSERT_EQ(improved.status, 200) << improved.body;
  EXPECT_FALSE(improved.json()["data"]["markdown"].get<std::string>().empty());
  EXPECT_EQ(improved.json()["data"]["usage_reported"], true);
  EXPECT_EQ(error_of(svc.post("/api/improve", R"({"markdown":""})", "application/json"))
                .rfind("IMPROVE_FAILED ", 0),
            0u);
  Reply routed = svc.post("/api/translate", R"({"text":"你好。"})", "application/json");
  ASSERT_EQ(routed.status, 200) << routed.body;
  EXPECT_EQ(routed.json()["data"]["text"], "Translated: 你好。");
  // The request named no target, so the service has to fill in "auto". back() is the right request
  // only because the calls run one after another and this was the latest.
  EXPECT_EQ(nlohmann::json::parse(internal.requests().back().body)["target"], "auto");
  EXPECT_EQ(error_of(svc.post("/api/translate", R"({"text":""})", "application/json")),
            "BAD_REQUEST 缺少 text 字段");
}

TEST(ServeTextRoutes, KindsLintAndOutline) {
  varo::testing::VaroEnv env;
  Service svc(env);
  Reply kinds = call(svc.port(), http::verb::get, "/api/kinds");
  ASSERT_EQ(kinds.status, 200);
  EXPECT_EQ(kinds.json()["data"]["kinds"].size(), 11u);
  // Picks a kind and its first field by position, so a reordering of the list or of the fields
  // fails here as well as a missing entry.
  EXPECT_EQ(kinds.json()["data"]["kinds"][8]["fields"][0]["name"], "new_word");

  // The rows separate empty from missing: an empty text reaches the handler and gets 400 with an
  // envelope, while an absent or wrongly typed member fails in the reader and gives 422 as plain
  // text. They also show that the preset ignores case, that unknown keys pass on this route, and
  // that an array with a null preset is accepted.
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string want;  // the data's text, the error, or the refusal's start
  } cases[] = {
      {"/api/lint", R"({"text":"中文English","preset":"paper"})", 200, "中文 English"},
      {"/api/lint", R"({"text":"中文English","preset":"Paper","extra":1})", 200, "中文 English"},
      {"/api/lint", R"(["unchanged text\n", null])", 200, "unchanged text\n"},
      {"/api/lint", R"({"text":""})", 400, "BAD_REQUEST 缺少 text 字段"},
      {"/api/lint", R"({"preset":"paper"})", 422, "Failed to deserialize"},
      {"/api/lint", R"({"text":"x","preset":3})", 422, "Failed to deserialize"},
      {"/api/outline", R"({"markdown":""})", 400, "BAD_REQUEST 缺少 markdown 字段"},
      {"/api/outline", R"({})", 422, "Failed to deserialize"},
  };
  for (const auto& c : cases) {
    Reply r = svc.post(c.path, c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    // Takes the string that fits the kind of answer: the text on success, code and message from a
    // JSON envelope, or else the plain body.
    std::string got = r.status == 200                        ? r.json()["data"]["text"].get<std::string>()
                      : r.content_type == "application/json" ? error_of(r)
                                                             : r.body;
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.body << ": " << got;
  }
  Reply outline = svc.post("/api/outline", R"({"markdown":"# A\n\n### B\n\n## C\n"})", "application/json");
  ASSERT_EQ(outline.status, 200) << outline.body;
  // B skips a level: it keeps depth 3 and still hangs under A, and C at depth 2 goes back to A as
  // well. The string comparison works because nlohmann::json stores object keys sorted, so it says
  // nothing about the key order the service sent.
  EXPECT_EQ(outline.json()["data"]["nodes"].dump(),
            R"([{"anchor":"a","depth":1,"heading":"A","parentIndex":null},)"
            R"({"anchor":"b","depth":3,"heading":"B","parentIndex":0},)"
            R"({"anchor":"c","depth":2,"heading":"C","parentIndex":0}])");
  // Blank Markdown is a valid document without headings and gives an empty list, unlike the empty
  // string, which is refused above.
  EXPECT_EQ(
      svc.post("/api/outline", R"({"markdown":"   "})", "application/json").json()["data"]["nodes"].size(),
      0u);
}

// One second of 16 kHz mono 16-bit silence as a WAV file.
std::string wav_second() {
  // Writes the low n bytes of v, lowest first, as WAV requires. For example le(16000, 4) is 0x3E80
  // and gives the bytes 80 3E 00 00.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // 16000 samples of 2 bytes make one second: 32000 bytes.
  const uint32_t data = 32000;
  // The RIFF size leaves out its own first 8 bytes, so with a 44-byte header it is 36 plus the
  // data. The fmt chunk holds 16 bytes: format 1 (PCM), 1 channel, 16000 samples per second, 32000
  // bytes per second, 2 bytes per sample frame and 16 bits. The rates have to agree with the data
  // length for the duration to come out as one second.
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

TEST(ServeMedia, PdfPagesAndAudioDuration) {
  varo::testing::VaroEnv env;
  Service svc(env);
  auto pages = [&](const std::string& bytes, const std::optional<std::string>& name) {
    Form f = upload_form(bytes, name);
    return svc.post("/api/pdf-pages", f.body, f.content_type);
  };
  // Two pages without text: counting pages must not depend on a text layer, unlike conversion.
  const std::string pdf =
      strata::testing::make_pdf({strata::testing::TestPage{}, strata::testing::TestPage{}});
  Reply two = pages(pdf, "report.Pdf");
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(two.json()["data"]["page_count"], 2);
  // The names fail for different reasons: no extension, nothing before the dot, and a last
  // extension other than pdf. The bytes are a valid PDF each time, so the name alone decides;
  // "report.Pdf" above shows that case does not matter.
  for (const char* name : {"report", ".pdf", "report.pdf.txt"})
    EXPECT_EQ(error_of(pages(pdf, std::string(name))), "BAD_REQUEST 仅支持 PDF 文件") << name;
  EXPECT_EQ(error_of(pages("not a pdf at all", std::string("x.pdf"))).rfind("INTERNAL_ERROR ", 0), 0u);

  // The two files in ready are inside the staging area and c.wav is beside it. c.wav has the same
  // valid content as a.wav, so its refusal can only come from where it lies, while b.wav is
  // allowed by place and fails on its content.
  const fs::path ready = env.dir() / "varo-images" / "ready";
  fs::create_directories(ready);
  platform::write_replace(ready / "a.wav", wav_second());
  platform::write_replace(ready / "b.wav", "not audio");
  platform::write_replace(env.dir() / "c.wav", wav_second());
  auto duration = [&](const fs::path& p) {
    return svc.post("/api/audio-duration", nlohmann::json{{"path", p.string()}}.dump(), "application/json");
  };
  Reply second = duration(ready / "a.wav");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["data"]["duration_ms"], 1000);
  EXPECT_EQ(error_of(duration(env.dir() / "c.wav")), "BAD_REQUEST 非法文件路径");
  EXPECT_EQ(error_of(duration(ready / "b.wav")).rfind("AUDIO_DURATION_FAILED ", 0), 0u);
  EXPECT_EQ(svc.post("/api/audio-duration", "{}", "application/json").status, 422);
}

// Asset discovery over a page on loopback, with Crossref completing the
// paper whose DOI the page gives (what the page says wins).
TEST(ServeDiscover, AssetsOfAPageWithTheirContexts) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  // Serves the page and also plays the lookup service, whose base address is set to this stub
  // below. The page gives one DOI twice, once as a link and once as text beside lakes.pdf. The
  // lookup answer disagrees with the page on title and year and alone supplies the journal and
  // authors.
  varo::testing::HttpStub site([](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\nDisallow: /closed/\n");
    if (r.target == "/list.html")
      return StubResponse{
          200,
          {{"Content-Type", "text/html; charset=utf-8"}},
          "<ul><li>Smith, J., Doe, A. (2020). A study of rivers. <a href=\"files/Study.PDF\">PDF</a></li>"
          "<li><a href=\"https://doi.org/10.1234/abcd.5\">A paper on lakes and their shores</a> (2019)</li>"
          "<li>Same paper, doi 10.1234/abcd.5. <a href=\"/p/lakes.pdf\">lakes.pdf</a></li></ul>"
          "<p><a href=\"img/fig.png\">figure</a><a href=\"sheet.xlsx\">sheet</a></p>"};
    if (r.target == "/works/10.1234/abcd.5")
      return StubResponse::json(
          R"({"message":{"title":["Lakes, from Crossref"],"container-title":["Journal of Water"],
        "author":[{"family":"Li","given":"Xiao Ming"},{"given":"Nobody"}],"issued":{"date-parts":[[2018,5]]}}})");
    return StubResponse::text("missing", 404);
  });
  varo::testing::VaroEnv env;
  // The stub listens on loopback, and this variable is set so that the service may fetch from
  // there. It has to be in place before the Service starts.
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  env.env["VARO_LOOKUP_BASE_URL"] = site.base_url();
  Service svc(env);
  auto discover = [&](const nlohmann::json& q) {
    return svc.post("/api/discover-assets", q.dump(), "application/json");
  };

  Reply all = discover({{"url", site.base_url() + "/list.html"}, {"enrich", true}});
  ASSERT_EQ(all.status, 200) << all.body;
  auto d = all.json()["data"];
  // The page has five links and four are counted: Study.PDF and lakes.pdf, the figure and the
  // sheet. The doi.org link gives a paper its context and is not an asset of its own.
  EXPECT_EQ(d["summary"], (nlohmann::json{{"pdf", 2}, {"image", 1}, {"doc", 1}})) << d.dump();
  const auto& lakes = d["discovered"][1];
  EXPECT_EQ(lakes["kind"], "pdf");
  // Shows how the sources merge. Title and year stay as the page has them, so 2019 beats
  // Crossref's 2018, and the missing journal and authors are filled in. Given names shrink to
  // initials, turning Xiao Ming into X. M., and the author without a family name is dropped.
  EXPECT_EQ(lakes["context"]["title"], "A paper on lakes and their shores");  // the page's own
  EXPECT_EQ(lakes["context"]["journal"], "Journal of Water");
  EXPECT_EQ(lakes["context"]["year"], 2019);
  EXPECT_EQ(lakes["context"]["authors"], nlohmann::json::array({"Li, X. M."}));
  EXPECT_EQ(d["discovered"][2]["context"], nullptr) << d.dump();
  // Though the DOI stands in two places on the page, it is looked up once.
  EXPECT_EQ(site.requests_of("GET", "/works/").size(), 1u);

  // Without enrich no Crossref request; a kind filter keeps its kind.
  Reply docs = discover({{"url", site.base_url() + "/list.html"}, {"asset_type", "DOC"}});
  ASSERT_EQ(docs.status, 200) << docs.body;
  EXPECT_EQ(docs.json()["data"]["discovered"].size(), 1u);
  EXPECT_EQ(docs.json()["data"]["discovered"][0]["kind"], "document");
  EXPECT_EQ(site.requests_of("GET", "/works/").size(), 1u);

  // The first row has two faults and expects the answer about the url, which fixes the order of
  // the checks. The last one names a page under the path that the stub's robots.txt disallows.
  struct Case {
    nlohmann::json request;
    std::string answer;
  } cases[] = {
      {{{"url", ""}, {"asset_type", "foo"}}, "BAD_REQUEST url 不能为空"},
      {{{"url", "http://x"}, {"asset_type", "webpage"}},
       "BAD_REQUEST 未知资源类型: webpage，支持: pdf, image, archive, ebook, doc, preprint, all"},
      {{{"url", "not an address"}}, "DISCOVER_FAILED URL 解析失败"},
      {{{"url", site.base_url() + "/closed/page.html"}}, "DISCOVER_FAILED "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(discover(c.request)).rfind(c.answer, 0), 0u) << error_of(discover(c.request));
  // A missing url fails in the reader with 422, whereas the empty one above gets an envelope.
  EXPECT_EQ(discover({{"asset_type", "pdf"}}).status, 422);
}

TEST(ServeDiscover, PagesOfASiteFromItsIndexes) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  // The sitemap has to contain the stub's own address, which is known only once the stub exists.
  // The handler therefore refers to this string, and it is filled in before the Service starts and
  // sends a first request.
  std::string base;
  varo::testing::HttpStub site([&](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\n");
    if (r.target == "/sitemap.xml")
      return StubResponse{
          200,
          {{"Content-Type", "application/xml"}},
          "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
          "<url><loc>" +
              base + "/a.html</loc></url><url><loc>" + base + "/b.html</loc></url></urlset>"};
    return StubResponse::text("missing", 404);
  });
  base = site.base_url();
  varo::testing::VaroEnv env;
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  Service svc(env);
  Reply found =
      svc.post("/api/discover-site", nlohmann::json{{"url", base + "/"}}.dump(), "application/json");
  ASSERT_EQ(found.status, 200) << found.body;
  auto d = found.json()["data"];
  EXPECT_EQ(d["method"], "sitemap.xml");
  // full_content and each page's markdown are present as null when nothing was fetched for them,
  // unlike the convert answers, which leave such keys out.
  EXPECT_EQ(d["full_content"], nullptr);
  ASSERT_EQ(d["pages"].size(), 2u) << d.dump();
  EXPECT_EQ(d["pages"][0]["url"], base + "/a.html");
  EXPECT_TRUE(d["pages"][0].contains("title"));
  EXPECT_EQ(d["pages"][0]["markdown"], nullptr);
  EXPECT_EQ(error_of(svc.post("/api/discover-site", R"({"url":""})", "application/json")),
            "BAD_REQUEST 缺少 url 字段");
  // A negative limit does not fit the member's type, so it fails with 422 before the invalid url
  // is looked at.
  EXPECT_EQ(svc.post("/api/discover-site", R"({"url":"x","limit":-1})", "application/json").status, 422);
}

TEST(ServeExtract, PagesAndPdfsOfAnAddress) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  strata::testing::TestPage page;
  for (int i = 0; i < 6; ++i)
    page.content +=
        strata::testing::text_at("F1", 12, 72, 700 - 20 * i, "Findings on the deep sea in detail.");
  const std::string text_pdf = strata::testing::make_pdf({page});
  const std::string scan_pdf = strata::testing::make_pdf({strata::testing::TestPage{}});
  // The PDFs are captured by reference and declared before the stub, so they outlive its handler.
  varo::testing::HttpStub site([&](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\n");
    if (r.target == "/article.html")
      return StubResponse{
          200,
          {{"Content-Type", "text/html; charset=utf-8"}},
          "<html><head><title>深海报告</title></head><body><article><h1>深海报告</h1>"
          "<p>第一段正文，讲深海里的生物。这一段足够长，可以当正文读出来。</p>"
          "<p>第二段正文，讲它们怎样活下来。这一段也足够长，可以当正文读出来。</p></article></body></html>"};
    if (r.target == "/paper.pdf") return StubResponse{200, {{"Content-Type", "application/pdf"}}, text_pdf};
    if (r.target == "/scan.pdf") return StubResponse{200, {{"Content-Type", "application/pdf"}}, scan_pdf};
    return StubResponse::text("missing", 404);
  });
  varo::testing::VaroEnv env;
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  Service svc(env);
  auto extract = [&](const std::string& url) {
    return svc.post("/api/extract-url", nlohmann::json{{"url", url}}.dump(), "application/json");
  };
  Reply article = extract(site.base_url() + "/article.html");
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_NE(article.json()["data"]["markdown"].get<std::string>().find("第一段正文"), std::string::npos);
  // page_count belongs to PDFs; the web page's answer has to omit the key.
  EXPECT_FALSE(article.json()["data"].contains("page_count"));

  Reply paper = extract(site.base_url() + "/paper.pdf");
  ASSERT_EQ(paper.status, 200) << paper.body;
  EXPECT_EQ(paper.json()["data"]["page_count"], 1);
  EXPECT_NE(paper.json()["data"]["markdown"].get<std::string>().find("deep sea"), std::string::npos);

  const fs::path staging = env.dir() / "varo-images";
  // Neither request so far has to create the staging area, so a missing folder counts as 0 entries
  // instead of making the iterator throw.
  const auto before =
      fs::exists(staging) ? std::distance(fs::directory_iterator(staging), fs::directory_iterator()) : 0;
  Reply scan = extract(site.base_url() + "/scan.pdf");
  // The code is the same as for an uploaded scan, but the advice differs: here the reader has only
  // an address and is told to download the PDF first.
  EXPECT_EQ(error_of(scan),
            "NO_USABLE_TEXT 这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片）。可以把这份 PDF "
            "下载下来，用「AI 识别」处理。");
  const auto after =
      fs::exists(staging) ? std::distance(fs::directory_iterator(staging), fs::directory_iterator()) : 0;
  EXPECT_EQ(after, before);
  EXPECT_EQ(error_of(extract("")), "BAD_REQUEST 缺少 url 字段");
  EXPECT_EQ(error_of(extract(site.base_url() + "/gone.html")).rfind("EXTRACT_FAILED ", 0), 0u);
}

TEST(ServeAssets, PdfAssetsAreConvertedAndAnsweredAsLines) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  strata::testing::TestPage page;
  for (int i = 0; i < 6; ++i)
    page.content +=
        strata::testing::text_at("F1", 12, 72, 700 - 20 * i, "Findings on the deep sea in detail.");
  const std::string text_pdf = strata::testing::make_pdf({page});
  const std::string scan_pdf = strata::testing::make_pdf({strata::testing::TestPage{}});
  varo::testing::HttpStub site([&](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\n");
    if (r.target == "/paper.pdf") return StubResponse{200, {{"Content-Type", "application/pdf"}}, text_pdf};
    if (r.target == "/scan.pdf") return StubResponse{200, {{"Content-Type", "application/pdf"}}, scan_pdf};
    return StubResponse::text("missing", 404);
  });
  varo::testing::VaroEnv env;
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  Service svc(env);
  const std::string base = site.base_url();
  // One PDF with text and a full context, one scan without context, and one web page. The stub has
  // no page.html, so the route could not fetch it with success.
  nlohmann::json q = {
      {"resources",
       {{{"url", base + "/paper.pdf"},
         {"kind", "pdf"},
         {"context", {{"title", "深海"}, {"authors", {"Li, X."}}, {"year", 2020}, {"doi", "10.1/x"}}}},
        {{"url", base + "/scan.pdf"}, {"kind", "pdf"}},
        {{"url", base + "/page.html"}, {"kind", "webpage"}}}}};
  Reply r = svc.post("/api/process-assets", q.dump(), "application/json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/x-ndjson");
  auto lines = varo::testing::json_lines(r.body);
  std::map<std::string, int> types;
  // Counts the lines by type so that the check does not depend on the order of items, errors and
  // progress; only the closing line's place is fixed, by lines.back() below.
  for (const auto& l : lines) ++types[l["type"].get<std::string>()];
  EXPECT_EQ(types, (std::map<std::string, int>{{"item", 1}, {"error", 1}, {"progress", 2}, {"done", 1}}))
      << r.body;
  for (const auto& l : lines) {
    if (l["type"] == "item") {
      // Title and year come back from the context sent with the request, and page_count is added
      // from the converted file.
      EXPECT_EQ(l["metadata"]["title"], "深海");
      EXPECT_EQ(l["metadata"]["year"], 2020);
      EXPECT_EQ(l["metadata"]["page_count"], 1);
      EXPECT_NE(l["markdown"].get<std::string>().find("deep sea"), std::string::npos);
      EXPECT_FALSE(l.contains("images"));
    }
    if (l["type"] == "error") {
      EXPECT_EQ(l["message"],
                "这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片），已跳过入库：" + base + "/scan.pdf");
    }
  }
  // The figures overlap and are not a split of the total: completed is 2 and failed 1, while only
  // one item line was sent. completed therefore does not mean the number of items delivered.
  EXPECT_EQ(lines.back()["stats"], (nlohmann::json{{"completed", 2}, {"failed", 1}, {"total", 3}}));
  Reply empty = svc.post("/api/process-assets", R"({"resources":[]})", "application/json");
  // Compared as raw text, so the key order and the final newline are pinned too. No resources
  // still gives a complete stream with its closing line.
  EXPECT_EQ(empty.body, "{\"type\":\"done\",\"stats\":{\"total\":0,\"completed\":0,\"failed\":0}}\n");
  // A resource without kind refuses the whole request with 422 before any line is streamed.
  EXPECT_EQ(svc.post("/api/process-assets", R"({"resources":[{"url":"x"}]})", "application/json").status,
            422);
}

TEST(ServeBooks, ATopicBecomesAnEpubDownload) {
  varo::testing::VaroEnv env;
  Service svc(env);
  nlohmann::json q = {{"title", "深海: 笔记"},
                      {"chapters",
                       {{{"title", "第一章"}, {"content_md", "正文一。"}},
                        {{"title", "第二章"}, {"content_md", "正文二。"}}}}};
  Reply r = call(svc.port(), http::verb::post, "/api/epub", q.dump(), {{"Content-Type", "application/json"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/epub+zip");
  EXPECT_EQ(r.body.rfind("PK", 0), 0u);
  // In a zip entry the data follows the name directly when there is no extra field. Finding the
  // two strings joined shows that the mimetype entry is stored uncompressed and without one, as
  // EPUB requires.
  EXPECT_NE(r.body.find("mimetypeapplication/epub+zip"), std::string::npos);
  // The chapter lacks content_md, so the request fails in the reader and no book is built.
  nlohmann::json broken = {{"title", "x"}, {"chapters", {{{"title", "没有正文"}}}}};
  EXPECT_EQ(svc.post("/api/epub", broken.dump(), "application/json").status, 422);
}

TEST(ServeCards, ACardIsReviewedWithOneAiCall) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  // The stub reads this variable by reference, and each step sets it before it sends its request.
  // The requests run one at a time, so it is not changed while the stub is using it.
  std::string answer;
  varo::testing::HttpStub ai([&](const StubRequest&) {
    return StubResponse::json(
        nlohmann::json{{"choices", {{{"message", {{"content", answer}}}, {"finish_reason", "stop"}}}},
                       {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 6}}}}
            .dump());
  });
  varo::testing::VaroEnv env;
  env.env["COMPILE_LLM_URL"] = ai.base_url();
  Service svc(env);
  auto lint = [&](const nlohmann::json& q) {
    return svc.post("/api/card-lint", q.dump(), "application/json");
  };
  const nlohmann::json card = {{"kind", "event"}, {"title", "某事"}, {"content_json", {{"time", "1900"}}}};
  // The second issue has a description of blanks only and has to be dropped, leaving one. The
  // first keeps its empty suggestion, which is allowed.
  answer = R"({"issues":[{"severity":"high","category":"missing","description":"缺 actor","suggestion":""},)"
           R"({"severity":"low","category":"fact","description":"  ","suggestion":"x"}]})";
  Reply r = lint(card);
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = r.json()["data"];
  ASSERT_EQ(d["issues"].size(), 1u) << d.dump();
  EXPECT_EQ(d["issues"][0]["description"], "缺 actor");
  EXPECT_EQ(d["input_tokens"], 30);
  const auto sent = nlohmann::json::parse(ai.requests().back().body);
  // The prompt has to list the fields that this kind requires, although the card itself has only
  // time.
  EXPECT_NE(sent["messages"].back()["content"].get<std::string>().find("必填字段：time / actor"),
            std::string::npos);

  // This issue has no suggestion member at all. Unlike an empty one, that makes the whole answer
  // unreadable, and the route reports a failure rather than skipping the entry. An object without
  // issues, tried next, simply means that none were found.
  answer = R"({"issues":[{"severity":"high","category":"fact","description":"d"}]})";
  EXPECT_EQ(error_of(lint(card)), "CARD_LINT_FAILED 质检 LLM 输出 JSON 解析失败");
  answer = "{}";
  EXPECT_EQ(lint(card).json()["data"]["issues"], nlohmann::json::array());
  // With both members blank the title is named first; a blank kind is reported only when the title
  // is there.
  EXPECT_EQ(error_of(lint({{"kind", " "}, {"title", " "}})), "CARD_LINT_FAILED title 为空");
  EXPECT_EQ(error_of(lint({{"kind", " "}, {"title", "t"}})), "CARD_LINT_FAILED kind 为空");
  EXPECT_EQ(lint({{"title", "t"}}).status, 422);

  // Deduplication: only an offered id counts; no candidates, no call.
  auto dedup = [&](const nlohmann::json& q) {
    return svc.post("/api/card-dedup", q.dump(), "application/json");
  };
  // The second candidate has neither aliases nor a first sentence, so both have to be optional to
  // the reader.
  const nlohmann::json offered = {
      {"new_card", {{"title", "鲁迅"}, {"kind", "person"}, {"first_sentence", "中国作家。"}}},
      {"candidates",
       {{{"id", "c1"}, {"title", "周树人"}, {"aliases", {"鲁迅", "豫才"}}},
        {{"id", "c2"}, {"title", "周作人"}}}}};
  // The model's JSON is wrapped in a sentence and a code fence, and the service has to find it
  // there.
  answer = "好的：\n```json\n{\"same_as\":\"c1\",\"canonical_title\":\"鲁迅\"}\n```";
  Reply hit = dedup(offered);
  ASSERT_EQ(hit.status, 200) << hit.body;
  EXPECT_EQ(hit.json()["data"]["same_as"], "c1");
  EXPECT_EQ(hit.json()["data"]["canonical_title"], "鲁迅");
  const std::string prompt =
      nlohmann::json::parse(ai.requests().back().body)["messages"].back()["content"].get<std::string>();
  // Pins the text of a candidate in the prompt: numbered from 1, aliases joined with slashes, and
  // a placeholder where the first sentence is missing.
  EXPECT_NE(prompt.find("[1] id=c1\n  标题：周树人\n  别名：鲁迅 / 豫才\n  首句：（无首句）\n[2] id=c2"),
            std::string::npos)
      << prompt;
  // c9 is not among the offered ids, so it becomes null. An answer that is not JSON, tried next,
  // is also answered with 200 and nulls: here a poor model answer means no match found, unlike in
  // card-lint, where it is an error.
  answer = R"({"same_as":"c9","canonical_title":"x"})";
  EXPECT_EQ(dedup(offered).json()["data"]["same_as"], nullptr);
  answer = "not json";
  Reply unreadable = dedup(offered);
  EXPECT_EQ(unreadable.status, 200);
  EXPECT_EQ(unreadable.json()["data"]["canonical_title"], nullptr);
  // Taken just before the request without candidates; the same count afterwards proves that the
  // model was not called. The usage still counts as reported.
  const size_t calls = ai.requests().size();
  Reply none =
      dedup({{"new_card", {{"title", "x"}, {"kind", "term"}}}, {"candidates", nlohmann::json::array()}});
  EXPECT_EQ(none.json()["data"]["usage_reported"], true);
  EXPECT_EQ(ai.requests().size(), calls);
}

TEST(ServeKnowledge, CompileReviewAndBookThroughTheService) {
  using varo::testing::StubRequest;
  using varo::testing::StubResponse;
  // The model answers by the kind of request its prompt makes.
  varo::testing::HttpStub ai([](const StubRequest& q) {
    const auto sent = nlohmann::json::parse(q.body);
    const std::string first = sent["messages"][0]["content"];
    std::string content;
    if (first.starts_with("你是知识质检员")) {
      content = R"({"health":"healthy","missing_cards":["能量守恒"]})";
    } else if (first.starts_with("你是知识策展人")) {
      content =
          "```json\n{\"overview\":\"热学概览\",\"chapters\":[{\"title\":\"熵\",\"content_md\":\"[[熵]]是…\","
          "\"item_ids\":[\"a1\"]}]}\n```";
    } else {
      content =
          R"({"summary":"讲熵。","cards":[{"kind":"term","title":"熵","content_json":{"definition":"无序度"}}],)"
          R"("relations":[]})";
    }
    return StubResponse::json(
        nlohmann::json{{"choices", {{{"message", {{"content", content}}}, {"finish_reason", "stop"}}}},
                       {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 9}}}}
            .dump());
  });
  varo::testing::VaroEnv env;
  env.env["COMPILE_LLM_URL"] = ai.base_url();
  Service svc(env);
  auto post = [&](const char* path, const nlohmann::json& q) {
    return svc.post(path, q.dump(), "application/json");
  };

  const nlohmann::json compile = {{"markdown", "# 热学\n熵总在增加。\n"},
                                  {"card_types", {{{"code", "term"}, {"name_zh", "术语"}}}},
                                  {"relation_types", nlohmann::json::array()},
                                  {"unknown_key", "ignored"}};
  Reply c = post("/api/compile", compile);
  ASSERT_EQ(c.status, 200) << c.body;
  // The first mention of the card's title becomes a [[熵]] link, and the final newline of the input
  // is gone.
  EXPECT_EQ(c.json()["data"]["markdown"], "# 热学\n[[熵]]总在增加。");
  EXPECT_EQ(c.json()["data"]["cards"][0]["content_json"]["definition"], "无序度");
  EXPECT_EQ(c.json()["data"]["output_tokens"], 9);

  Reply r = post("/api/review-book", {{"chapters", {{{"title", "熵"}, {"content_md", "[[熵]]是…"}}}},
                                      {"cards", nlohmann::json::array()}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["data"]["health"], "healthy");
  EXPECT_EQ(r.json()["data"]["missing_cards"][0], "能量守恒");
  EXPECT_EQ(r.json()["data"]["total_input_tokens"], 40);

  Reply b = post("/api/compile-book",
                 {{"summaries", {{{"item_id", "a1"}, {"title", "热学笔记"}, {"summary", "熵"}}}},
                  {"cards", nlohmann::json::array()}});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json()["data"]["overview"], "热学概览");
  EXPECT_EQ(b.json()["data"]["chapters"][0]["item_ids"][0], "a1");
  const size_t calls = ai.requests().size();
  // Three requests so far and one model call for each; the same number is compared again after the
  // refusals.
  EXPECT_EQ(calls, 3u);

  // Refusals before any model call; the service goes on serving.
  nlohmann::json empty = compile;
  empty["markdown"] = "";
  EXPECT_EQ(error_of(post("/api/compile", empty)), "COMPILE_FAILED 文档内容为空");
  EXPECT_EQ(error_of(post("/api/review-book",
                          {{"chapters", nlohmann::json::array()}, {"cards", nlohmann::json::array()}})),
            "REVIEW_BOOK_FAILED 章节内容为空");
  EXPECT_EQ(error_of(post("/api/compile-book",
                          {{"summaries", nlohmann::json::array()}, {"cards", nlohmann::json::array()}})),
            "COMPILE_BOOK_FAILED 素材为空");
  // Written as raw text because a nlohmann::json object cannot hold a key twice. The repeated
  // markdown key is refused with 422 instead of one of the values winning.
  EXPECT_EQ(svc.post("/api/compile", R"({"markdown":"x","markdown":"y","card_types":[],"relation_types":[]})",
                     "application/json")
                .status,
            422);
  EXPECT_EQ(svc.post("/api/compile-book", "{}", "text/plain").status, 415);
  // A body over the book routes' limit is refused from its declared length.
  EXPECT_EQ(raw(svc.port(),
                "POST /api/review-book HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: 70000000\r\n\r\n")
                .status,
            413);
  EXPECT_EQ(ai.requests().size(), calls);
  EXPECT_EQ(call(svc.port(), http::verb::get, "/api/health").status, 200);
}

TEST(ServeHostile, BadRequestsGetTheirEnvelopeAndTheServiceKeepsServing) {
  varo::testing::VaroEnv env;
  Service svc(env, {"--workers", "2"});
  const fs::path staging = env.dir() / "varo-images";
  fs::create_directories(staging / "upload");
  const fs::path outside = env.dir() / "outside.docx";
  platform::write_replace(outside, real_docx());
  // The link's own path lies inside the staging area and only its target lies outside, so a check
  // of the path text alone would let it through.
  fs::create_symlink(outside, staging / "upload" / "link.docx");
  auto path_ask = [](const std::string& path) {
    return nlohmann::json{{"path", path}, {"filename", "x.docx"}}.dump();
  };

  // outside.docx is a real, convertible file, so the rows that name it are refused for its place
  // and not for its content. The uploads without a usable name are called "upload" in the answer,
  // so no part of "../../evil.bin" is repeated. The broken document has an accepted name and a zip
  // signature, which takes it as far as the conversion and gives 500.
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string type;
    int status;
    std::string answer;  // the envelope's code and message, or the plain text's start
  } cases[] = {
      {"bad JSON", "/api/convert", "{\"path\":", "application/json", 400, "BAD_REQUEST "},
      {"a missing field", "/api/convert", R"({"path":"/x"})", "application/json", 400,
       "BAD_REQUEST missing field `filename`"},
      {"a key twice", "/api/convert", R"({"path":"a","path":"b","filename":"x"})", "application/json", 400,
       "BAD_REQUEST "},
      {"a path out through ..", "/api/convert",
       path_ask((staging / "upload" / ".." / ".." / "outside.docx").string()), "application/json", 400,
       "BAD_REQUEST 非法文件路径"},
      {"a link out of the area", "/api/convert", path_ask((staging / "upload" / "link.docx").string()),
       "application/json", 400, "BAD_REQUEST 非法文件路径"},
      {"a file beside the area", "/api/convert", path_ask(outside.string()), "application/json", 400,
       "BAD_REQUEST 非法文件路径"},
      {"a relative path", "/api/convert", path_ask("../outside.docx"), "application/json", 400,
       "BAD_REQUEST "},
      {"a missing file", "/api/convert", path_ask((staging / "upload" / "none.docx").string()),
       "application/json", 400, "BAD_REQUEST 文件路径无效: No such file or directory"},
      {"a JSON body over its limit", "/api/convert",
       R"({"path":"x","filename":"y","pad":")" + std::string(1100000, 'a') + "\"}", "application/json", 400,
       "BAD_REQUEST length limit exceeded"},
      {"no boundary", "/api/convert", "hello", "text/plain", 400,
       "BAD_REQUEST Invalid `boundary` for `multipart/form-data` request"},
      {"no file part", "/api/convert",
       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b--\r\n",
       "multipart/form-data; boundary=b", 400, "BAD_REQUEST 缺少 file 字段"},
      {"an upload of an unknown kind", "/api/convert", upload_form("data", std::nullopt).body,
       upload_form("", std::nullopt).content_type, 400, "BAD_REQUEST 不支持的文件类型: upload"},
      {"an upload named out of its folder", "/api/convert", upload_form("\x01\x02", "../../evil.bin").body,
       upload_form("", std::nullopt).content_type, 400, "BAD_REQUEST 不支持的文件类型: upload"},
      {"a broken document", "/api/convert", upload_form("PK\x03\x04 not a zip", "broken.docx").body,
       upload_form("", std::nullopt).content_type, 500, "CONVERT_FAILED "},
      {"the wrong content type", "/api/ocr/hold", R"({"ttl_secs":0})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"bad JSON, JSON route", "/api/ocr/hold", "{", "application/json", 400,
       "Failed to parse the request body as JSON"},
      {"a wrong type", "/api/ocr/hold", R"({"ttl_secs":"x"})", "application/json", 422,
       "Failed to deserialize the JSON body"},
  };
  for (const auto& c : cases) {
    Reply r = svc.post(c.path, c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // Refusals come in two shapes, JSON envelopes and the reader's plain text, and the content
    // type tells which one to compare.
    const std::string got = r.content_type == "application/json" ? error_of(r) : r.body;
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << c.what << ": " << got;
  }

  // Bodies over a route's limit are refused from the declared length, before
  // anything is sent, and while a chunked body arrives.
  auto head = [](const std::string& path, const std::string& length) {
    // length is a complete header line with its own line end; the last \r\n closes the head.
    // Without a body_part nothing follows it.
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + length + "\r\n";
  };
  EXPECT_EQ(raw(svc.port(), head("/api/convert", "Content-Length: 300000000\r\n")).status, 413);
  EXPECT_EQ(raw(svc.port(), head("/api/ocr/hold", "Content-Length: 2000000\r\n")).status, 413);
  // The same length that gives 413 on the convert route gives 404 here, so the route is looked up
  // before the size counts.
  EXPECT_EQ(raw(svc.port(), head("/api/no-such-route", "Content-Length: 300000000\r\n")).status, 404);
  std::string chunks;
  // Chunk sizes are hexadecimal: 10000 is 65536 bytes, so 20 chunks carry 1310720. The closing
  // zero chunk is left out, so the body never ends and the refusal has to come while it is being
  // read.
  for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  EXPECT_EQ(raw(svc.port(), head("/api/ocr/hold", "Transfer-Encoding: chunked\r\n"), chunks).status, 413);

  // Each route of the table takes only its own method.
  for (const char* path : {"/api/convert", "/api/lint", "/api/tasks/run", "/api/outline"})
    EXPECT_EQ(call(svc.port(), http::verb::get, path).status, 405) << path;
  // The health route is the reverse case: it answers GET, so POST is refused.
  EXPECT_EQ(call(svc.port(), http::verb::post, "/api/health").status, 405);

  // Still serving, and nothing was written outside the service's folders:
  // the uploads' temporary folders are gone, failed conversions left no
  // staging folder.
  EXPECT_EQ(call(svc.port(), http::verb::get, "/api/health").status, 200);
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(env.dir())) top.insert(e.path().filename().string());
  // Compared as an exact set, so a single stray entry fails. serve.log comes from Service, while
  // varo-images and outside.docx were made by this test.
  EXPECT_EQ(top, (std::set<std::string>{"home", "root", "work", "xdg", "varo-images", "serve.log",
                                        "outside.docx"}));
  std::set<std::string> staged;
  for (const auto& e : fs::directory_iterator(staging)) staged.insert(e.path().filename().string());
  // Only the folder this test created may be left, so neither the refused paths nor the broken
  // document may leave anything beside it.
  EXPECT_EQ(staged, std::set<std::string>{"upload"});
  EXPECT_EQ(platform::read_file(outside), real_docx());
}

}  // namespace

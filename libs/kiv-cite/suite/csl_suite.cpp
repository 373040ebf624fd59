// csl_suite FOLDER [--min-rate-file FILE] [--jobs N] [--verbose] [--reasons] [--only PREFIX]
//
// Runs the CSL processor tests (*.txt: MODE, RESULT, CSL, INPUT and optional
// CITATION-ITEMS, CITATIONS, BIBENTRIES, BIBSECTION sections) through the
// citation engine, prints one line per group (the file-name prefix before
// "_"), then "N passed, M failed". With --min-rate-file, exits 1 when the pass
// rate (percent) falls below the number in that file; exits 77 when FOLDER is
// absent so that the test harness reports a skip. Each case runs the way the
// program runs it: through the compiled processor where that takes it (and
// then also through citeproc-js, whose output it must match: a difference
// fails the run), else through citeproc-js. --reasons counts why the
// compiled processor declined the others.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/kiv-cite/engine/csl_engine.h"
#include "libs/kiv-cite/error.h"
#include "libs/kiv-cite/native/csl_native.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Sections are framed by ">>== NAME ==>>" and "<<== NAME ==<<" lines with any
// number of "=".
std::map<std::string, std::string> sections(const std::string& text) {
  static const std::regex open(R"(^>>=+\s*([A-Z0-9-]+)\s*=+>>\s*$)");
  static const std::regex close(R"(^<<=+\s*([A-Z0-9-]+)\s*=+<<\s*$)");
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, name, body;
  bool inside = false;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside && std::regex_match(line, m, open)) {
      name = m[1];
      body.clear();
      inside = true;
    } else if (inside && std::regex_match(line, m, close) && m[1] == name) {
      if (!body.empty() && body.back() == '\n') body.pop_back();
      out[name] = body;
      inside = false;
    } else if (inside) {
      body += line;
      body += '\n';
    }
  }
  return out;
}

struct Outcome {
  std::string name, group;
  bool passed = false;
  bool native = false;          // the compiled processor took the case
  bool native_differs = false;  // and its output is not citeproc-js's
  std::string declined;         // why it did not
  std::string detail;
};

// The request a case makes of the compiled processor, when it is one the
// program makes too: a bibliography of every item, or citations of one item
// each. Clusters of several items, positions and chosen sections are not.
std::optional<kiv::cite::native::Request> native_request(const json& t, std::vector<std::string>& clusters) {
  if (t.contains("citations") || t.contains("bibentries") || t.contains("bibsection")) return std::nullopt;
  kiv::cite::native::Request q;
  q.style = t["csl"].get<std::string>();
  q.markers = q.links = false;
  for (const auto& it : t["input"]) {
    if (!it.contains("id")) return std::nullopt;
    q.items.push_back(it.dump());
    q.cited.push_back(it["id"].is_string() ? it["id"].get<std::string>() : it["id"].dump());
  }
  std::string mode = t["mode"];
  if (mode == "bibliography") {
    q.citations = false;
    return q;
  }
  if (mode != "citation") return std::nullopt;
  q.bibliography = false;
  if (!t.contains("citation_items")) {
    if (q.cited.size() != 1) return std::nullopt;
    clusters = q.cited;
    return q;
  }
  for (const auto& cl : t["citation_items"]) {
    if (cl.size() != 1 || cl[0].size() != 1 || !cl[0].contains("id")) return std::nullopt;
    clusters.push_back(cl[0]["id"].is_string() ? cl[0]["id"].get<std::string>() : cl[0]["id"].dump());
  }
  return q;
}

// The case's output from the compiled processor, when it takes the case.
std::optional<std::string> native_output(const json& t, std::string& declined_why) {
  std::vector<std::string> clusters;
  auto q = native_request(t, clusters);
  if (!q) {
    declined_why = "(request shape)";
    return std::nullopt;
  }
  auto [answer, declined] = kiv::cite::native::format(*q, kiv::cite::engine::default_locales_dir());
  if (!answer) {
    declined_why = declined.reason;
    return std::nullopt;
  }
  if (q->bibliography) {
    std::string out = "<div class=\"csl-bib-body\">\n";
    for (const auto& b : answer->bibliography) out += b.html;
    return out + "</div>";
  }
  std::string out;
  for (const auto& k : clusters) {
    auto at = std::find(q->cited.begin(), q->cited.end(), k);
    if (at == q->cited.end()) return std::nullopt;
    out += (out.empty() ? "" : "\n") + answer->citations[static_cast<std::size_t>(at - q->cited.begin())];
  }
  return out;
}

bool check_native = true;

Outcome run_one(const fs::path& file) {
  Outcome o;
  o.name = file.stem().string();
  o.group = o.name.substr(0, o.name.find('_'));
  try {
    std::string text = slurp(file);
    // Some test files were saved with a byte-order mark before the first frame.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    auto s = sections(text);
    if (!s.count("MODE") || !s.count("CSL") || !s.count("INPUT") || !s.count("RESULT")) {
      o.detail = "incomplete test file";
      return o;
    }
    json t;
    t["mode"] = trim(s["MODE"]);
    t["csl"] = s["CSL"];
    t["input"] = json::parse(s["INPUT"]);
    if (s.count("CITATION-ITEMS")) t["citation_items"] = json::parse(s["CITATION-ITEMS"]);
    if (s.count("CITATIONS")) t["citations"] = json::parse(s["CITATIONS"]);
    if (s.count("BIBENTRIES")) t["bibentries"] = json::parse(s["BIBENTRIES"]);
    if (s.count("BIBSECTION")) t["bibsection"] = json::parse(s["BIBSECTION"]);
    // The program's own path: the compiled processor where it takes the
    // case, citeproc-js otherwise; where both run they must agree.
    auto native = native_output(t, o.declined);
    std::string got;
    if (native) {
      o.native = true;
      got = trim(*native);
      if (check_native) {
        json r = json::parse(kiv::cite::engine::shared_engine().call("varoSuiteRun", t.dump()));
        std::string ref = trim(r["output"].get<std::string>());
        o.native_differs = ref != got;
        if (o.native_differs) o.detail = "citeproc-js:\n" + ref + "\ncompiled:\n" + got;
      }
    } else {
      json r = json::parse(kiv::cite::engine::shared_engine().call("varoSuiteRun", t.dump()));
      got = trim(r["output"].get<std::string>());
    }
    std::string want = trim(s["RESULT"]);
    o.passed = got == want;
    if (!o.passed) o.detail = "expected:\n" + want + "\ngot:\n" + got;
  } catch (const std::exception& e) {
    o.detail = e.what();
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: csl_suite FOLDER [--min-rate-file FILE] [--jobs N] [--verbose] [--only PREFIX]\n";
    return 2;
  }
  fs::path dir = argv[1];
  std::string rate_file, only;
  unsigned jobs = 1;
  bool verbose = false, reasons = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--min-rate-file" && i + 1 < argc)
      rate_file = argv[++i];
    else if (a == "--jobs" && i + 1 < argc)
      jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--verbose")
      verbose = true;
    else if (a == "--reasons")
      reasons = true;
    else {
      std::cerr << "csl_suite: unknown option " << a << "\n";
      return 2;
    }
  }
  if (!fs::is_directory(dir)) {
    std::cout << "csl_suite: no test folder at " << dir.string() << ", skipped\n";
    return 77;
  }
  if (!kiv::cite::engine::engine_available()) {
    std::cout << "csl_suite: the citation engine is not built in, skipped\n";
    return 77;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (e.path().extension() == ".txt" && n.find('_') != std::string::npos && n.rfind(only, 0) == 0)
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Outcome> results(files.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < std::min<size_t>(jobs, files.size()); ++j)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) results[i] = run_one(files[i]);
    });
  for (auto& t : pool) t.join();

  std::map<std::string, std::pair<int, int>> groups;  // passed, failed
  int passed = 0, failed = 0, native = 0, native_passed = 0, differs = 0;
  for (const auto& r : results) {
    auto& g = groups[r.group];
    (r.passed ? g.first : g.second)++;
    (r.passed ? passed : failed)++;
    native += r.native;
    native_passed += r.native && r.passed;
    differs += r.native_differs;
    if (!r.passed && verbose)
      std::cout << "FAIL " << r.name << (r.native ? " (compiled)" : "") << "\n" << r.detail << "\n\n";
    if (r.native_differs)
      std::cout << "DIFFERS " << r.name << ": the compiled processor and citeproc-js disagree\n"
                << (verbose ? r.detail + "\n\n" : "");
  }
  for (const auto& [name, pf] : groups)
    std::printf("%-14s %3d/%-3d%s\n", name.c_str(), pf.first, pf.first + pf.second,
                pf.second ? "  (failing)" : "");
  std::printf("%d passed, %d failed\n", passed, failed);
  if (reasons) {
    std::map<std::string, int> why;
    for (const auto& r : results)
      if (!r.native) why[r.declined]++;
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [k, n] : why) sorted.emplace_back(n, k);
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [n, k] : sorted) std::printf("declined %4d  %s\n", n, k.c_str());
  }
  std::printf("compiled processor: took %d, passed %d, differs from citeproc-js on %d\n", native,
              native_passed, differs);
  if (!rate_file.empty()) {
    double floor = 0;
    std::ifstream in(rate_file);
    if (!(in >> floor)) {
      std::cerr << "csl_suite: cannot read the recorded rate from " << rate_file << "\n";
      return 2;
    }
    double rate = passed + failed ? 100.0 * passed / (passed + failed) : 0;
    std::printf("pass rate %.1f%% (recorded %.1f%%)\n", rate, floor);
    if (rate + 1e-9 < floor) return 1;
  }
  return differs ? 1 : 0;
}

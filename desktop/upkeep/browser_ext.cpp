#include "desktop/upkeep/browser_ext.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "desktop/cli/answer_calls.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::upkeep {

using nlohmann::json;

uint64_t paired_reload(PairedList& p) {
  if (p.state != PairedList::State::Loaded) {
    p.state = PairedList::State::Loading;
    p.failure.clear();
  }
  return ++p.run;
}

bool paired_apply(PairedList& p, uint64_t run,
                  const cli::Result<std::vector<records::PairedBrowser>>& answer) {
  if (run != p.run) return false;
  if (answer.ok()) {
    p.state = PairedList::State::Loaded;
    p.browsers = answer.value();
    p.failure.clear();
  } else {
    p.state = PairedList::State::Failed;
    p.failure = cli::run_error_message(answer.error(), 3);
  }
  return true;
}

std::vector<std::string> pairing_edit_args(const std::string& id, bool reconnect) {
  return {"clip", reconnect ? "reconnect" : "unpair", id};
}

cli::Result<bool> pairing_edit(const std::string& id, bool reconnect, const Program& program) {
  auto located = program ? program : cli::cli_locate();
  if (!located) return cli::RunError::simple(cli::RunError::Kind::Missing);
  auto r = cli::cli_run_bytes(*located, pairing_edit_args(id, reconnect), 30, cli::new_token(), {});
  if (!r.ok()) return std::move(r.error());
  return true;
}

void pairing_edit_apply(PairedList& p, const records::PairedBrowser& b, bool reconnect,
                        const cli::Result<bool>& outcome) {
  p.edit_busy = false;
  std::string name = records::browser_display_name(b.browser);
  if (!outcome.ok())
    p.notice = (reconnect ? "没恢复 " : "没撤销 ") + name + "：" + cli::run_error_message(outcome.error(), 3);
  else
    p.notice =
        reconnect ? "已恢复 " + name + "，它下次连上就能收藏" : "已撤销 " + name + "，它不能再往库里收藏";
}

PairedRow paired_row(const records::PairedBrowser& b, int64_t utc_offset_secs) {
  PairedRow r;
  r.id = b.id;
  r.name = records::browser_display_name(b.browser);
  r.state = b.revoked ? "已撤销" : "已连上";
  if (b.paired_at > 0) {
    std::time_t t = static_cast<std::time_t>(static_cast<int64_t>(b.paired_at) + utc_offset_secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    r.detail = std::string(buf) + " 连上";
  }
  r.action = b.revoked ? "clip-reconnect" : "clip-unpair";
  r.action_label = b.revoked ? "恢复" : "撤销";
  return r;
}

cli::Result<Extension> extension_read(const std::string& answer) {
  auto j = json::parse(answer, nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("插件的回答不是对象");
  auto dir = j.find("dir"), version = j.find("version");
  if (dir == j.end()) return cli::RunError::shape("missing field `dir`");
  if (version == j.end()) return cli::RunError::shape("missing field `version`");
  if (!dir->is_string() || !version->is_string()) return cli::RunError::shape("dir 或 version 不是文本");
  Extension x{dir->get<std::string>(), version->get<std::string>(), std::nullopt};
  if (auto p = j.find("previous"); p != j.end() && !p->is_null()) {
    if (!p->is_string()) return cli::RunError::shape("previous 不是文本");
    x.previous = p->get<std::string>();
  }
  return x;
}

cli::Result<Extension> ext_pack_job(const Program& program) {
  auto r = cli::cli_json_text({"clip", "extension", "--json"}, 300, cli::new_token(), program);
  if (!r.ok()) return std::move(r.error());
  return extension_read(r.value());
}

bool ext_pack_start(ExtPack& e) {
  if (e.state == ExtPack::State::Preparing) return false;
  e = ExtPack{};
  e.state = ExtPack::State::Preparing;
  return true;
}

std::optional<std::string> ext_pack_finish(ExtPack& e, const cli::Result<Extension>& outcome,
                                           std::string& stderr_line) {
  e.steps_open = true;
  if (!outcome.ok()) {
    stderr_line = "插件没准备成：" + cli::run_error_detail(outcome.error());
    e.state = ExtPack::State::Failed;
    e.failure = cli::run_error_message(outcome.error(), 3);
    return std::nullopt;
  }
  e.state = ExtPack::State::Ready;
  e.ready = outcome.value();
  return e.ready.dir;
}

std::optional<std::string> ext_reload_hint(const Extension& x) {
  if (!x.previous || *x.previous == x.version) return std::nullopt;
  return "插件已更新到 " + x.version + "，到扩展页点一下 varo 的「重新加载」。";
}

}  // namespace varo_desktop::upkeep

#include "core/lookup/ident_pick.h"

#include <chrono>
#include <ctime>

#include "core/items/time_text.h"

namespace varo::lookup {

using json = nlohmann::json;
using items::Ident;
using items::IdentKind;

std::optional<Ident> ids_ident_of_kind(const json& ids, IdentKind kind) {
  if (!ids.is_object()) return std::nullopt;
  if (kind == IdentKind::Isbn) {
    auto it = ids.find("isbn");
    if (it == ids.end() || !it->is_array()) return std::nullopt;
    for (const auto& e : *it)
      if (e.is_string())
        if (auto id = items::ident_parse(IdentKind::Isbn, e.get<std::string>())) return id;
    return std::nullopt;
  }
  auto it = ids.find(kind == IdentKind::Doi ? "doi" : "arxiv");
  if (it == ids.end() || !it->is_string()) return std::nullopt;
  return items::ident_parse(kind, it->get<std::string>());
}

std::optional<Ident> lookup_ident_pick(const json& ids, std::optional<IdentKind> requested,
                                       const std::optional<std::string>& via) {
  std::optional<Ident> picked;
  if (requested) picked = ids_ident_of_kind(ids, *requested);
  if (!picked)
    for (IdentKind k : {IdentKind::Doi, IdentKind::Arxiv, IdentKind::Isbn})
      if ((picked = ids_ident_of_kind(ids, k))) break;
  if (picked && via == "url" && picked->kind == IdentKind::Isbn && requested != IdentKind::Isbn)
    return std::nullopt;
  return picked;
}

namespace {

int64_t system_offset_at(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

}  // namespace

FetchedStamp fetched_stamp(const std::string& via, std::string_view at, std::optional<int64_t> utc_offset) {
  FetchedStamp out;
  out.provenance = json{{"via", via}, {"at", std::string(at)}};
  auto t = items::rfc3339_parse(at);
  if (!t) return out;
  using namespace std::chrono;
  const int64_t secs = duration_cast<seconds>(t->time_since_epoch()).count();
  const int64_t local = secs + (utc_offset ? *utc_offset : system_offset_at(secs));
  const year_month_day ymd{floor<days>(sys_seconds{seconds{local}})};
  out.accessed =
      json{{"date-parts",
            json::array({json::array({static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                      static_cast<unsigned>(ymd.day())})})}};
  return out;
}

}  // namespace varo::lookup

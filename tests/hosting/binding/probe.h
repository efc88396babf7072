#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/record_info.h"

// A record with one member of every scalar, list and map kind, and lasting
// one-field descriptions of it, so that a table of cases can try any tag on
// any kind. Descriptions live as long as the process, as the tables of a
// describe() do.
namespace probe {

using namespace hosting::binding;

struct Probe {
  std::string Text;
  std::int64_t Int64 = 0;
  std::uint32_t Uint32 = 0;
  double Float64 = 0;
  bool Bool = false;
  std::chrono::nanoseconds Duration{0};
  hosting::TextList List;
  std::map<std::string, std::string> Map;
};

inline std::string_view keep(std::string text) {
  static std::mutex mutex;
  static std::deque<std::string> texts;
  std::lock_guard lock(mutex);
  return texts.emplace_back(std::move(text));
}

// Probe described by one field `name` of the member's kind, tagged
// {source, tag}; an empty source gives a field without any tag.
template <auto Member>
const RecordInfo& one_field(std::string_view source, std::string tag,
                            std::string_view name = "Field") {
  static std::mutex mutex;
  static std::deque<RecordInfo> infos;
  std::lock_guard lock(mutex);
  std::string_view kept_name = keep(std::string(name));
  if (source.empty()) return infos.emplace_back(RecordInfo{"Probe", {field<Member>(kept_name)}});
  return infos.emplace_back(RecordInfo{
      "Probe", {field<Member>(kept_name, {{keep(std::string(source)), keep(std::move(tag))}})}});
}

// The probed member as text, whatever its kind.
inline std::string render(const Probe& p, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return p.Text;
    case FieldKind::Int64:
      return std::to_string(p.Int64);
    case FieldKind::Uint32:
      return std::to_string(p.Uint32);
    case FieldKind::Float64: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, p.Float64);
      return std::string(buf, r.ptr);
    }
    case FieldKind::Bool:
      return p.Bool ? "true" : "false";
    case FieldKind::Duration:
      return std::to_string(p.Duration.count()) + "ns";
    case FieldKind::TextList: {
      std::string out = "[";
      for (std::size_t i = 0; i < p.List.size(); ++i) out.append(i ? "|" : "").append(p.List[i]);
      return out + "]";
    }
    case FieldKind::TextMap: {
      std::string out = "{";
      for (const auto& [k, v] : p.Map) out += (out.size() > 1 ? " " : "") + k + ":" + v;
      return out + "}";
    }
    default:
      return "?";
  }
}

// Reads `json` and fills `p` through `info`: the failure text, or the
// probed member rendered with "=" in front of it.
inline std::string fill_json(const Mapper& mapper, const RecordInfo& info, std::string_view json,
                             Probe p = {}) {
  auto value = read_json(json);
  if (!value) return "bad test input: " + value.error().text();
  if (auto failure = mapper.fill(*value, info, &p)) return failure->text();
  return "=" + render(p, info.fields[0].kind);
}

}  // namespace probe

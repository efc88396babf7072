/*
 * Renders gathered metric families as the text exposition. write_text() emits each family's HELP
 * and TYPE lines, then one line per sample through append_line(). append_line() joins the name, a
 * suffix, the labels and a value formatted by format_value(). A histogram sample expands into one
 * bucket line per bound, a +Inf bucket, then _sum and _count.
 */
#include "hosting/metrics/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hosting::metrics {
namespace {

// Backslash and newline are always escaped. Double quotes are escaped only inside label values
// (quote true), since HELP text is not quoted.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// `{a="x",b="y"}`, with `extra` (an already formatted le="...") last; nothing
// when there are no labels at all.
void append_labels(std::string& out, const MetricFamily& f, const Sample& s,
                   std::string_view extra = {}) {
  if (f.label_names.empty() && extra.empty()) return;
  out += '{';
  // Label values are taken by position, so every sample needs at least as many values as its
  // family has label names.
  for (std::size_t i = 0; i < f.label_names.size(); ++i) {
    if (i > 0) out += ',';
    out += f.label_names[i];
    out += "=\"";
    append_escaped(out, s.label_values[i], true);
    out += '"';
  }
  if (!extra.empty()) {
    if (!f.label_names.empty()) out += ',';
    out += extra;
  }
  out += '}';
}

void append_line(std::string& out, const MetricFamily& f, std::string_view suffix, const Sample& s,
                 double value, std::string_view extra = {}) {
  out += f.name;
  out += suffix;
  append_labels(out, f, s, extra);
  out += ' ';
  out += format_value(value);
  out += '\n';
}

std::string_view type_word(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return " counter";
    case MetricType::gauge:
      return " gauge";
    case MetricType::histogram:
      return " histogram";
  }
  // Reached only by a value outside the enumerators.
  return " untyped";
}

}  // namespace

std::string format_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  // The scientific form always holds an 'e' followed by a signed exponent of at least two digits,
  // such as "1.5e-03".
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', sci - buf));
  const char* digits = e + 1;
  if (*digits == '+') ++digits;  // from_chars takes no plus sign
  int exponent = 0;
  std::from_chars(digits, sci, exponent);
  // 1234567 has exponent 6 and stays "1.234567e+06". 0.0015 has exponent -3 and is rewritten in
  // fixed form as "0.0015".
  if (exponent < -4 || exponent >= 6) return std::string(buf, sci);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, fixed);
}

std::string write_text(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const auto& f : families) {
    out += "# HELP ";
    out += f.name;
    out += ' ';
    append_escaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += type_word(f.type);
    out += '\n';
    for (const auto& s : f.samples) {
      if (f.type != MetricType::histogram) {
        append_line(out, f, "", s, s.value);
        continue;
      }
      // Bucket counts are cumulative and indexed like upper_bounds. The +Inf bucket reuses the
      // total count, so f_bucket{a="x",le="+Inf"} always equals f_count.
      for (std::size_t i = 0; i < f.upper_bounds.size(); ++i) {
        append_line(out, f, "_bucket", s, static_cast<double>(s.cumulative_counts[i]),
                    "le=\"" + format_value(f.upper_bounds[i]) + "\"");
      }
      append_line(out, f, "_bucket", s, static_cast<double>(s.count), "le=\"+Inf\"");
      append_line(out, f, "_sum", s, s.sum);
      append_line(out, f, "_count", s, static_cast<double>(s.count));
    }
  }
  return out;
}

}  // namespace hosting::metrics

/*
 * Turns a layout written in reference-time notation ("2006-01-02T15:04:05.000Z07:00") into a list
 * of chunks once, then renders a time by appending each chunk in turn. The constructor matches
 * elements greedily from left to right and gathers all other characters into literal chunks.
 * to_local_time splits a time_point into local calendar fields and keeps the last second it
 * converted per thread, so within one second only the nanoseconds change. When a layout has at
 * most one fraction, append also keeps, per thread, the text before and after that fraction for
 * the current second and layout serial, and renders only the fraction again.
 */
#include "hosting/logging/time_layout.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace hosting::logging {

// Each element is recognised in a layout by the reference text in its comment; a literal chunk
// carries its own text instead.
enum class TimeLayout::Element : std::uint8_t {
  literal,
  long_month,    // January
  month,         // Jan
  num_month,     // 1
  zero_month,    // 01
  long_weekday,  // Monday
  weekday,       // Mon
  day,           // 2
  under_day,     // _2
  zero_day,      // 02
  hour,          // 15
  hour12,        // 3
  zero_hour12,   // 03
  minute,        // 4
  zero_minute,   // 04
  second,        // 5
  zero_second,   // 05
  long_year,     // 2006
  year,          // 06
  pm_upper,      // PM
  pm_lower,      // pm
  zone_name,     // MST
  iso_tz,        // Z0700
  iso_colon_tz,  // Z07:00
  iso_short_tz,  // Z07
  num_tz,        // -0700
  num_colon_tz,  // -07:00
  num_short_tz,  // -07
  frac_zeros,    // .000: exactly that many digits
  frac_nines,    // .999: trailing zeros dropped
};

namespace {

using Element = TimeLayout::Element;

// Indexed by month - 1; the short month name is the first three characters. kLongDays below is
// indexed by tm_wday, with Sunday as 0.
constexpr const char* kLongMonths[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Tells a word from an element: in "Month", "Mon" is followed by 't', so the whole word stays
// literal.
bool starts_with_lower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

// Returns false when fewer than p.size() characters remain, so compare never reads past the end.
bool has_prefix(std::string_view s, std::size_t i, std::string_view p) {
  return s.size() >= i + p.size() && s.compare(i, p.size(), p) == 0;
}

// `length` is the number of layout characters consumed; `digits` is set only for fractions and is
// at most 9.
struct Match {
  Element element;
  std::size_t length;
  std::uint8_t digits = 0;
};

// The element that starts at layout[i], if any. The precedence follows the
// reference notation: longer names win over their prefixes ("January" over
// "Jan", "2006" over "2", "15" over "1"), and "Jan"/"Mon" followed by a
// lower-case letter are words, not elements.
bool match_at(std::string_view s, std::size_t i, Match& m) {
  // Callers keep i < s.size(); the cases below look further ahead only through has_prefix or an
  // explicit bounds check.
  switch (s[i]) {
    case 'J':
      if (has_prefix(s, i, "Jan")) {
        if (has_prefix(s, i, "January")) return m = {Element::long_month, 7}, true;
        if (!starts_with_lower(s.substr(i + 3))) return m = {Element::month, 3}, true;
      }
      break;
    case 'M':
      if (has_prefix(s, i, "Mon")) {
        if (has_prefix(s, i, "Monday")) return m = {Element::long_weekday, 6}, true;
        if (!starts_with_lower(s.substr(i + 3))) return m = {Element::weekday, 3}, true;
      }
      if (has_prefix(s, i, "MST")) return m = {Element::zone_name, 3}, true;
      break;
    case '0':
      // "01".."06" map through kZero: month, day, 12-hour hour, minute, second, two-digit year.
      // "00" or "07" match nothing here, so the '0' stays literal.
      if (i + 1 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '6') {
        static constexpr Element kZero[] = {Element::zero_month,  Element::zero_day,
                                            Element::zero_hour12, Element::zero_minute,
                                            Element::zero_second, Element::year};
        return m = {kZero[s[i + 1] - '1'], 2}, true;
      }
      break;
    case '1':
      if (has_prefix(s, i, "15")) return m = {Element::hour, 2}, true;
      // Any '1' not followed by '5' is the numeric month, so a layout cannot hold a literal "1".
      return m = {Element::num_month, 1}, true;
    case '2':
      if (has_prefix(s, i, "2006")) return m = {Element::long_year, 4}, true;
      return m = {Element::day, 1}, true;
    case '_':
      // "_2006" is a literal "_" followed by the year.
      if (has_prefix(s, i, "_2") && !has_prefix(s, i, "_2006")) {
        return m = {Element::under_day, 2}, true;
      }
      break;
    case '3':
      return m = {Element::hour12, 1}, true;
    case '4':
      return m = {Element::minute, 1}, true;
    case '5':
      return m = {Element::second, 1}, true;
    case 'P':
      if (has_prefix(s, i, "PM")) return m = {Element::pm_upper, 2}, true;
      break;
    case 'p':
      if (has_prefix(s, i, "pm")) return m = {Element::pm_lower, 2}, true;
      break;
    case '-':
      // The five-character form is tested first because "-07" is a prefix of both longer forms.
      // The 'Z' forms below follow the same order.
      if (has_prefix(s, i, "-0700")) return m = {Element::num_tz, 5}, true;
      if (has_prefix(s, i, "-07:00")) return m = {Element::num_colon_tz, 6}, true;
      if (has_prefix(s, i, "-07")) return m = {Element::num_short_tz, 3}, true;
      break;
    case 'Z':
      if (has_prefix(s, i, "Z0700")) return m = {Element::iso_tz, 5}, true;
      if (has_prefix(s, i, "Z07:00")) return m = {Element::iso_colon_tz, 6}, true;
      if (has_prefix(s, i, "Z07")) return m = {Element::iso_short_tz, 3}, true;
      break;
    case '.':
    case ',':
      // A separator followed by a run of one digit, '0' or '9'. ".000" gives length 4 and digits
      // 3. ".0001" is no fraction, so '.' becomes literal. A run of 12 nines is consumed whole but
      // renders only 9 digits.
      if (i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '9')) {
        char digit = s[i + 1];
        std::size_t j = i + 1;
        while (j < s.size() && s[j] == digit) ++j;
        // A run of one digit followed by another digit is not a fraction.
        if (j == s.size() || s[j] < '0' || s[j] > '9') {
          std::size_t n = j - i - 1;
          if (n > 9) n = 9;
          return m = {digit == '0' ? Element::frac_zeros : Element::frac_nines, j - i,
                      static_cast<std::uint8_t>(n)},
                 true;
        }
      }
      break;
    default:
      break;
  }
  return false;
}

// Writes digits backwards from the end of the buffer, then left-pads with `pad` up to `width`
// before adding the sign. For example, 7 with width 2 gives "07", and -5 with width 3 gives
// "-005". Width 0 means no padding. The unsigned negation also handles the most negative value.
void append_int(std::string& out, long long v, int width, char pad = '0') {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  bool negative = v < 0;
  unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : v;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (end - p < width) *--p = pad;
  if (negative) *--p = '-';
  out.append(p, end);
}

// The offset is truncated to whole minutes. For example, -25200 gives zone -420, then "-", "07",
// ":" and "00", giving "-07:00". An offset of -30 seconds truncates to 0 and prints as "+00…".
void append_offset(std::string& out, int offset_seconds, bool colon, bool minutes) {
  int zone = offset_seconds / 60;
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  append_int(out, zone / 60, 2);
  if (colon) out.push_back(':');
  if (minutes) append_int(out, zone % 60, 2);
}

// Whether `a` and `b` differ at most in their fraction of a second.
bool same_second(const LocalTime& a, const LocalTime& b) {
  // Zone name and offset are compared too, so a zone change inside one second still rebuilds the
  // rendered text.
  return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
         a.month == b.month && a.year == b.year && a.weekday == b.weekday &&
         a.offset_seconds == b.offset_seconds && std::strcmp(a.zone, b.zone) == 0;
}

}  // namespace

LocalTime to_local_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before the epoch are corrected to floor. For example,
  // ns = -1 gives secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  // Every log entry needs the local time, and localtime_r takes a lock that
  // all threads share: each thread keeps the broken-down form of the second
  // it saw last and only fills in the fraction while that second lasts.
  // A tzset() after a change of TZ (tests do that) replaces the zone names
  // and offset it publishes, which is what tells the cache it is stale.
  struct Cached {
    std::int64_t secs;
    const char* names[2];
    long offset;
    LocalTime time;
    bool valid = false;
  };
  // One cache per thread, so it is read and written without locking.
  thread_local Cached cached{};
  if (cached.valid && cached.secs == secs && cached.names[0] == ::tzname[0] &&
      cached.names[1] == ::tzname[1] && cached.offset == ::timezone) {
    LocalTime lt = cached.time;
    lt.nanosecond = frac;
    return lt;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.weekday = tm.tm_wday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.nanosecond = frac;
  lt.offset_seconds = static_cast<int>(tm.tm_gmtoff);
  if (tm.tm_zone != nullptr) {
    std::strncpy(lt.zone, tm.tm_zone, sizeof lt.zone - 1);
  }
  cached.secs = secs;
  cached.names[0] = ::tzname[0];
  cached.names[1] = ::tzname[1];
  cached.offset = ::timezone;
  cached.time = lt;
  cached.valid = true;
  return lt;
}

// For example, "2006-01-02" becomes long_year, literal "-", zero_month, literal "-", zero_day. A
// pending literal is flushed before each element so that chunk order follows the layout.
TimeLayout::TimeLayout(std::string_view layout) {
  std::string literal;
  std::size_t i = 0;
  while (i < layout.size()) {
    Match m{};
    if (match_at(layout, i, m)) {
      if (!literal.empty()) {
        chunks_.push_back({Element::literal, 0, '.', std::move(literal)});
        literal.clear();
      }
      // The layout character at the match is stored as the separator; only fraction chunks use it,
      // to print '.' or ','.
      chunks_.push_back({m.element, m.digits, layout[i], {}});
      i += m.length;
    } else {
      literal.push_back(layout[i]);
      ++i;
    }
  }
  if (!literal.empty()) chunks_.push_back({Element::literal, 0, '.', std::move(literal)});

  // Each layout constructed in the process gets a distinct serial starting at 1. The per-thread
  // render cache is keyed by this serial, not by address, so a new layout at a reused address does
  // not hit stale text.
  static std::atomic<std::uint64_t> serials{0};
  serial_ = ++serials;
  // Only the fractional seconds change within a second; with more than one
  // of them the whole layout is rendered each time.
  std::size_t fractions = 0;
  // fraction_ equal to chunks_.size() means there is no fraction; otherwise it holds the index of
  // the last fraction found.
  fraction_ = chunks_.size();
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].element == Element::frac_zeros || chunks_[i].element == Element::frac_nines) {
      ++fractions;
      fraction_ = i;
    }
  }
  fraction_only_ = fractions <= 1;
}

// Assumes the LocalTime fields are in range: month 1..12 and weekday 0..6 index the name tables
// directly.
void TimeLayout::append_chunk(const Chunk& c, const LocalTime& t, std::string& out) {
  switch (c.element) {
    case Element::literal:
      out += c.literal;
      break;
    case Element::long_month:
      out += kLongMonths[t.month - 1];
      break;
    case Element::month:
      out.append(kLongMonths[t.month - 1], 3);
      break;
    case Element::num_month:
      append_int(out, t.month, 0);
      break;
    case Element::zero_month:
      append_int(out, t.month, 2);
      break;
    case Element::long_weekday:
      out += kLongDays[t.weekday];
      break;
    case Element::weekday:
      out.append(kLongDays[t.weekday], 3);
      break;
    case Element::day:
      append_int(out, t.day, 0);
      break;
    case Element::under_day:
      append_int(out, t.day, 2, ' ');
      break;
    case Element::zero_day:
      append_int(out, t.day, 2);
      break;
    case Element::hour:
      append_int(out, t.hour, 2);
      break;
    case Element::hour12:
    case Element::zero_hour12: {
      int h = t.hour % 12;
      append_int(out, h == 0 ? 12 : h, c.element == Element::hour12 ? 0 : 2);
      break;
    }
    case Element::minute:
      append_int(out, t.minute, 0);
      break;
    case Element::zero_minute:
      append_int(out, t.minute, 2);
      break;
    case Element::second:
      append_int(out, t.second, 0);
      break;
    case Element::zero_second:
      append_int(out, t.second, 2);
      break;
    case Element::long_year:
      append_int(out, t.year, 4);
      break;
    case Element::year:
      // Keeps negative years in 00..99. For example, year -1 gives -1 % 100 = -1, then (-1 + 100)
      // % 100 = 99.
      append_int(out, ((t.year % 100) + 100) % 100, 2);
      break;
    case Element::pm_upper:
      out += t.hour >= 12 ? "PM" : "AM";
      break;
    case Element::pm_lower:
      out += t.hour >= 12 ? "pm" : "am";
      break;
    case Element::zone_name:
      // Without a zone name, prints "+hhmm" instead; for example, an offset of 19800 prints
      // "+0530".
      if (t.zone[0] != '\0') {
        out += t.zone;
      } else {
        append_offset(out, t.offset_seconds, false, true);
      }
      break;
    case Element::iso_tz:
    case Element::iso_colon_tz:
    case Element::iso_short_tz:
      // The ISO forms write "Z" for UTC, while the numeric forms below write "+00:00" and similar.
      if (t.offset_seconds == 0) {
        out.push_back('Z');
        break;
      }
      append_offset(out, t.offset_seconds, c.element == Element::iso_colon_tz,
                    c.element != Element::iso_short_tz);
      break;
    case Element::num_tz:
    case Element::num_colon_tz:
    case Element::num_short_tz:
      append_offset(out, t.offset_seconds, c.element == Element::num_colon_tz,
                    c.element != Element::num_short_tz);
      break;
    case Element::frac_zeros:
    case Element::frac_nines: {
      bool trim = c.element == Element::frac_nines;
      // Renders all 9 digits, cuts them to `digits`, and for nines trims trailing zeros. With 3
      // digits, 120000000 ns gives ".12". With 3 digits, 500 ns gives ".000", which trims to
      // nothing, so the separator is removed as well.
      if (trim && (c.digits == 0 || t.nanosecond == 0)) break;
      std::size_t start = out.size();
      out.push_back(c.separator);
      std::size_t digits_at = out.size();
      append_int(out, t.nanosecond, 9);
      out.resize(digits_at + c.digits);
      if (trim) {
        while (out.size() > digits_at && out.back() == '0') out.pop_back();
        if (out.size() == digits_at) out.resize(start);
      }
      break;
    }
  }
}

void TimeLayout::append(const LocalTime& t, std::string& out) const {
  for (const Chunk& c : chunks_) append_chunk(c, t, out);
}

void TimeLayout::append(std::chrono::system_clock::time_point t, std::string& out) const {
  const LocalTime lt = to_local_time(t);
  // With two or more fractions, the before/after split cannot hold, so every chunk is rendered
  // each time.
  if (!fraction_only_) {
    append(lt, out);
    return;
  }
  // Everything but the fraction stays the same for a whole second, so each
  // thread keeps it rendered for the second (and layout) it saw last.
  struct Rendered {
    std::uint64_t layout = 0;  // serial_ of the layout; 0: none yet
    LocalTime second;
    std::string before, after;  // around the fraction
  };
  thread_local Rendered cache;
  // Rebuilds when this thread last rendered another layout or another second.
  if (cache.layout != serial_ || !same_second(cache.second, lt)) {
    cache.layout = serial_;
    cache.second = lt;
    cache.before.clear();
    cache.after.clear();
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      if (i != fraction_) append_chunk(chunks_[i], lt, i < fraction_ ? cache.before : cache.after);
    }
  }
  out += cache.before;
  // Without a fraction, fraction_ equals chunks_.size(), so every chunk went into `before` and
  // only that is copied.
  if (fraction_ < chunks_.size()) append_chunk(chunks_[fraction_], lt, out);
  out += cache.after;
}

std::string TimeLayout::format(std::chrono::system_clock::time_point t) const {
  std::string out;
  append(t, out);
  return out;
}

const TimeLayout& TimeLayout::default_layout() {
  // Renders, for example, "2023-08-17T20:36:10.123+08:00", or "Z" in place of the offset at UTC.
  // The function-local static is built once, on first use.
  static const TimeLayout layout("2006-01-02T15:04:05.000Z07:00");
  return layout;
}

const TimeLayout& TimeLayout::rfc3339() {
  static const TimeLayout layout("2006-01-02T15:04:05Z07:00");
  return layout;
}

const TimeLayout& TimeLayout::date() {
  static const TimeLayout layout("2006-01-02");
  return layout;
}

}  // namespace hosting::logging

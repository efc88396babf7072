#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hosting/common/text_list.h"

namespace hosting::binding {

// The kinds a record field may have. `Int` and `Int64` are both 64-bit signed
// integers; they differ only in the type name that failure texts print.
enum class FieldKind : std::uint8_t {
  Text,        // std::string
  Int64,       // std::int64_t, printed "int64"
  Int,         // std::int64_t, printed "int"
  Uint32,      // std::uint32_t
  Float64,     // double
  Bool,        // bool
  Duration,    // std::chrono::nanoseconds, printed "Duration"
  TextList,    // TextList
  RecordList,  // std::vector<R>
  TextMap,     // std::map<std::string, std::string>
  Record,      // a nested record R
  Embedded,    // a record whose fields count as the enclosing record's own
};

// One tag of a field: the source it serves ("json", "header", "form", "path")
// and its text in the tag grammar ("appId,default=10000").
struct Tag {
  std::string_view source;
  std::string_view text;
};

struct RecordInfo;

// Type-erased access to the std::vector<R> behind a RecordList field.
struct RecordListOps {
  void (*resize)(void* list, std::size_t n);
  void* (*element)(void* list, std::size_t i);
};

struct FieldInfo {
  std::string_view name;  // the field's own name, as failure texts print it
  FieldKind kind;
  std::vector<Tag> tags;  // empty: the field has no tag at all
  void* (*member)(void* record);
  // For Record, Embedded and RecordList: the record's description. A function
  // rather than a pointer so that tables may refer to each other regardless
  // of static initialisation order.
  const RecordInfo& (*record)() = nullptr;
  const RecordListOps* list_ops = nullptr;
};

// The member behind FieldInfo::member as its own type; T must match the
// field's kind (see FieldKind).
template <class T>
T& member_as(void* member) {
  return *static_cast<T*>(member);
}

// The static description of a record type: its fields in declaration order.
// Tags are kept as text; the mapper parses them once per record type.
struct RecordInfo {
  std::string_view type_name;
  std::vector<FieldInfo> fields;
};

// A record type T is described by a function found through argument-dependent
// lookup: `const RecordInfo& describe(const T*)`, declared beside T.
template <class T>
concept Described = requires(const T* p) {
  { describe(p) } -> std::same_as<const RecordInfo&>;
};

template <Described T>
const RecordInfo& info_of() {
  return describe(static_cast<const T*>(nullptr));
}

namespace detail {

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using record = C;
  using type = T;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};

template <auto Member>
void* member_ptr(void* record) {
  using C = typename member_traits<decltype(Member)>::record;
  return &(static_cast<C*>(record)->*Member);
}

template <class T>
constexpr FieldKind scalar_kind() {
  if constexpr (std::is_same_v<T, std::string>)
    return FieldKind::Text;
  else if constexpr (std::is_same_v<T, bool>)
    return FieldKind::Bool;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return FieldKind::Int64;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return FieldKind::Uint32;
  else if constexpr (std::is_same_v<T, double>)
    return FieldKind::Float64;
  else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
    return FieldKind::Duration;
  else if constexpr (std::is_same_v<T, TextList>)
    return FieldKind::TextList;
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
    return FieldKind::TextMap;
  else
    static_assert(sizeof(T) == 0, "unsupported field type");
}

template <class R>
const RecordListOps* list_ops_of() {
  static const RecordListOps ops{
      [](void* list, std::size_t n) {
        auto& v = *static_cast<std::vector<R>*>(list);
        v.clear();
        v.resize(n);
      },
      [](void* list, std::size_t i) -> void* { return &(*static_cast<std::vector<R>*>(list))[i]; },
  };
  return &ops;
}

}  // namespace detail

// A scalar, list-of-text or map field; the kind follows the member's type.
// An std::int64_t member is "int64" unless `int_kind` asks for "int".
template <auto Member>
FieldInfo field(std::string_view name, std::initializer_list<Tag> tags = {},
                bool int_kind = false) {
  using T = typename detail::member_traits<decltype(Member)>::type;
  using R = typename detail::member_traits<decltype(Member)>::record;
  static_assert(!Described<T>, "use record_field for nested records");
  FieldKind kind = detail::scalar_kind<T>();
  if (int_kind && kind == FieldKind::Int64) kind = FieldKind::Int;
  (void)sizeof(R);
  return FieldInfo{name, kind, tags, &detail::member_ptr<Member>};
}

// A nested record (R member) or a list of records (std::vector<R> member).
template <auto Member>
FieldInfo record_field(std::string_view name, std::initializer_list<Tag> tags = {}) {
  using T = typename detail::member_traits<decltype(Member)>::type;
  if constexpr (detail::is_vector<T>::value) {
    using R = typename detail::is_vector<T>::element;
    return FieldInfo{name,        FieldKind::RecordList,   tags, &detail::member_ptr<Member>,
                     &info_of<R>, detail::list_ops_of<R>()};
  } else {
    return FieldInfo{name, FieldKind::Record, tags, &detail::member_ptr<Member>, &info_of<T>};
  }
}

// A base class B of the record D, embedded: its fields count as D's own.
template <class D, class B>
FieldInfo embedded_field(std::string_view name, std::initializer_list<Tag> tags = {}) {
  static_assert(std::is_base_of_v<B, D>);
  return FieldInfo{name, FieldKind::Embedded, tags,
                   [](void* record) -> void* { return static_cast<B*>(static_cast<D*>(record)); },
                   &info_of<B>};
}

}  // namespace hosting::binding

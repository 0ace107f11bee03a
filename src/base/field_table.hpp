// Stored records described once: a record's fields, in declared order, each
// with its key and its rule, in one `describe` function that reads the record
// and writes it.
//
//   template <class V, RecordOf<Point> R>
//   void describe(V& v, R& p) {
//       v("x", p.x, Always{});
//       v("label", p.label, OrNull{});
//   }
//   constexpr RecordInfo record_info(std::type_identity<Point>) { return {"Point"}; }
//
// Both are found by argument-dependent lookup, so they live in the record's
// own namespace (not an unnamed one). A value type of the caller's own (an
// enumeration written as a text) takes part with a `read_value` overload and
// a `field_text` function in its namespace.
//
// The rules:
//   Always          read: required; written always
//   OrNull          read: absent or null is none; written as null when none
//   IfSet           read: absent or null is none; left out when none
//   Or{v}           read: absent takes v, null is a wrong type; written always
//   NullOr{v}       read: absent or null takes v; written always
//   NoneWrittenAs{v} read: absent or null is none; written as v when none
//
// Reading takes a record as an object (keys in any order; unknown keys
// skipped, or refused where the record's info says so) or as an array of its
// values in declared order. Values must have exactly the declared type:
// integers carry no fraction or exponent and fit their field. The first
// failing field ends the reading.
//
// Writing goes to a sink: TreeSink fills a JSON tree (an ordered_json keeps
// the declared order, a json sorts the keys); a sink of the caller's own
// writes text, with the same members.
#pragma once

#include "base/json_read.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk::fields {

// ------------------------------------------------------------ rules

struct Always {};
struct OrNull {};
struct IfSet {};
template <class T>
struct Or {
    T fallback;
};
template <class T>
struct NullOr {
    T fallback;
};
template <class T>
struct NoneWrittenAs {
    T value;
};

template <class R, class Rec>
concept RecordOf = std::same_as<std::remove_const_t<R>, Rec>;

struct RecordInfo {
    std::string_view name;
    bool refuse_unknown_keys = false;
};

template <class T>
constexpr bool kIsRecord = requires { record_info(std::type_identity<T>{}); };

template <class T>
constexpr RecordInfo info_of() {
    return record_info(std::type_identity<T>{});
}

// ------------------------------------------------------------ reading values

inline Error missing(std::string_view field) { return {"missing field `" + std::string(field) + "`"}; }
inline Error bad_type(std::string_view field, std::string_view want) {
    return {"field `" + std::string(field) + "`: expected " + std::string(want)};
}

inline Expected<std::uint64_t> u64_of(const json& v, std::string_view field) {
    if (auto u = json_unsigned(v)) return *u;
    return bad_type(field, "an unsigned integer");
}

inline Expected<std::uint32_t> u32_of(const json& v, std::string_view field) {
    ZELK_TRY(u, u64_of(v, field));
    if (u > std::numeric_limits<std::uint32_t>::max()) return bad_type(field, "a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(u);
}

inline Expected<std::int64_t> i64_of(const json& v, std::string_view field) {
    if (auto i = json_signed(v)) return *i;
    if (v.is_number_integer()) return bad_type(field, "a 64-bit integer");
    return bad_type(field, "an integer");
}

template <class T, class F>
std::optional<Error> read_with(const json& v, std::string_view field, T& out, F read) {
    auto r = read(v, field);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

inline std::optional<Error> read_value(const json& v, std::string_view field, std::string& out) {
    if (!v.is_string()) return bad_type(field, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}
inline std::optional<Error> read_value(const json& v, std::string_view field, std::uint64_t& out) {
    return read_with(v, field, out, u64_of);
}
inline std::optional<Error> read_value(const json& v, std::string_view field, std::uint32_t& out) {
    return read_with(v, field, out, u32_of);
}
inline std::optional<Error> read_value(const json& v, std::string_view field, std::int64_t& out) {
    return read_with(v, field, out, i64_of);
}
inline std::optional<Error> read_value(const json& v, std::string_view field, bool& out) {
    if (!v.is_boolean()) return bad_type(field, "true or false");
    out = v.get<bool>();
    return std::nullopt;
}
// Any number, integer or not.
inline std::optional<Error> read_value(const json& v, std::string_view field, double& out) {
    if (!v.is_number()) return bad_type(field, "a number");
    out = v.get<double>();
    return std::nullopt;
}

// A map key that is an id: the decimal digits of a u64, no sign, no
// leading zero.
inline std::optional<std::uint64_t> id_key(std::string_view k) {
    if (k.empty() || k.size() > 20 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : k) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

template <class T>
Expected<T> read_record(const json& value);

template <class T>
    requires kIsRecord<T>
std::optional<Error> read_value(const json& v, std::string_view, T& out) {
    return read_with(v, "", out, [](const json& value, std::string_view) { return read_record<T>(value); });
}

// A list of ids or of records.
template <class T>
std::optional<Error> read_value(const json& v, std::string_view field, std::vector<T>& out) {
    if (!v.is_array()) return bad_type(field, std::is_same_v<T, std::uint64_t> ? "an array of ids" : "an array");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        if (auto err = read_value(e, field, out.emplace_back())) return err;
    }
    return std::nullopt;
}

// A map by text keys, or by ids.
template <class K, class T>
std::optional<Error> read_value(const json& v, std::string_view field, std::map<K, T>& out) {
    if (!v.is_object()) return bad_type(field, "an object");
    out.clear();
    for (const auto& [key, e] : v.items()) {
        T* slot = nullptr;
        if constexpr (std::is_same_v<K, std::string>) {
            slot = &out[key];
        } else {
            auto id = id_key(key);
            if (!id) return Error{std::string(field) + ": key `" + key + "` is not an item id"};
            slot = &out[*id];
        }
        if (auto err = read_value(e, field, *slot)) return err;
    }
    return std::nullopt;
}

// ------------------------------------------------------------ reading records

// Reads the fields of one record, given as an object or an array.
class Take {
public:
    explicit Take(const json& v) : v_(v) {}

    template <class T>
    void operator()(std::string_view key, T& out, Always) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr) error = missing(key);
        else error = read_value(*p, key, out);
    }
    template <class T>
    void operator()(std::string_view key, std::optional<T>& out, OrNull) {
        read_optional(key, out);
    }
    template <class T>
    void operator()(std::string_view key, std::optional<T>& out, IfSet) {
        read_optional(key, out);
    }
    template <class T, class U>
    void operator()(std::string_view key, std::optional<T>& out, NoneWrittenAs<U>) {
        read_optional(key, out);
    }
    template <class T>
    void operator()(std::string_view key, T& out, Or<T> rule) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr) out = std::move(rule.fallback);
        else error = read_value(*p, key, out);
    }
    template <class T>
    void operator()(std::string_view key, T& out, NullOr<T> rule) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr || p->is_null()) out = std::move(rule.fallback);
        else error = read_value(*p, key, out);
    }

    // The keys of an object that named a field.
    std::size_t found() const { return found_; }

    std::optional<Error> error;

private:
    template <class T>
    void read_optional(std::string_view key, std::optional<T>& out) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr || p->is_null()) {
            out.reset();
            return;
        }
        T value{};
        error = read_value(*p, key, value);
        if (!error) out = std::move(value);
    }

    const json* next(std::string_view key) {
        const std::size_t i = index_++;
        if (v_.is_array()) return i < v_.size() ? &v_[i] : nullptr;
        auto it = v_.find(key);
        if (it == v_.end()) return nullptr;
        ++found_;
        return &*it;
    }

    const json& v_;
    std::size_t index_ = 0;
    std::size_t found_ = 0;
};

// Counts a record's fields.
struct CountFields {
    std::size_t n = 0;
    template <class T, class Rule>
    void operator()(std::string_view, const T&, Rule) {
        ++n;
    }
};

template <class T>
Expected<T> read_record(const json& value) {
    constexpr RecordInfo info = info_of<T>();
    T out{};
    if (value.is_array()) {
        CountFields count;
        describe(count, std::as_const(out));
        if (value.size() > count.n) return Error{"too many values for " + std::string(info.name)};
    } else if (!value.is_object()) {
        return Error{"expected " + std::string(info.name) + " as an object or an array"};
    }
    Take take(value);
    describe(take, out);
    if (take.error) return std::move(*take.error);
    // The keys are unique (the reader refuses repeated ones), so a key
    // that named no field is left over.
    if (info.refuse_unknown_keys && value.is_object() && take.found() != value.size())
        return Error{"unknown key in " + std::string(info.name)};
    return out;
}

// ------------------------------------------------------------ writing

// A sink takes one scalar entry, a list of ids, or an object or array
// opened under a key (or as the next element of the open array) and closed
// again; keys_sorted() asks for an object's keys in byte order.
template <class J>
class TreeSink {
public:
    explicit TreeSink(J& top) : stack_{&top} {}
    static bool keys_sorted() { return false; }
    void scalar(std::string_view key, std::string_view v) { slot(key) = std::string(v); }
    void scalar(std::string_view key, std::uint64_t v) { slot(key) = v; }
    void scalar(std::string_view key, std::int64_t v) { slot(key) = v; }
    void scalar(std::string_view key, double v) { slot(key) = v; }
    void scalar(std::string_view key, bool v) { slot(key) = v; }
    void scalar(std::string_view key, std::nullptr_t) { slot(key) = nullptr; }
    void id_list(std::string_view key, std::span<const std::uint64_t> ids) {
        J& list = slot(key) = J::array();
        for (std::uint64_t id : ids) list.push_back(id);
    }
    void open_object(std::string_view key) { open(slot(key) = J::object()); }
    void open_array(std::string_view key) { open(slot(key) = J::array()); }
    void open_element() {
        stack_.back()->push_back(J::object());
        stack_.push_back(&stack_.back()->back());
    }
    void close() { stack_.pop_back(); }

private:
    J& slot(std::string_view key) { return (*stack_.back())[std::string(key)]; }
    void open(J& placed) { stack_.push_back(&placed); }
    std::vector<J*> stack_;  // the open containers, outermost first
};

template <class Out>
class Put;

// Collects a record's keys.
struct KeyNames {
    std::vector<std::string_view> keys;
    template <class T, class Rule>
    void operator()(std::string_view key, const T&, Rule) {
        keys.push_back(key);
    }
};

// The positions of a record's fields in byte order of their keys; empty
// when the declared order is that order already.
template <class R>
const std::vector<std::size_t>& key_order() {
    static const std::vector<std::size_t> order = [] {
        const R sample{};
        KeyNames names;
        describe(names, sample);
        std::vector<std::size_t> out(names.keys.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        std::stable_sort(out.begin(), out.end(),
                         [&](std::size_t a, std::size_t b) { return names.keys[a] < names.keys[b]; });
        if (std::is_sorted(out.begin(), out.end())) out.clear();
        return out;
    }();
    return order;
}

// Writes one field of a record, the n-th declared.
template <class Out>
class PutNth {
public:
    PutNth(Out& o, std::size_t n) : put_(o), n_(n) {}
    template <class T, class Rule>
    void operator()(std::string_view key, const T& v, Rule rule) {
        if (i_++ == n_) put_(key, v, rule);
    }

private:
    Put<Out> put_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Writes the fields of a record into the open object: in declared order,
// or in byte order of the keys where the sink wants that.
template <class Out, class R>
void put_fields(Out& o, const R& record) {
    if (o.keys_sorted()) {
        if (const auto& order = key_order<R>(); !order.empty()) {
            for (std::size_t n : order) {
                PutNth<Out> one(o, n);
                describe(one, record);
            }
            return;
        }
    }
    Put<Out> fields(o);
    describe(fields, record);
}

// A field's value, by its type.
template <class Out, class T>
void put(Out& o, std::string_view key, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        o.scalar(key, std::string_view(v));
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        o.scalar(key, std::uint64_t{v});
    } else if constexpr (requires { field_text(v); }) {
        o.scalar(key, std::string_view(field_text(v)));
    } else if constexpr (kIsRecord<T>) {
        o.open_object(key);
        put_fields(o, v);
        o.close();
    } else {
        o.scalar(key, v);
    }
}

template <class Out, class T>
void put(Out& o, std::string_view key, const std::vector<T>& records) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        o.id_list(key, records);
    } else {
        o.open_array(key);
        for (const T& r : records) {
            o.open_element();
            put_fields(o, r);
            o.close();
        }
        o.close();
    }
}

// A map of records as an object; ids are written in decimal.
template <class Out, class K, class T>
void put(Out& o, std::string_view key, const std::map<K, T>& records) {
    o.open_object(key);
    for (const auto& [k, r] : records) {
        if constexpr (std::is_same_v<K, std::string>) put(o, k, r);
        else put(o, std::to_string(k), r);
    }
    o.close();
}

// Writes the fields of a record by their rules.
template <class Out>
class Put {
public:
    explicit Put(Out& o) : o_(o) {}
    template <class T, class Rule>
    void operator()(std::string_view key, const T& v, Rule) {
        put(o_, key, v);
    }
    template <class T>
    void operator()(std::string_view key, const std::optional<T>& v, OrNull) {
        if (v) put(o_, key, *v);
        else o_.scalar(key, nullptr);
    }
    template <class T>
    void operator()(std::string_view key, const std::optional<T>& v, IfSet) {
        if (v) put(o_, key, *v);
    }
    template <class T, class U>
    void operator()(std::string_view key, const std::optional<T>& v, NoneWrittenAs<U> rule) {
        if (v) put(o_, key, *v);
        else put(o_, key, T(rule.value));
    }

private:
    Out& o_;
};

// A record as a tree: declared order (ordered_json) or sorted keys (json).
template <class J, class R>
J record_tree(const R& record) {
    J top = J::object();
    TreeSink<J> sink(top);
    put_fields(sink, record);
    return top;
}

}  // namespace zelk::fields

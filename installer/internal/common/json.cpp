/*
 * Turns JSON text into an ordered tree and decodes that tree into fields owned by the caller.
 * parse and parseFirst refuse a NUL byte, then build runs nlohmann's SAX parser with a
 * DocumentBuilder. The builder keeps a stack of pointers to the open containers and appends each
 * value to the top one, so repeated member names survive in document order. A too-deep document
 * gets kTooDeepCode so that tooDeep can spot it, and other parser messages lose their bracketed
 * prefix. Fields::decode walks an object's members in order, matches their names without regard to
 * ASCII case, and hands each value to a scalar decode overload or to a Custom callback.
 */
#include "internal/common/json.h"

#include <cstring>
#include <limits>
#include <sstream>

namespace builder::json {

namespace {

using Container = Value::object_t::Container;

// Marks the error of a document nested too deep; never an error number of the system.
constexpr int kTooDeepCode = -1;

// Builds the document tree from the parser's events. nlohmann's own builder folds a repeated member name
// into the first occurrence; this one appends every member, so the decoder sees them in document order.
class DocumentBuilder {
  public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // Only a view of the source name is kept, and only the depth error uses it, so the viewed text
    // must outlive the builder.
    explicit DocumentBuilder(std::string_view source) : source_(source) {}

    // Each scalar event goes straight to place; returning true lets the parser go on.
    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
    // The number's original text is dropped and only the parsed double is kept.
    bool number_float(number_float_t v, const string_t &) { return put(Value(v)); }
    bool string(string_t &v) { return put(Value(std::move(v))); }
    bool binary(binary_t &) { return false; }
    // Depth is checked before the push, so the stack never holds more than kMaxDepth containers:
    // with 1000 open, the 1001st opening bracket fails. The pointer that place returns becomes the
    // parent of every value until the matching end_object.
    bool start_object(std::size_t) {
        if (!deeper()) return false;
        stack_.push_back(place(Value(Value::value_t::object)));
        return true;
    }
    // The name waits here until the next value is placed, and place moves it into that member.
    bool key(string_t &name) {
        key_ = std::move(name);
        return true;
    }
    // Values after this go to the enclosing container, or to root once the stack is empty.
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!deeper()) return false;
        stack_.push_back(place(Value(Value::value_t::array)));
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Returning false stops the parse; build passes the recorded text through readerText.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) {
        error_ = ex.what();
        return false;
    }

    // Holds the top-level value; build moves it out only on success.
    Value root;
    const std::string &error() const { return error_; }
    bool tooDeep() const { return tooDeep_; }

  private:
    // Setting tooDeep_ lets build report this failure with kTooDeepCode instead of as a syntax
    // error. " in <source>" is appended only when a source was given.
    bool deeper() {
        if (stack_.size() < kMaxDepth) return true;
        tooDeep_ = true;
        error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        if (!source_.empty()) error_ += " in " + std::string(source_);
        return false;
    }

    bool put(Value v) {
        place(std::move(v));
        return true;
    }

    // Pointers on the stack stay valid: only the top container is ever appended to, and a sibling
    // is added to a parent only after the child has been popped, so no open container's vector
    // grows under a pointer into it.
    Value *place(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value &parent = *stack_.back();
        if (parent.is_array()) {
            auto &items = parent.get_ref<Value::array_t &>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appending through the underlying vector instead of the ordered map's own emplace keeps a
        // repeated name as a second member.
        auto &members = static_cast<Container &>(parent.get_ref<Value::object_t &>());
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }

    std::vector<Value *> stack_;
    std::string key_;
    std::string error_;
    std::string_view source_;
    bool tooDeep_ = false;
};

std::string readerText(std::string what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the player needs only the sentence.
    if (what.starts_with("[json.exception.")) {
        size_t end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    return "json: " + what;
}

// strict makes the parser require the end of input after the value; parseFirst passes false so the
// parser can stop after the first value. Anything thrown during the parse becomes an Error with
// the same message cleanup.
template <class Input>
Result<Value> build(Input &&input, std::string_view source, bool strict) {
    DocumentBuilder builder(source);
    bool ok = false;
    try {
        ok = Value::sax_parse(std::forward<Input>(input), &builder, nlohmann::detail::input_format_t::json,
                              strict);
    } catch (const std::exception &ex) {
        return Error{readerText(ex.what())};
    }
    // This is checked before ok because a failed depth check also leaves ok false. Checking it
    // first keeps the code, and the message gets "json: " directly, without readerText.
    if (builder.tooDeep()) return Error{"json: " + builder.error(), kTooDeepCode};
    // An empty error text means the parse stopped without parse_error, for example after binary
    // refused, so a generic message is used.
    if (!ok) return Error{readerText(builder.error().empty() ? "syntax error" : builder.error())};
    return std::move(builder.root);
}

// A number shows its own text. Decoding -1 into uint32 reads "json: cannot decode number -1 into a
// value of type uint32".
Error typeError(const Value &value, std::string_view goType) {
    std::string what = kindName(value);
    if (value.is_number()) what += " " + value.dump();
    return Error{"json: cannot decode " + what + " into a value of type " + std::string(goType)};
}

// A float is neither of the two integer kinds, so it reaches the last line and is refused, even
// 2.0. Integers never pass through a double.
template <class Int>
Status decodeInteger(const Value &value, Int &out, std::string_view typeName) {
    if (value.is_null()) return {};
    // nlohmann counts unsigned values as integers too, so this branch must come first. Example:
    // 3000000000 into int32 is above 2147483647 and fails.
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return typeError(value, typeName);
        out = static_cast<Int>(v);
        return {};
    }
    if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            // A negative value is refused before the range check, because casting it to uint64_t
            // would turn it into a huge positive number.
            if (v < 0) return typeError(value, typeName);
            if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                return typeError(value, typeName);
        } else {
            // For int64 the bounds equal the whole int64_t range, so this check never fails there.
            if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                return typeError(value, typeName);
        }
        out = static_cast<Int>(v);
        return {};
    }
    return typeError(value, typeName);
}

}  // namespace

// All three number kinds share "number"; any other kind, such as binary, falls to "value".
std::string kindName(const Value &value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "bool";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "array";
        case Value::value_t::object:
            return "object";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            return "number";
        default:
            return "value";
    }
}

// The scan covers the whole text before parsing, so a NUL anywhere is refused.
Result<Value> parse(std::string_view text, std::string_view source) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return Error{"json: invalid character NUL in input"};
    return build(text, source, true);
}

// end is set before any check, so on failure it equals text.size(). The text is copied into the
// stream.
Result<Value> parseFirst(std::string_view text, size_t &end, std::string_view source) {
    end = text.size();
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return Error{"json: invalid character NUL in input"};
    // Read from a stream, the parser stops right after the first value, and the stream tells where.
    std::istringstream stream{std::string(text)};
    Result<Value> value = build(stream, source, false);
    if (value) {
        const auto position = stream.tellg();
        // If tellg answers -1, end keeps text.size().
        if (position >= 0) end = static_cast<size_t>(position);
    }
    return value;
}

bool tooDeep(const Error &error) {
    return error.code == kTooDeepCode;
}

std::string compact(const Value &value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string indented(const Value &value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Status decode(const Value &value, std::string &out) {
    if (value.is_null()) return {};
    if (!value.is_string()) return typeError(value, "string");
    out = value.get_ref<const std::string &>();
    return {};
}

Status decode(const Value &value, bool &out) {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return typeError(value, "bool");
    out = value.get<bool>();
    return {};
}

Status decode(const Value &value, int64_t &out) {
    return decodeInteger(value, out, "int64");
}
Status decode(const Value &value, int32_t &out) {
    return decodeInteger(value, out, "int32");
}
Status decode(const Value &value, uint64_t &out) {
    return decodeInteger(value, out, "uint64");
}
Status decode(const Value &value, uint32_t &out) {
    return decodeInteger(value, out, "uint32");
}

// Only bytes 'A' to 'Z' are lowered (adding 32); bytes from 0x80 up must be equal. "Path" matches
// "pATH", but names of unequal length never match.
bool namesMatch(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Members are taken in document order and each match overwrites its target, so the last matching
// member wins. Among registered fields, the first whose name matches is used.
Status Fields::decode(const Value &value, Mode mode) const {
    if (value.is_null()) return {};
    if (!value.is_object()) return typeError(value, typeName_);
    for (const auto &[name, member] : value.items()) {
        const Field *field = nullptr;
        for (const Field &candidate : fields_) {
            if (namesMatch(candidate.name, name)) {
                field = &candidate;
                break;
            }
        }
        if (!field) {
            // In strict mode the first unknown member ends decoding; members already decoded keep
            // their values.
            if (mode == Mode::Strict) return Error{"json: unknown field \"" + name + "\""};
            continue;
        }
        // A structured binding cannot be captured by every compiler we build with; name the member.
        const Value &memberValue = member;
        // Pointer targets go to the scalar overload through *target; a Custom callback also
        // receives the mode.
        Status status = std::visit(
            [&](auto &&target) -> Status {
                using T = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<T, Custom>) {
                    return target(memberValue, mode);
                } else {
                    return json::decode(memberValue, *target);
                }
            },
            field->target);
        if (!status) {
            // The innermost field names the fault best; outer objects add nothing.
            if (status.error().message.find(" (field ") != std::string::npos) return status;
            // The new Error is built from text alone, so the inner error's code is not carried.
            return Error{status.error().message + " (field " + std::string(typeName_) + "." +
                         std::string(field->name) + ")"};
        }
    }
    return {};
}

}  // namespace builder::json

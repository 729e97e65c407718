// The Builder's one way of reading and writing JSON.
//
// Reading has two modes. Lenient (the manifest, the receipt, the game-folder preference): member names
// match fields without regard to ASCII letter case, the last matching member wins, unknown members are
// ignored, null leaves a scalar field unchanged. Strict (request bodies): the same, but an unknown member is
// refused. In both modes a value of the wrong kind or out of range for its field is an error, integers never
// pass through a double, and the text must hold exactly one value with only white space after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/common/result.h"

namespace builder::json {

using Value = nlohmann::ordered_json;

enum class Mode { Lenient, Strict };

// Arrays and objects may nest this deep and no deeper: far beyond any document the Builder reads, and
// shallow enough for every reader of the tree, however it walks it.
inline constexpr size_t kMaxDepth = 1000;

// Parses exactly one JSON value followed by nothing but white space. A NUL byte anywhere is refused before
// parsing. Members of an object keep their document order, repeated names included, so that a decoder can
// let the last one win. Nesting deeper than kMaxDepth is refused with an error that names `source` (the
// file or the request the text came from) and that `tooDeep` recognises.
Result<Value> parse(std::string_view text, std::string_view source = {});

// Parses the one value at the start of `text` and sets `end` to the offset right after it; what follows is
// the caller's to judge. Errors as `parse`.
Result<Value> parseFirst(std::string_view text, size_t &end, std::string_view source = {});

// True for the error of a document nested deeper than kMaxDepth: reading more of it cannot mend it.
bool tooDeep(const Error &error);

// Compact text: no blanks, members in their stored order. Never throws (invalid UTF-8 is replaced).
std::string compact(const Value &value);
// Indented text with `indent` blanks per level and one blank after each colon, no final line feed.
std::string indented(const Value &value, int indent);

// Scalar decoders. null leaves `out` unchanged; any other kind than the field's, a fraction for an integer
// or a number outside the field's range is an error.
Status decode(const Value &value, std::string &out);
Status decode(const Value &value, bool &out);
Status decode(const Value &value, int64_t &out);
Status decode(const Value &value, int32_t &out);
Status decode(const Value &value, uint64_t &out);
Status decode(const Value &value, uint32_t &out);

// ASCII case-insensitive equality of member names.
bool namesMatch(std::string_view a, std::string_view b);

// The fields of one object type. Usage:
//   json::Fields("File").add("path", file.path).add("size", file.size).decode(value, mode)
// Custom fields (arrays, maps, nested objects) take a decoder callback that receives the member's value
// (null included) and the mode.
class Fields {
  public:
    using Custom = std::function<Status(const Value &, Mode)>;

    explicit Fields(std::string_view typeName) : typeName_(typeName) {}

    Fields &add(std::string_view name, std::string &out) { return push(name, &out); }
    Fields &add(std::string_view name, bool &out) { return push(name, &out); }
    Fields &add(std::string_view name, int64_t &out) { return push(name, &out); }
    Fields &add(std::string_view name, int32_t &out) { return push(name, &out); }
    Fields &add(std::string_view name, uint64_t &out) { return push(name, &out); }
    Fields &add(std::string_view name, uint32_t &out) { return push(name, &out); }
    Fields &add(std::string_view name, Custom decode) { return push(name, std::move(decode)); }

    // Decodes an object into the fields: null is no change, any other kind than an object is an error.
    Status decode(const Value &value, Mode mode) const;

  private:
    using Target = std::variant<std::string *, bool *, int64_t *, int32_t *, uint64_t *, uint32_t *, Custom>;
    struct Field {
        std::string_view name;
        Target target;
    };

    Fields &push(std::string_view name, Target target) {
        fields_.push_back(Field{name, std::move(target)});
        return *this;
    }

    std::string_view typeName_;
    std::vector<Field> fields_;
};

// Decodes an array into a vector, each element through `element`; null empties the vector.
template <class T>
Status decodeArray(const Value &value, Mode mode, std::vector<T> &out,
                   const std::function<Status(const Value &, Mode, T &)> &element, std::string_view what) {
    if (value.is_null()) {
        out.clear();
        return {};
    }
    if (!value.is_array())
        return Error{"json: cannot decode " + std::string(value.type_name()) + " into " + std::string(what)};
    out.clear();
    out.reserve(value.size());
    for (const Value &item : value) {
        T decoded{};
        Status status = element(item, mode, decoded);
        if (!status) return status;
        out.push_back(std::move(decoded));
    }
    return {};
}

// Short name of a JSON kind for messages ("string", "number", "object", ...).
std::string kindName(const Value &value);

}  // namespace builder::json

// The one set of rules by which a request body's JSON becomes a request's
// fields: bounded memory for the parse, keys without regard to letter case,
// values of the wrong type or range refused.
#pragma once

#include "layer.h"

#include "base/result.h"

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstddef>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevo {

// One key of a request object and how its value is stored. `assign` returns
// false when the value has the wrong JSON type or does not fit the field.
struct JsonField {
    std::string_view key;
    std::function<bool(const boost::json::value&)> assign;
};

// The memory one request body's JSON may take, whatever its shape: about
// twice what a full basket needs, and far below what a 1 MiB body of tiny
// values would otherwise build. Pages of it that a body does not use are
// never touched.
inline constexpr std::size_t kJsonMemoryLimit = 2 * 1024 * 1024;

// Where a request's JSON value lives while its fields are bound; it must
// outlive the value.
class JsonArena {
public:
    JsonArena();
    boost::json::storage_ptr storage() const { return storage_; }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    boost::json::storage_ptr storage_;
};

// The failure of a request that breaks a rule of its route.
inline Failure badRequest(std::string text)
{
    return {ErrorKind::BadRequest, std::move(text)};
}

// The text of every route whose body does not decode.
constexpr const char* kBadJson = "Geçersiz JSON formatı";

// Reads `body` as one JSON value, allowing white space around it, into
// memory of `arena`. None for an empty body, malformed JSON, anything but
// white space after the value, or a value that would not fit the arena.
std::optional<boost::json::value> parseJsonValue(std::string_view body, const JsonArena& arena);

// Stores the members of `object` in `fields`: keys compare without regard to
// letter case, unknown keys are ignored, missing keys and null values leave
// the field as it is. A null `object` is an empty one; any other non-object
// value, or a member of the wrong type, is a failure.
bool bindFields(const boost::json::value& object, std::initializer_list<JsonField> fields);

JsonField textField(std::string_view key, std::string& target);
JsonField boolField(std::string_view key, bool& target);
// Any JSON number, integer or not.
JsonField numberField(std::string_view key, double& target);

// Whole numbers only: a fraction, an exponent form or a value outside the
// range of `Integer` is a failure.
bool wholeNumberInRange(const boost::json::value& value, std::int64_t minimum, std::int64_t maximum, std::int64_t& out);

template <class Integer> JsonField integerField(std::string_view key, Integer& target)
{
    static_assert(sizeof(Integer) < sizeof(std::int64_t), "the range check works in 64-bit signed numbers");
    return {key, [&target](const boost::json::value& value) {
                std::int64_t number = 0;
                if (!wholeNumberInRange(value, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max(),
                                        number))
                    return false;
                target = static_cast<Integer>(number);
                return true;
            }};
}

// A list whose elements are decoded by `decodeElement` into fresh `Element`s.
// Only the first `maxElements` + 1 are decoded: one more than allowed tells
// the caller the list is too long without building all of it.
template <class Element>
JsonField listField(std::string_view key, std::vector<Element>& target, std::size_t maxElements,
                    std::function<bool(const boost::json::value&, Element&)> decodeElement)
{
    return {key, [&target, maxElements, decodeElement](const boost::json::value& value) {
                if (!value.is_array())
                    return false;
                const auto& array = value.get_array();
                std::vector<Element> elements;
                elements.reserve(std::min(array.size(), maxElements + 1));
                for (const auto& item : array) {
                    if (elements.size() > maxElements)
                        break;
                    Element element{};
                    if (!decodeElement(item, element))
                        return false;
                    elements.push_back(std::move(element));
                }
                target = std::move(elements);
                return true;
            }};
}

}  // namespace kevo

#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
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

// Reads the first JSON value of `body`; whatever follows it is not looked at.
// False for an empty body or malformed JSON.
bool parseFirstJsonValue(std::string_view body, boost::json::value& out);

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
template <class Element>
JsonField listField(std::string_view key, std::vector<Element>& target,
                    std::function<bool(const boost::json::value&, Element&)> decodeElement)
{
    return {key, [&target, decodeElement](const boost::json::value& value) {
                if (!value.is_array())
                    return false;
                std::vector<Element> elements;
                for (const auto& item : value.get_array()) {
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

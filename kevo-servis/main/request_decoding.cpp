#include "request_decoding.h"

#include <boost/json/stream_parser.hpp>

#include <cctype>

namespace kevo {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

bool parseFirstJsonValue(std::string_view body, boost::json::value& out)
{
    boost::json::stream_parser parser;
    boost::system::error_code ec;
    // write_some stops at the end of the first complete value.
    parser.write_some(body.data(), body.size(), ec);
    if (ec)
        return false;
    if (!parser.done()) {
        // A bare number at the very end of the body is only complete at finish.
        parser.finish(ec);
        if (ec)
            return false;
    }
    out = parser.release();
    return true;
}

bool bindFields(const boost::json::value& object, std::initializer_list<JsonField> fields)
{
    if (object.is_null())
        return true;
    if (!object.is_object())
        return false;
    for (const auto& member : object.get_object()) {
        if (member.value().is_null())
            continue;
        for (const auto& field : fields) {
            if (equalIgnoringCase(member.key(), field.key)) {
                if (!field.assign(member.value()))
                    return false;
                break;
            }
        }
    }
    return true;
}

JsonField textField(std::string_view key, std::string& target)
{
    return {key, [&target](const boost::json::value& value) {
                if (!value.is_string())
                    return false;
                target = std::string(value.get_string());
                return true;
            }};
}

JsonField boolField(std::string_view key, bool& target)
{
    return {key, [&target](const boost::json::value& value) {
                if (!value.is_bool())
                    return false;
                target = value.get_bool();
                return true;
            }};
}

JsonField numberField(std::string_view key, double& target)
{
    return {key, [&target](const boost::json::value& value) {
                if (!value.is_number())
                    return false;
                target = value.to_number<double>();
                return true;
            }};
}

// The parser yields int64 for whole-number literals in the int64 range; a
// double is a fraction or exponent form, a uint64 is above every field's range.
bool wholeNumberInRange(const boost::json::value& value, std::int64_t minimum, std::int64_t maximum, std::int64_t& out)
{
    if (!value.is_int64())
        return false;
    out = value.get_int64();
    return out >= minimum && out <= maximum;
}

}  // namespace kevo

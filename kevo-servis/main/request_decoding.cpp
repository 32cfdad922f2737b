#include "request_decoding.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/null_resource.hpp>
#include <boost/json/stream_parser.hpp>

#include <new>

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

JsonArena::JsonArena()
    : buffer_(new unsigned char[kJsonMemoryLimit]),
      // Once the buffer is used up, allocating throws instead of growing.
      storage_(boost::json::make_shared_resource<boost::json::monotonic_resource>(buffer_.get(), kJsonMemoryLimit,
                                                                                  boost::json::get_null_resource()))
{}

std::optional<boost::json::value> parseJsonValue(std::string_view body, const JsonArena& arena)
{
    // The parser's own stack of unfinished values grows in the arena too, so
    // no shape of body takes memory beyond it.
    boost::system::error_code ec;
    try {
        boost::json::stream_parser parser(arena.storage());
        parser.reset(arena.storage());
        // write, unlike write_some, refuses anything but white space after
        // the value.
        parser.write(body.data(), body.size(), ec);
        if (!ec)
            parser.finish(ec);
        if (ec)
            return std::nullopt;
        return parser.release();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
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

/*
 * Turns the remembered device settings into JSON and back. Loading reads the whole file, decodes
 * the known keys and then fills in defaults; saving fills in the port, encodes and hands the text
 * to platform::replaceFileDurably. Failures come back as errors of kind Settings, while a missing
 * file is passed up as an empty optional without an error. The one shared state is the mutex that
 * makes saves take turns.
 */
#include "vimra/config/device_config.h"

#include "common/annotated_mutex.h"
#include "platform/files.h"

#include <boost/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kevo {
namespace {

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80'
                       && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                // Line and paragraph separators break JavaScript readers.
                out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                // The separator takes three bytes; the loop's own step covers the first, this
                // skips the other two.
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Only key is folded to lower case, so name must be given in lower case: "Serial_No" matches
// "serial_no". Letters outside A to Z are compared as they are.
bool sameKey(boost::json::string_view key, const char* name)
{
    const std::size_t length = std::strlen(name);
    if (key.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char a = key[i] >= 'A' && key[i] <= 'Z' ? key[i] - 'A' + 'a' : key[i];
        if (a != name[i]) {
            return false;
        }
    }
    return true;
}

Failure settingsFailure(std::string text)
{
    return {ErrorKind::Settings, std::move(text)};
}

// Reads the whole file; no value and no error when it does not exist.
Result<std::optional<std::string>> readWholeFile(const std::string& path)
{
    Result<std::optional<std::string>> result;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        // Only ENOENT counts as no file. An existing but empty file yields an empty text, which
        // decodeInto then rejects as invalid JSON.
        if (errno != ENOENT) {
            result.error = settingsFailure("open " + path + ": " + std::strerror(errno));
        }
        return result;
    }
    std::string bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // partly read file is not taken for a whole one.
    if (std::ferror(file.get())) {
        result.error = settingsFailure("read " + path + ": " + std::strerror(errno));
        return result;
    }
    result.value = std::move(bytes);
    return result;
}

// Fills cfg member by member and stops at the first bad one, so after an error cfg may be half
// filled and must be dropped, as LoadDeviceConfig does. If keys differ only in letter case, the
// later one wins.
Error decodeInto(const std::string& bytes, DeviceConfig& cfg)
{
    boost::json::error_code ec;
    const boost::json::value document = boost::json::parse(bytes, ec);
    if (ec) {
        return settingsFailure("device config: invalid JSON: " + ec.message());
    }
    if (!document.is_object()) {
        return settingsFailure("device config: not a JSON object");
    }
    for (const auto& member : document.as_object()) {
        const boost::json::value& value = member.value();
        // A null counts as a missing key: the field keeps its initial value and LoadDeviceConfig's
        // defaults apply.
        if (value.is_null()) {
            continue;
        }
        if (sameKey(member.key(), "serial_no") || sameKey(member.key(), "ip")) {
            if (!value.is_string()) {
                return settingsFailure("device config: \"" + std::string(member.key()) + "\" is not a text");
            }
            (sameKey(member.key(), "ip") ? cfg.IP : cfg.SerialNo) = value.as_string().c_str();
        } else if (sameKey(member.key(), "port")) {
            // Checked before the cast below so that no value is cut to 32 bits: 59000 passes,
            // while 3000000000, 59000.5 and "59000" are refused. This is not the port range; -1
            // passes here and is turned down by Driver::Connect.
            const bool fits = (value.is_int64() && value.as_int64() >= INT32_MIN && value.as_int64() <= INT32_MAX)
                              || (value.is_uint64() && value.as_uint64() <= INT32_MAX);
            if (!fits) {
                return settingsFailure("device config: \"port\" is not a whole number");
            }
            cfg.Port = static_cast<int32_t>(value.to_number<int64_t>());
        }
    }
    return std::nullopt;
}

}  // namespace

// Writes cfg.Port as it stands, even 0; SaveDeviceConfig puts the default in beforehand.
std::string encodeDeviceConfig(const DeviceConfig& cfg)
{
    std::string text = "{\n  \"serial_no\": " + jsonString(cfg.SerialNo) + ",\n  \"port\": " + std::to_string(cfg.Port);
    if (!cfg.IP.empty()) {
        text += ",\n  \"ip\": " + jsonString(cfg.IP);
    }
    return text + "\n}";
}

Result<std::optional<DeviceConfig>> LoadDeviceConfig(const std::string& path)
{
    Result<std::optional<DeviceConfig>> result;
    const auto file = readWholeFile(path);
    if (!file.ok()) {
        result.error = file.error;
        return result;
    }
    if (!file.value) {
        return result;
    }
    DeviceConfig cfg;
    if (Error error = decodeInto(*file.value, cfg)) {
        result.error = error;
        return result;
    }
    // Defaults come after decoding, so a missing key, a null and an explicit 0 or empty text all
    // end the same way.
    if (cfg.Port == 0) {
        cfg.Port = kDefaultDevicePort;
    }
    if (cfg.IP.empty()) {
        cfg.IP = "0.0.0.0";
    }
    result.value = cfg;
    return result;
}

Error SaveDeviceConfig(DeviceConfig& cfg, const std::string& path)
{
    // This changes the caller's object, and does so even when the write below fails. An empty IP
    // is not filled in: it stays out of the file and LoadDeviceConfig supplies the address.
    if (cfg.Port == 0) {
        cfg.Port = kDefaultDevicePort;
    }
    // Concurrent connect requests save one after the other.
    static locking::Mutex oneWriter;
    locking::MutexLock lock(oneWriter);
    if (auto error = platform::replaceFileDurably(path, encodeDeviceConfig(cfg))) {
        return settingsFailure(std::move(*error));
    }
    return std::nullopt;
}

}  // namespace kevo

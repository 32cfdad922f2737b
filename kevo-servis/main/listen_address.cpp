/*
 * Turns the configured listen text into a host and port and tells whether a host is loopback.
 * Neither step looks up a name or opens a socket.
 */
#include "listen_address.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdlib>

namespace kevo {

std::optional<ListenAddress> parseListenAddress(std::string_view text)
{
    // The last colon is the separator, so [::1]:3003 splits into [::1] and 3003.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return std::nullopt;  // an IPv6 host needs its brackets
    ListenAddress address{std::string(host), 0};
    // The 16-bit target makes 70000 an error, and the end pointer test below rejects trailing text
    // such as 80x.
    const auto parsed = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || parsed.ec != std::errc() || parsed.ptr != port.data() + port.size())
        return std::nullopt;
    return address;
}

bool isLoopbackHost(const std::string& host)
{
    boost::system::error_code ec;
    // Parses numeric addresses only, so a name such as localhost counts as not loopback.
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

std::string configuredListenAddress()
{
    const char* value = std::getenv(kListenAddressVariable);
    return value && *value ? value : kDefaultListenAddress;
}

}  // namespace kevo

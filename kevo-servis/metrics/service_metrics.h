// The service's metrics for the people who run many registers, in the
// Prometheus text format: payments, the device link, calls into the device
// library, journal writes, HTTP replies and the process's resources. One set
// for the process; recording is cheap and safe from any thread.
#pragma once

#include "metrics/layer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kevo::metrics {

// The content type of the text format.
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// A payment request ended: its payment type (1 cash, 0 and 2 card), the
// journal's state name of its outcome, and how long it ran.
void paymentEnded(std::int32_t paymentType, std::string_view outcome, double seconds);
// A call into the device library returned: its export's name, how long it
// took, whether it succeeded and whether it reported the link lost. A lost
// link marks the link down, a success of a call that reaches the ECR marks it
// up.
void libraryCallEnded(const char* exportName, double seconds, bool succeeded, bool linkLost);
// The device manager began to reconnect.
void reconnectStarted();
// A write to the journal's database ended.
void journalWriteEnded(double seconds, bool failed);
// A reply went out: the route's path ("other" for none) and the status.
void httpReplied(std::string_view route, unsigned status);

// The number of live event stream subscribers now.
void eventSubscribers(std::size_t count);

// Every metric in the text format, the process's resources read now.
std::string scrape();

}  // namespace kevo::metrics

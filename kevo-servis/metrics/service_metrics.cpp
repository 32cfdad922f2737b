/*
 * Counts and times payments, device calls, journal writes and HTTP replies, and renders them as
 * Prometheus text. The free functions at the end forward to one ServiceMetrics object, which
 * registers every metric when first used. Updates go straight into the library's counters, gauges
 * and histograms, and scrape reads them back through the shared registry. The code takes no lock
 * of its own and leaves concurrent updates to the Prometheus library.
 */
#include "metrics/service_metrics.h"

#include "platform/process_resources.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cstring>

namespace kevo::metrics {
namespace {

using prometheus::Histogram;

// Library calls answered without asking the ECR: they say nothing about the
// link and take no round trip.
bool localCall(const char* exportName)
{
    // Compared by text, so an export must be spelled here exactly as callers report it. A name
    // that is missing counts as a round trip: its time is recorded and its success marks the link
    // as up.
    static const char* const kLocal[] = {
        "vimraext_error_detail",           "vimraext_ecr_serialno",
        "vimraext_set_ecr_state_callback", "vimraext_printer_set_encoding",
        "vimraext_printer_add_text",       "vimraext_printer_add_justified_text",
        "vimraext_printer_add_line_feed",  "vimraext_close",
    };
    for (const char* name : kLocal)
        if (std::strcmp(name, exportName) == 0)
            return true;
    return false;
}

const char* paymentTypeName(std::int32_t paymentType)
{
    switch (paymentType) {
    case 1: return "cash";
    // Types 0 and 2 share one label. Unknown numbers all become "other", so odd input cannot add
    // new time series.
    case 0:
    case 2: return "card";
    default: return "other";
    }
}

class ServiceMetrics {
public:
    // Members are initialised in the order of their declaration, so registry_ must stay declared
    // ahead of the metrics that register in it. An Add({}) creates the single unlabelled series at
    // once, which shows as zero before the first event; the labelled families gain a series when a
    // label set is first used.
    ServiceMetrics()
        : registry_(std::make_shared<prometheus::Registry>()),
          payments_(prometheus::BuildCounter()
                        .Name("kevo_payments_total")
                        .Help("Payment requests that ended, by payment type and outcome.")
                        .Register(*registry_)),
          paymentSeconds_(prometheus::BuildHistogram()
                              .Name("kevo_payment_duration_seconds")
                              .Help("How long payment requests ran, by payment type.")
                              .Register(*registry_)),
          linkUp_(prometheus::BuildGauge()
                      .Name("kevo_device_link_up")
                      .Help("1 while the last call that reached the ECR succeeded, 0 once the link is lost or closed.")
                      .Register(*registry_)
                      .Add({})),
          reconnects_(prometheus::BuildCounter()
                          .Name("kevo_device_reconnects_total")
                          .Help("Reconnections to the ECR the service began after a lost link.")
                          .Register(*registry_)
                          .Add({})),
          callSeconds_(prometheus::BuildHistogram()
                           .Name("kevo_ecr_call_duration_seconds")
                           .Help("Round trips of the device library's calls to the ECR, by export.")
                           .Register(*registry_)),
          journalSeconds_(
              prometheus::BuildHistogram()
                  .Name("kevo_journal_write_duration_seconds")
                  .Help("Writes to the payment journal, each on the disk when done.")
                  .Register(*registry_)
                  .Add({}, Histogram::BucketBoundaries{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1})),
          journalFailures_(prometheus::BuildCounter()
                               .Name("kevo_journal_write_failures_total")
                               .Help("Writes to the payment journal that failed.")
                               .Register(*registry_)
                               .Add({})),
          httpReplies_(prometheus::BuildCounter()
                           .Name("kevo_http_requests_total")
                           .Help("HTTP replies sent, by route and status.")
                           .Register(*registry_)),
          subscribers_(prometheus::BuildGauge()
                           .Name("kevo_event_subscribers")
                           .Help("Clients connected to the live event stream.")
                           .Register(*registry_)
                           .Add({})),
          residentBytes_(prometheus::BuildGauge()
                             .Name("process_resident_memory_bytes")
                             .Help("Resident memory of the service.")
                             .Register(*registry_)
                             .Add({})),
          openFiles_(prometheus::BuildGauge()
                         .Name("process_open_fds")
                         .Help("Open file descriptors of the service, sockets included.")
                         .Register(*registry_)
                         .Add({}))
    {}

    void paymentEnded(std::int32_t paymentType, std::string_view outcome, double seconds)
    {
        const char* type = paymentTypeName(paymentType);
        // Add returns the existing series when these labels were used before, so repeated calls
        // keep counting in the same one.
        payments_.Add({{"type", type}, {"outcome", std::string(outcome)}}).Increment();
        // The boundaries are in seconds and reach five minutes. Buckets are cumulative: a payment
        // of 42 s counts in 60 and every larger one, and one of 400 s only in the implicit last
        // bucket. The boundaries take effect when a type's series is first created.
        paymentSeconds_.Add({{"type", type}}, Histogram::BucketBoundaries{1, 2, 5, 10, 20, 30, 60, 120, 180, 300})
            .Observe(seconds);
    }

    void libraryCallEnded(const char* exportName, double seconds, bool succeeded, bool linkLost)
    {
        // Must precede the localCall test: closing is on the local list, and returning first would
        // leave the gauge at 1 after a close.
        if (std::strcmp(exportName, "vimraext_close") == 0 || linkLost) {
            linkUp_.Set(0);
        }
        // A local call can succeed with no link at all, so it must neither raise the gauge nor add
        // its short time to the round trips.
        if (localCall(exportName))
            return;
        // A failure without a lost link leaves the gauge as it was, since an ECR that answers with
        // an error is still connected. Its duration is recorded below all the same.
        if (succeeded)
            linkUp_.Set(1);
        // One series per export, from 5 ms to 30 s: a call of 0.03 s first counts in the 0.05
        // bucket.
        callSeconds_
            .Add({{"export", exportName}},
                 Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30})
            .Observe(seconds);
    }

    void reconnectStarted() { reconnects_.Increment(); }

    void journalWriteEnded(double seconds, bool failed)
    {
        // Failed writes are timed too, so the histogram's count is the number of all writes and
        // the failure counter can be divided by it.
        journalSeconds_.Observe(seconds);
        if (failed)
            journalFailures_.Increment();
    }

    void httpReplied(std::string_view route, unsigned status)
    {
        // Each new pair of route and status, such as a known route with "404", creates a series
        // that nothing here removes. The route should therefore come from a small fixed set, not
        // from raw request paths.
        httpReplies_.Add({{"route", std::string(route)}, {"status", std::to_string(status)}}).Increment();
    }

    // Takes the current total, not a change, so a missed update is put right by the next one.
    void eventSubscribers(std::size_t count) { subscribers_.Set(static_cast<double>(count)); }

    std::string scrape()
    {
        // Sampled at scrape time, before Collect, so the text carries current values. When the
        // platform gives none, both gauges keep their last values, zero at first.
        if (const auto resources = platform::processResources()) {
            residentBytes_.Set(static_cast<double>(resources->residentBytes));
            openFiles_.Set(static_cast<double>(resources->openFiles));
        }
        return prometheus::TextSerializer().Serialize(registry_->Collect());
    }

private:
    // Owns all the metrics; the references below point into it and are valid only as long as it
    // lives.
    const std::shared_ptr<prometheus::Registry> registry_;
    // A Family takes its labels at each update, while the plain counter, gauge and histogram
    // references are fixed, unlabelled series.
    prometheus::Family<prometheus::Counter>& payments_;
    prometheus::Family<Histogram>& paymentSeconds_;
    prometheus::Gauge& linkUp_;
    prometheus::Counter& reconnects_;
    prometheus::Family<Histogram>& callSeconds_;
    Histogram& journalSeconds_;
    prometheus::Counter& journalFailures_;
    prometheus::Family<prometheus::Counter>& httpReplies_;
    prometheus::Gauge& subscribers_;
    prometheus::Gauge& residentBytes_;
    prometheus::Gauge& openFiles_;
};

// Never destroyed: the library's worker thread and the journal may record
// until the very end of the process.
ServiceMetrics& serviceMetrics()
{
    // A local static is initialised once even if several threads arrive together, so no metric
    // name is registered twice. Later calls only follow the pointer.
    static ServiceMetrics* const metrics = new ServiceMetrics;
    return *metrics;
}

}  // namespace

// Whichever of these functions runs first builds the shared object, so no setup call is needed.
void paymentEnded(std::int32_t paymentType, std::string_view outcome, double seconds)
{
    serviceMetrics().paymentEnded(paymentType, outcome, seconds);
}

void libraryCallEnded(const char* exportName, double seconds, bool succeeded, bool linkLost)
{
    serviceMetrics().libraryCallEnded(exportName, seconds, succeeded, linkLost);
}

void reconnectStarted()
{
    serviceMetrics().reconnectStarted();
}

void journalWriteEnded(double seconds, bool failed)
{
    serviceMetrics().journalWriteEnded(seconds, failed);
}

void httpReplied(std::string_view route, unsigned status)
{
    serviceMetrics().httpReplied(route, status);
}

void eventSubscribers(std::size_t count)
{
    serviceMetrics().eventSubscribers(count);
}

// Can be the very first call: the unlabelled metrics then appear already, while the labelled ones
// wait for their first event.
std::string scrape()
{
    return serviceMetrics().scrape();
}

}  // namespace kevo::metrics

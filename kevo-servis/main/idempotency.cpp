/*
 * Supplies what a payment needs before it is claimed in the journal: a check of the client's key,
 * a hash that tells a retry from a different request, and a fresh sale id. Only the id generator
 * keeps state between calls.
 */
#include "idempotency.h"

#include "common/annotated_mutex.h"
#include "json_reply.h"
#include "request_decoding.h"

#include <boost/uuid/detail/sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdio>

namespace kevo {

bool validIdempotencyKey(std::string_view key)
{
    if (key.empty() || key.size() > 64)
        return false;
    // Bytes of 0x80 and up fail with either signedness of char: negative ones are below the space,
    // positive ones above the tilde.
    for (const char c : key)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

Failure invalidIdempotencyKey()
{
    return badRequest("Idempotency-Key geçersiz: 1-64 karakter, boşluksuz yazdırılabilir ASCII olmalı");
}

std::string requestFingerprint(std::string_view endpoint, const boost::json::value& decodedRequest)
{
    std::string canonical(endpoint);
    canonical += '\n';
    appendJson(canonical, decodedRequest);
    boost::uuids::detail::sha1 sha1;
    sha1.process_bytes(canonical.data(), canonical.size());
    boost::uuids::detail::sha1::digest_type digest;
    sha1.get_digest(digest);
    std::string hex;
    for (const auto word : digest) {
        char part[9];
        // Zero padding keeps a fixed width, so 0x1f becomes 0000001f; the ninth char is the
        // terminator.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(word));
        hex += part;
    }
    return hex;
}

std::string newSaleId()
{
    // The generator keeps state; handlers run on threads of their own.
    struct Generator {
        locking::Mutex mu;
        boost::uuids::random_generator generate GUARDED_BY(mu);
    };
    static Generator ids;
    locking::MutexLock lock(ids.mu);
    return boost::uuids::to_string(ids.generate());
}

}  // namespace kevo

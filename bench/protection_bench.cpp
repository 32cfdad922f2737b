// Protecting a typical 100-byte request and unprotecting its answer, beside
// the same AES-256-CBC and HMAC-SHA256 work done with bare OpenSSL calls on
// the same bytes, so the cost of the envelope shows as a ratio.
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/message_protection.h"
#include "base/frame.h"
#include "ratio_report.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

using namespace vimraext;

namespace {

PairingRecord benchRecord()
{
    PairingRecord record;
    record.serialNumber = "KQ0000000001";
    record.macKey = QByteArray(32, '\x11');
    record.cipherKey = QByteArray(32, '\x22');
    record.libraryNonce = QByteArray(16, '\x33');
    record.ecrNonce = QByteArray(16, '\x44');
    return record;
}

const QByteArray kRequest(100, 'r');

// The bare work with the same care the library takes: cipher and digest
// fetched once, one cipher context and one MAC context made once and set up
// anew (key, IV) for each message, as a caller of OpenSSL without any
// framing would do it.
struct BareOpenSsl {
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* cipherContext = EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* macContext = newHmacSha256Context();

    BareOpenSsl()
    {
        EVP_CipherInit_ex2(cipherContext, aes, nullptr, nullptr, 1, nullptr);
        EVP_CIPHER_CTX_set_padding(cipherContext, 0);
    }
    ~BareOpenSsl()
    {
        EVP_MAC_CTX_free(macContext);
        EVP_CIPHER_CTX_free(cipherContext);
        EVP_CIPHER_free(aes);
    }
    BareOpenSsl(const BareOpenSsl&) = delete;
    BareOpenSsl& operator=(const BareOpenSsl&) = delete;

    static EVP_MAC_CTX* newHmacSha256Context()
    {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        EVP_MAC_CTX_set_params(context, params);
        return context;
    }

    void cipher(int encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, int size,
                unsigned char* out) const
    {
        int written = 0;
        EVP_CipherInit_ex2(cipherContext, nullptr, key, iv, encrypt, nullptr);
        EVP_CipherUpdate(cipherContext, out, &written, in, size);
        EVP_CipherFinal_ex(cipherContext, out + written, &written);
    }

    void hmac(const unsigned char* key, const unsigned char* in, size_t size, unsigned char* out) const
    {
        size_t macSize = 0;
        EVP_MAC_init(macContext, key, 32, nullptr);
        EVP_MAC_update(macContext, in, size);
        EVP_MAC_final(macContext, out, &macSize, 32);
    }
};

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

void ProtectRequest(benchmark::State& state)
{
    const PairingRecord record = benchRecord();
    const MessageProtection protection(record);
    for (auto _ : state) {
        benchmark::DoNotOptimize(protection.protect(kRequest));
    }
}
BENCHMARK(ProtectRequest);

void BareEncryptThenMac(benchmark::State& state)
{
    const PairingRecord record = benchRecord();
    const BareOpenSsl bare;
    const QByteArray padded = padFront(kRequest);
    const QByteArray iv = messageIv(record);
    unsigned char ciphertext[128];
    unsigned char mac[32];
    for (auto _ : state) {
        bare.cipher(1, bytes(record.cipherKey), bytes(iv), bytes(padded), padded.size(), ciphertext);
        bare.hmac(bytes(record.macKey), ciphertext, sizeof ciphertext, mac);
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BareEncryptThenMac);

void UnprotectAnswer(benchmark::State& state)
{
    const PairingRecord record = benchRecord();
    const MessageProtection protection(record);
    const QByteArray frame = protection.protect(kRequest);
    QByteArray plaintext;
    for (auto _ : state) {
        benchmark::DoNotOptimize(protection.unprotect(frame, &plaintext));
    }
}
BENCHMARK(UnprotectAnswer);

void BareMacThenDecrypt(benchmark::State& state)
{
    const PairingRecord record = benchRecord();
    const BareOpenSsl bare;
    const QByteArray padded = padFront(kRequest);
    const QByteArray iv = messageIv(record);
    unsigned char ciphertext[128];
    unsigned char mac[32];
    unsigned char plaintext[128];
    bare.cipher(1, bytes(record.cipherKey), bytes(iv), bytes(padded), padded.size(), ciphertext);
    for (auto _ : state) {
        bare.hmac(bytes(record.macKey), ciphertext, sizeof ciphertext, mac);
        bare.cipher(0, bytes(record.cipherKey), bytes(iv), ciphertext, sizeof ciphertext, plaintext);
        benchmark::DoNotOptimize(plaintext);
    }
}
BENCHMARK(BareMacThenDecrypt);

// The library's traced steps with the active device, trace file included:
// what an export pays in total (ten trace lines, gathered and written with
// one write as at an export's return).
void PrepareAndParseTraced(benchmark::State& state)
{
    vimraext::DeviceRegistry& devices = vimraext::state().devices;
    devices.store("KQ0000000001", benchRecord());
    devices.setActiveSerial("KQ0000000001");
    QByteArray plaintext;
    for (auto _ : state) {
        const LineGathering lines;
        benchmark::DoNotOptimize(parseTlvElements(prepareTlvElements(kRequest), &plaintext));
    }
    devices.remove("KQ0000000001");
    devices.setActiveSerial(QByteArray());
}
BENCHMARK(PrepareAndParseTraced);

}  // namespace

int main(int argc, char** argv)
{
    // The traced benchmark writes the library's trace file: keep it out of the tree.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        return 1;
    }
    return vimrabench::runWithComparisons(
        argc, argv,
        {{"ProtectRequest", "BareEncryptThenMac", false}, {"UnprotectAnswer", "BareMacThenDecrypt", false}});
}

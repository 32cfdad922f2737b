/*
 * Provides AES-CBC, HMAC-SHA256, front padding and constant-time comparison for message
 * protection. The QByteArray functions check sizes and allocate, then hand over to aesCbcBytes and
 * hmacSha256Bytes, which work on raw buffers. Those two borrow an OpenSSL context from a
 * process-wide pool, and the lease returns it when they leave. Each message sets its key again,
 * and the cipher its IV too, so a reused context carries nothing over from the message before. The
 * pools' idle lists are the only shared state that changes after set-up, and a mutex guards them.
 */
#include "ExtDevice/gmp3_util/crypto_primitives.h"

#include "common/annotated_mutex.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vimraext {

namespace {

// Algorithms are fetched once and shared by every thread for the life of the
// process; fetching them again for each message costs more than the cipher.
const EVP_CIPHER* fetchedCipher(const char* name)
{
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

// The key length in bytes selects the cipher: 16 is AES-128, 24 is AES-192 and 32 is AES-256.
// Another length gives null, which aesCbcBytes turns into false. The language makes the first
// initialisation of these statics thread-safe.
const EVP_CIPHER* aesCbcCipher(int keySize)
{
    static const EVP_CIPHER* const aes128 = fetchedCipher("AES-128-CBC");
    static const EVP_CIPHER* const aes192 = fetchedCipher("AES-192-CBC");
    static const EVP_CIPHER* const aes256 = fetchedCipher("AES-256-CBC");
    switch (keySize) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
    }
}

// An HMAC context with its digest set and no key: each message copies it and
// only sets the key.
EVP_MAC_CTX* newHmacSha256Prototype()
{
    EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (algorithm == nullptr) {
        return nullptr;
    }
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
    // The new context holds its own reference to the algorithm, so this one can be dropped at
    // once, even if making the context failed.
    EVP_MAC_free(algorithm);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (context != nullptr && EVP_MAC_CTX_set_params(context, params) != 1) {
        EVP_MAC_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Built on the first call and shared read-only afterwards. If building it fails, the null stays
// for the life of the process and every HMAC reports failure.
const EVP_MAC_CTX* hmacSha256Prototype()
{
    static const EVP_MAC_CTX* const prototype = newHmacSha256Prototype();
    return prototype;
}

// Cipher and MAC contexts are made once and reused: making them anew costs
// more than the work on a short message. A message takes one for itself and
// gives it back. The pools live as long as the process, so contexts of
// threads that have ended are used again rather than lost.
template <typename Context> class ContextPool {
public:
    using Make = Context* (*)();
    explicit ContextPool(Make make) : make_(make) {}

    // Holds one context for the length of a scope and returns it in the destructor, so early
    // returns cannot lose it. Copying is deleted because two leases on one context would put it
    // into the idle list twice.
    class Lease {
    public:
        Lease(ContextPool& pool, Context* context) : pool_(pool), context_(context) {}
        ~Lease()
        {
            // A failed make_ leaves a null context, which must not enter the idle list, or a later
            // take would hand it out in place of a working one.
            if (context_ != nullptr) {
                pool_.giveBack(context_);
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Context* get() const { return context_; }

    private:
        ContextPool& pool_;
        Context* context_;
    };

    // Prefers the context returned last and makes a new one only when none is idle. The caller has
    // to check get() for null, since making one can fail.
    Lease take()
    {
        {
            const locking::MutexLock lock(mutex_);
            if (!idle_.empty()) {
                Context* context = idle_.back();
                idle_.pop_back();
                return Lease(*this, context);
            }
        }
        // The lock is already released here, so a slow allocation does not hold up other threads.
        return Lease(*this, make_());
    }

private:
    void giveBack(Context* context)
    {
        const locking::MutexLock lock(mutex_);
        idle_.push_back(context);
    }

    Make make_;
    locking::Mutex mutex_;
    // Contexts out on lease are not listed here. The list never shrinks by itself, so in total the
    // pool holds as many contexts as were once in use at the same time.
    std::vector<Context*> idle_ GUARDED_BY(mutex_);
};

ContextPool<EVP_CIPHER_CTX>& cipherContexts()
{
    // Allocated and never deleted, so no destructor runs at exit while a thread may still hold a
    // lease.
    static auto* const pool = new ContextPool<EVP_CIPHER_CTX>(EVP_CIPHER_CTX_new);
    return *pool;
}

ContextPool<EVP_MAC_CTX>& hmacContexts()
{
    // Duplicating the prototype carries over the digest setting, so a new context needs only a
    // key.
    static auto* const pool = new ContextPool<EVP_MAC_CTX>([]() -> EVP_MAC_CTX* {
        const EVP_MAC_CTX* prototype = hmacSha256Prototype();
        return prototype != nullptr ? EVP_MAC_CTX_dup(prototype) : nullptr;
    });
    return *pool;
}

// Sets cipher, key, IV and direction. Passing the cipher again would reset
// the context and allocate a new one, so it is given only when it changes.
bool initCipher(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                int encrypt)
{
    if (EVP_CIPHER_CTX_get0_cipher(context) == cipher) {
        return EVP_CipherInit_ex2(context, nullptr, key, iv, encrypt, nullptr) == 1;
    }
    // Padding is switched off because callers pass whole blocks and expect equal input and output
    // sizes. The setting stays with the context, so the shorter path above need not repeat it.
    return EVP_CipherInit_ex2(context, cipher, key, iv, encrypt, nullptr) == 1
           && EVP_CIPHER_CTX_set_padding(context, 0) == 1;
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

}  // namespace

int paddedSize(int size)
{
    // For 40 bytes this is 40 + 32 - 8 = 64. A size that is already a multiple of 32 gains a full
    // 32 bytes, so a non-empty text always carries a pad.
    return size == 0 ? 0 : size + kPaddingBlockSize - size % kPaddingBlockSize;
}

// The pad length is at most 32, so it fits in one byte and reads back as a positive signed number.
// out must not overlap plaintext, since the pad is written before the text is copied.
void padFrontInto(const char* plaintext, int size, char* out)
{
    const int padLength = paddedSize(size) - size;
    std::memset(out, padLength, static_cast<size_t>(padLength));
    std::memcpy(out + padLength, plaintext, static_cast<size_t>(size));
}

QByteArray padFront(const QByteArray& plaintext)
{
    QByteArray padded(paddedSize(plaintext.size()), Qt::Uninitialized);
    padFrontInto(plaintext.constData(), plaintext.size(), padded.data());
    return padded;
}

// The pad count n of a decrypted text: the first byte read as signed.
// -1 when n is larger than the text, which makes the text unacceptable.
int padCount(const QByteArray& padded)
{
    // The caller must pass a non-empty text. A first byte of 0x80 or above is negative and counts
    // as 0, so nothing is dropped. In a 32-byte text 32 is accepted and leaves nothing, while 33
    // gives -1.
    const int padLength = static_cast<signed char>(padded.at(0));
    return padLength > padded.size() ? -1 : qMax(padLength, 0);
}

QByteArray unpadFront(const QByteArray& padded)
{
    if (padded.isEmpty()) {
        return QByteArray();
    }
    const int padLength = padCount(padded);
    return padLength < 0 ? QByteArray() : padded.mid(padLength);
}

// False for an unknown key length, a size that is not whole blocks, or an OpenSSL failure. iv is
// written only on success, but out may already hold partial output when the call fails.
bool aesCbcBytes(CipherDirection direction, const QByteArray& key, const unsigned char* in, int size,
                 unsigned char* out, unsigned char* iv)
{
    const EVP_CIPHER* cipher = aesCbcCipher(key.size());
    const auto lease = cipherContexts().take();
    EVP_CIPHER_CTX* context = lease.get();
    if (cipher == nullptr || context == nullptr || size % kAesBlockSize != 0) {
        return false;
    }
    // Returning early leaves iv as it was and keeps the block arithmetic below from pointing
    // before the buffers.
    if (size == 0) {
        return true;
    }
    const int encrypt = direction == CipherDirection::Encrypt ? 1 : 0;
    // Decrypting in place overwrites the last ciphertext block, the next IV.
    unsigned char lastBlock[kAesBlockSize];
    // In CBC the next IV is the last ciphertext block: the end of out when encrypting, the end of
    // in when decrypting. For 48 bytes that is offset 32.
    const unsigned char* chain = encrypt ? out + size - kAesBlockSize : lastBlock;
    if (!encrypt) {
        std::memcpy(lastBlock, in + size - kAesBlockSize, kAesBlockSize);
    }
    int written = 0;
    int finalWritten = 0;
    if (!initCipher(context, cipher, bytes(key), iv, encrypt) || EVP_CipherUpdate(context, out, &written, in, size) != 1
        || EVP_CipherFinal_ex(context, out + written, &finalWritten) != 1 || written + finalWritten != size) {
        return false;
    }
    // Done only after success, so a failed call does not advance the caller's chain.
    std::memcpy(iv, chain, kAesBlockSize);
    return true;
}

QByteArray aesCbc(CipherDirection direction, const QByteArray& key, const QByteArray& data, QByteArray& iv)
{
    if (iv.size() != kAesBlockSize || data.isEmpty()) {
        return QByteArray();
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    // The chain runs on a local copy, and the caller's iv is replaced only once the cipher has
    // succeeded.
    unsigned char chain[kAesBlockSize];
    std::memcpy(chain, iv.constData(), kAesBlockSize);
    if (!aesCbcBytes(direction, key, bytes(data), data.size(), bytes(out), chain)) {
        return QByteArray();
    }
    iv = QByteArray(reinterpret_cast<const char*>(chain), kAesBlockSize);
    return out;
}

// iv must point to 16 bytes; it is copied and stays unchanged. An empty result can also come from
// a text that was all pad, so it does not by itself prove a failure.
QByteArray decryptAndUnpad(const QByteArray& key, const unsigned char* ciphertext, int size, const unsigned char* iv)
{
    if (size == 0 || size % kPaddingBlockSize != 0) {
        return QByteArray();
    }
    QByteArray text(size, Qt::Uninitialized);
    unsigned char chain[kAesBlockSize];
    std::memcpy(chain, iv, kAesBlockSize);
    if (!aesCbcBytes(CipherDirection::Decrypt, key, ciphertext, size, bytes(text), chain)) {
        return QByteArray();
    }
    const int padLength = padCount(text);
    if (padLength < 0) {
        return QByteArray();
    }
    // Drops the pad within the same buffer instead of building a second array.
    return text.remove(0, padLength);
}

QByteArray aesCbcPadded(CipherDirection direction, const QByteArray& key, const QByteArray& data, const QByteArray& iv)
{
    if (iv.size() != kAesBlockSize) {
        return QByteArray();
    }
    unsigned char chain[kAesBlockSize];
    std::memcpy(chain, iv.constData(), kAesBlockSize);
    if (direction == CipherDirection::Decrypt) {
        return decryptAndUnpad(key, bytes(data), data.size(), chain);
    }
    // padFront makes the buffer that is then encrypted in place, so only one array is needed.
    // Empty data stays empty and gives an empty result.
    QByteArray text = padFront(data);
    if (!aesCbcBytes(direction, key, bytes(text), text.size(), bytes(text), chain)) {
        return QByteArray();
    }
    return text;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray mac(kHmacSize, Qt::Uninitialized);
    if (!hmacSha256Bytes(key, bytes(data), static_cast<size_t>(data.size()), bytes(mac))) {
        return QByteArray();
    }
    return mac;
}

bool hmacSha256Bytes(const QByteArray& key, const unsigned char* data, size_t size, unsigned char* out)
{
    const auto lease = hmacContexts().take();
    EVP_MAC_CTX* context = lease.get();
    size_t macSize = 0;
    // EVP_MAC_init sets the key and starts a new computation, which is what makes a used context
    // fit for the next message. The size check accepts nothing but a full 32-byte MAC.
    return context != nullptr && EVP_MAC_init(context, bytes(key), static_cast<size_t>(key.size()), nullptr) == 1
           && EVP_MAC_update(context, data, size) == 1 && EVP_MAC_final(context, out, &macSize, kHmacSize) == 1
           && macSize == static_cast<size_t>(kHmacSize);
}

bool equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    return equalInConstantTime(bytes(a), a.size(), bytes(b), b.size());
}

// Sizes are compared first and may end the call early; only the contents are compared in constant
// time. CRYPTO_memcmp reads aSize bytes from both buffers, so the size test must come first.
bool equalInConstantTime(const unsigned char* a, int aSize, const unsigned char* b, int bSize)
{
    return aSize == bSize && CRYPTO_memcmp(a, b, static_cast<size_t>(aSize)) == 0;
}

}  // namespace vimraext

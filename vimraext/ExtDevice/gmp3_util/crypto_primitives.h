// The cipher, MAC and padding steps of GMP-3 message protection, with keys
// given by the caller. Pure functions: no trace, no log, no library state.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>

namespace vimraext {

enum class CipherDirection { Encrypt, Decrypt };

constexpr int kAesBlockSize = 16;
constexpr int kPaddingBlockSize = 32;  // the scheme pads to 32 bytes, not the cipher's 16
constexpr int kHmacSize = 32;

// p = 32 - (size mod 32) bytes of value p in front of the plaintext; an empty
// plaintext stays empty. 1 byte -> 31 x 1F + byte; 32 bytes -> 32 x 20 + bytes.
QByteArray padFront(const QByteArray& plaintext);
// Removes the pad that padFront put in front: the first byte, read as a
// signed 8-bit count n, is the number of bytes to drop (nothing for n <= 0).
// Empty when n is larger than the text. The other pad bytes are not checked.
QByteArray unpadFront(const QByteArray& padded);

// The padded length of a plaintext of size bytes (0 for 0).
int paddedSize(int size);
// Writes the pad and then the plaintext to out, which holds paddedSize bytes.
void padFrontInto(const char* plaintext, int size, char* out);

// AES-CBC without padding on raw bytes: size (a multiple of 16) bytes from in
// to out, which may be the same buffer; the key size is 8 x key length. iv
// (16 bytes) holds the last ciphertext block afterwards. Cipher contexts are
// reused, so a message allocates nothing here.
bool aesCbcBytes(CipherDirection direction, const QByteArray& key, const unsigned char* in, int size,
                 unsigned char* out, unsigned char* iv);
// Decrypts a non-empty multiple of 32 bytes and removes the front pad; empty
// when the ciphertext or its pad count is not acceptable.
QByteArray decryptAndUnpad(const QByteArray& key, const unsigned char* ciphertext, int size, const unsigned char* iv);

// AES-CBC without padding; the key size is 8 x key length (16, 24 or 32
// bytes). Empty when the key or the 16-byte IV has the wrong size, the data
// is not a multiple of 16 bytes or the cipher fails. On success iv holds the
// last ciphertext block, so a following call continues the chain; an empty
// data leaves it unchanged.
QByteArray aesCbc(CipherDirection direction, const QByteArray& key, const QByteArray& data, QByteArray& iv);
// Encrypt: padFront then aesCbc. Decrypt: aesCbc of a non-empty multiple of
// 32 bytes, then unpadFront. Works on a copy of iv. Empty when not acceptable.
QByteArray aesCbcPadded(CipherDirection direction, const QByteArray& key, const QByteArray& data, const QByteArray& iv);

// HMAC-SHA256 (32 bytes) of data under key; empty if the digest fails.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// The same into out (kHmacSize bytes); false if the digest fails. MAC
// contexts are reused.
bool hmacSha256Bytes(const QByteArray& key, const unsigned char* data, size_t size, unsigned char* out);

// Constant-time comparison of two byte arrays of equal size; false otherwise.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b);
bool equalInConstantTime(const unsigned char* a, int aSize, const unsigned char* b, int bSize);

}  // namespace vimraext

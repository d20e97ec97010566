/*
 * Checks detached Ed25519 signatures with libsodium, bound at run time through one shared
 * LazyLibrary. Both the availability query and the verification go through verifyDetached, so
 * either may come first; checking a public key's form needs no library.
 */
#include "platform/update/updatesignature.h"

#include "platform/loader/lazylibrary.h"

#include <sodium.h>

namespace qv::update {

namespace {

// libsodium, opened by the first signature checked (an update's manifest): most runs check none.
LazyLibrary &sodium()
{
    static auto &library = *new LazyLibrary(runtime::sodium, "Updates cannot be checked");
    return library;
}

// Null when libsodium cannot be loaded or started (every signature then fails).
decltype(&crypto_sign_verify_detached) verifyDetached()
{
    static decltype(&crypto_sign_verify_detached) verify = nullptr;
    sodium().load([](const LazyLibrary &lib) {
        decltype(&sodium_init) init = nullptr;
        // The order matters: if sodium_init fails, the verify function is never bound and stays
        // null. It returns 1 when already initialised, hence the test for at least 0.
        return lib.bind(init, "sodium_init") && init() >= 0
            && lib.bind(verify, "crypto_sign_verify_detached");
    });
    return verify;
}

QByteArray decodeBase64Strictly(const QString &text)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // Malformed text gives an empty array, which the callers' length checks then refuse.
    return result ? *result : QByteArray();
}

} // namespace

std::optional<QString> signatureCheckUnavailable()
{
    if (verifyDetached())
        return std::nullopt;
    return sodium().error();
}

bool isValidPublicKey(const QString &publicKeyBase64)
{
    // Only the decoded length is tested, not whether the bytes form a valid curve point.
    return decodeBase64Strictly(publicKeyBase64).size() == crypto_sign_PUBLICKEYBYTES;
}

bool verifySignature(const QByteArray &data, const QString &signatureBase64,
                     const QString &publicKeyBase64)
{
    const auto verify = verifyDetached();
    if (!verify)
        return false;
    const QByteArray key = decodeBase64Strictly(publicKeyBase64);
    const QByteArray signature = decodeBase64Strictly(signatureBase64);
    // libsodium gets bare pointers for these two and assumes their sizes, so a shorter array would
    // be read past its end.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return verify(reinterpret_cast<const unsigned char *>(signature.data()),
                  reinterpret_cast<const unsigned char *>(data.constData()),
                  static_cast<unsigned long long>(data.size()),
                  reinterpret_cast<const unsigned char *>(key.constData()))
        == 0;
}

} // namespace qv::update

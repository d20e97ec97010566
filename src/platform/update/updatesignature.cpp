#include "platform/update/updatesignature.h"

#include <sodium.h>

namespace qv::update {

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray decodeBase64Strictly(const QString &text)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    return result ? *result : QByteArray();
}

} // namespace

bool isValidPublicKey(const QString &publicKeyBase64)
{
    return decodeBase64Strictly(publicKeyBase64).size() == crypto_sign_PUBLICKEYBYTES;
}

bool verifySignature(const QByteArray &data, const QString &signatureBase64,
                     const QString &publicKeyBase64)
{
    if (!sodiumReady())
        return false;
    const QByteArray key = decodeBase64Strictly(publicKeyBase64);
    const QByteArray signature = decodeBase64Strictly(signatureBase64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                       reinterpret_cast<const unsigned char *>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char *>(key.constData()))
        == 0;
}

} // namespace qv::update

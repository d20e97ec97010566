#pragma once

// Ed25519 signatures of update archives. Keys and signatures travel as base64 text: a public key
// is 32 bytes, a signature 64 bytes.

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::update {

// Opens libsodium, which checks the signatures, on the first call: none when it can check them,
// else why not, naming the library. Without it every signature fails to verify, so a caller
// asks this first rather than take a missing library for a bad signature.
std::optional<QString> signatureCheckUnavailable();
// Whether the base64 text is a usable public key.
bool isValidPublicKey(const QString &publicKeyBase64);
// Whether `signatureBase64` is a valid detached signature of `data` under the public key.
bool verifySignature(const QByteArray &data, const QString &signatureBase64,
                     const QString &publicKeyBase64);

} // namespace qv::update

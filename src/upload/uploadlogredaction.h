#pragma once

// Log lines of the upload road never carry what would let a reader of the log upload into the
// user's storage: signed addresses lose their query, and header values ("auth_header",
// "date_header", "Authorization", "upload_headers") are replaced.

#include <QString>
#include <QVariant>

// A compact JSON-like text of the value with secrets redacted.
QString redactedForLog(const QVariant &value);
// A URL without its query and fragment; other text unchanged.
QString redactedURL(const QString &text);

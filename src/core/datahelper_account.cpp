// The signed-in account's limits, rights and storage, read afresh on every call from the
// source the account subsystem installs.
#include "core/datahelper.h"

#include <cstdio>
#include <mutex>

namespace {

// Answers the account questions of DataHelper, each from a snapshot of its own, so two getters
// called in a row may see different states. Getters that need several fields therefore take one
// snapshot and read them all from it. Without a workspace the sizes and the upload maximum are 0
// and both rights are refused, while the part size and the direct limit ignore the workspace and
// fall back to defaultUploadLimit when absent.
std::mutex g_sourceMutex;
std::function<DataHelper::AccountSnapshot()> g_source;

DataHelper::AccountSnapshot snapshot()
{
    std::function<DataHelper::AccountSnapshot()> source;
    {
        std::lock_guard lock(g_sourceMutex);
        // Copied so that the call below runs without the lock: the mutex is not recursive, and a
        // source that itself used one of these getters would deadlock.
        source = g_source;
    }
    return source ? source() : DataHelper::AccountSnapshot();
}

// The C library's formatting, so halves round to even as the texts expect.
QString cFormat(const char *format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

} // namespace

void DataHelper::setAccountSource(std::function<AccountSnapshot()> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

quint64 DataHelper::UploadPartSize()
{
    return snapshot().uploadPartSize.value_or(defaultUploadLimit);
}

quint64 DataHelper::DirectUploadLimit()
{
    return snapshot().directUploadLimit.value_or(defaultUploadLimit);
}

quint64 DataHelper::maxUploadLimit()
{
    const AccountSnapshot s = snapshot();
    return s.hasWorkspace ? s.maxUploadSize : 0;
}

quint64 DataHelper::storageUsed()
{
    const AccountSnapshot s = snapshot();
    return s.hasWorkspace ? s.storageUsed : 0;
}

quint64 DataHelper::storageTotal()
{
    const AccountSnapshot s = snapshot();
    return s.hasWorkspace ? s.storageTotal : 0;
}

quint64 DataHelper::storageAvailable()
{
    const AccountSnapshot s = snapshot();
    // The difference is unsigned: 12 used of 10 would wrap to nearly 2^64 instead of giving 0.
    if (!s.hasWorkspace || s.storageUsed >= s.storageTotal)
        return 0;
    return s.storageTotal - s.storageUsed;
}

QString DataHelper::storageUsedReadable()
{
    return readableSize(storageUsed());
}

QString DataHelper::storageTotalReadable()
{
    return readableSize(storageTotal());
}

QString DataHelper::storageAvailableReadable()
{
    return readableSize(storageAvailable());
}

QString DataHelper::maxUploadLimitReadable()
{
    return readableSize(maxUploadLimit());
}

bool DataHelper::uploadAllowed()
{
    const AccountSnapshot s = snapshot();
    return s.hasWorkspace && s.uploadAllowed.value_or(false);
}

bool DataHelper::downloadAllowed()
{
    const AccountSnapshot s = snapshot();
    return s.hasWorkspace && s.downloadAllowed.value_or(false);
}

std::optional<QString> DataHelper::workspacePath()
{
    const AccountSnapshot s = snapshot();
    if (!s.hasWorkspace)
        return std::nullopt;
    return s.workspacePath;
}

QMap<QString, QString> DataHelper::logo()
{
    return snapshot().logo;
}

QString DataHelper::readableSize(quint64 bytes)
{
    const double megabytes = double(bytes) / 1048576.0;
    // The unit is chosen at decimal limits but the value is divided by binary units, so
    // 999,999,999 bytes give "954 MB" and 1,000,000,000 give "0.93 GB".
    if (bytes <= 999'999'999ULL)
        return cFormat("%.0f", megabytes) + QStringLiteral(" MB");
    const double gigabytes = megabytes / 1024.0;
    if (bytes <= 999'999'999'999ULL)
        return cFormat("%.2f", gigabytes) + QStringLiteral(" GB");
    // 10^12 bytes are about 931.3 GiB, so 0.93 is rounded to "1 TB".
    return cFormat("%.0f", gigabytes / 1000.0) + QStringLiteral(" TB");
}

// Version texts and the user agent the program names itself with.
#include "core/datahelper.h"

#include <QFile>
#include <QHash>
#include <QList>

namespace {

// Unquotes one os-release value: double or single quotes, backslash escapes inside double quotes.
QString unquote(const QString &raw)
{
    const QString v = raw.trimmed();
    if (v.size() >= 2 && v.front() == QLatin1Char('\'') && v.back() == QLatin1Char('\''))
        return v.mid(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"')) {
        QString out;
        const QString inner = v.mid(1, v.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
                ++i;
            out.append(inner.at(i));
        }
        return out;
    }
    return v;
}

// The text goes into a header line: no control characters, no runs of spaces.
QString clean(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out.append(c.isPrint() ? c : QLatin1Char(' '));
    return out.simplified();
}

} // namespace

QString DataHelper::appVersionFrom(const std::optional<QString> &shortVersion,
                                   const std::optional<QString> &buildNumber)
{
    QStringList parts;
    for (const auto &part : {shortVersion, buildNumber}) {
        if (part)
            parts.append(*part);
    }
    return parts.join(QLatin1Char('-'));
}

QString DataHelper::osVersionFromOsRelease(const QByteArray &osRelease)
{
    QHash<QString, QString> fields;
    for (const QByteArray &line : osRelease.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (text.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        fields.insert(text.left(eq).trimmed(), clean(unquote(text.mid(eq + 1))));
    }
    const QString name = fields.value(QStringLiteral("NAME"));
    const QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (!name.isEmpty())
        return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
    const QString pretty = fields.value(QStringLiteral("PRETTY_NAME"));
    return pretty.isEmpty() ? QStringLiteral("Linux") : pretty;
}

// The identity strings are kept for the life of the process and never destroyed: the socket's
// reconnect, on a worker thread, may still read them while the program's statics go away.
QString DataHelper::appVersion()
{
    static const QString *const version = new QString([] {
        const QString shortVersion = QStringLiteral(QV_APP_SHORT_VERSION);
        const QString build = QStringLiteral(QV_APP_BUILD_NUMBER);
        return appVersionFrom(shortVersion.isEmpty() ? std::nullopt
                                                     : std::optional<QString>(shortVersion),
                              build.isEmpty() ? std::nullopt : std::optional<QString>(build));
    }());
    return *version;
}

QString DataHelper::osVersion()
{
    static const QString *const version = new QString([] {
        for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                return osVersionFromOsRelease(file.readAll());
        }
        return QStringLiteral("Linux");
    }());
    return *version;
}

QString DataHelper::userAgent()
{
    return QStringLiteral("Quorvella/") + appVersion() + QStringLiteral(" (Enterprise) ")
        + osVersion();
}

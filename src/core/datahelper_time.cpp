// How long ago a time was, and running durations.
#include "core/datahelper.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace {

// Each field holds what is left after the larger ones are taken out, so 25 hours is one day and
// one hour. Years are counted within the months.
struct Difference
{
    qint64 months = 0;
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
};

// The calendar difference from one time to a later one, largest units first.
Difference differenceBetween(const QDateTime &from, const QDateTime &to)
{
    Difference d;
    const QDate a = from.date();
    const QDate b = to.date();
    d.months = (b.year() - a.year()) * 12LL + (b.month() - a.month());
    // The first count looks at month numbers alone and can be one too high. From 20 January to 5
    // March it is 2, but 20 March lies past the end, so it drops to 1 and the days run from 20
    // February.
    while (d.months > 0 && from.addMonths(static_cast<int>(d.months)) > to)
        --d.months;
    const QDateTime afterMonths = from.addMonths(static_cast<int>(d.months));
    d.days = afterMonths.date().daysTo(to.date());
    // daysTo counts midnights, not full days: 23:00 to 01:00 gives 1, which is stepped back to 0
    // and leaves two hours.
    while (d.days > 0 && afterMonths.addDays(d.days) > to)
        --d.days;
    const qint64 seconds = afterMonths.addDays(d.days).secsTo(to);
    d.hours = seconds / 3600;
    d.minutes = (seconds % 3600) / 60;
    return d;
}

QString ago(qint64 n, const char *unit)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit)
        + (n >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" ago");
}

} // namespace

QString DataHelper::timeStringFrom(double seconds, int timezoneHours)
{
    return timeStringFrom(seconds, timezoneHours, QDateTime::currentDateTime());
}

QString DataHelper::timeStringFrom(double seconds, int timezoneHours, const QDateTime &now)
{
    const QTimeZone zone(timezoneHours * 3600);
    const auto inZone = [&zone](const QDateTime &t) {
        // An offset that QTimeZone doesn't accept falls back to the computer's local time.
        return zone.isValid() ? t.toTimeZone(zone) : t.toLocalTime();
    };
    // Converting NaN or infinity to an integer is undefined in C++, so such input becomes 0, the
    // epoch.
    const qint64 ms = std::isfinite(seconds) ? static_cast<qint64>(std::floor(seconds * 1000)) : 0;
    const QDateTime date = inZone(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    const QDateTime current = inZone(now);
    const QLocale locale;

    // Comes before the other tests, so a time late on 31 December read on 1 January shows its full
    // date, even if just minutes have passed.
    if (date.date().year() != current.date().year())
        return locale.toString(date, QStringLiteral("MMM dd, yyyy"));
    if (date > current)
        return QStringLiteral("Just now");
    const Difference d = differenceBetween(date, current);
    if (d.months >= 1 || d.days >= 7)
        return locale.toString(date, QStringLiteral("MMM dd"));
    if (d.days >= 1)
        return ago(d.days, "day");
    if (d.hours >= 1)
        return ago(d.hours, "hour");
    if (d.minutes >= 1)
        return ago(d.minutes, "minute");
    return QStringLiteral("Just now");
}

// Minutes get no leading zero until hours appear: 65 gives "1:05" and 3725 gives "1:02:05".
QString DataHelper::relativeTimeText(qint64 seconds)
{
    if (seconds < 3600)
        return QString::asprintf("%d:%02d", static_cast<int>(seconds / 60),
                                 static_cast<int>(seconds % 60));
    return QString::asprintf("%d:%02d:%02d", static_cast<int>(seconds / 3600),
                             static_cast<int>((seconds % 3600) / 60),
                             static_cast<int>(seconds % 60));
}

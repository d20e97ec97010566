/*
 * Sorts an early press into one of three plans: a recorded end is judged by distance alone, and
 * without one the button's present state decides.
 */
#include "capture/earlymousepress.h"

#include <cmath>

namespace {

QString point(const QPointF &p)
{
    return QStringLiteral("(%1, %2)")
        .arg(QString::number(p.x(), 'f', 1), QString::number(p.y(), 'f', 1));
}

} // namespace

QString EarlyMousePress::Plan::description() const
{
    switch (kind) {
    case resume:
        return QStringLiteral("resume(from: %1)").arg(point(from));
    case complete:
        return QStringLiteral("complete(from: %1, to: %2)").arg(point(from), point(to));
    case ignore:
        break;
    }
    return QStringLiteral("ignore");
}

EarlyMousePress::Plan EarlyMousePress::plan(const std::optional<EarlyMousePress> &press,
                                            bool leftButtonDown)
{
    if (!press)
        return {};
    if (press->end) {
        const QPointF d = *press->end - press->start;
        // Straight-line distance, not path length: an offset of (3, 4) measures 5 and is ignored,
        // (6, 0) is replayed.
        if (std::hypot(d.x(), d.y()) >= 6.0)
            return {Plan::complete, press->start, *press->end};
        return {};
    }
    if (leftButtonDown)
        return {Plan::resume, press->start, {}};
    return {};
}

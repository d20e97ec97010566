#pragma once

// A press (or a whole drag) made between the capture command and the overlay's appearance, and
// what the overlay should do with it once it is up. Points are global logical coordinates.

#include <QPointF>
#include <QString>

#include <optional>

struct EarlyMousePress
{
    QPointF start;
    std::optional<QPointF> end;

    bool operator==(const EarlyMousePress &) const = default;

    struct Plan
    {
        enum Kind { resume, complete, ignore };
        Kind kind = ignore;
        QPointF from;
        QPointF to;
        bool operator==(const Plan &) const = default;
        // "resume(from: (812.0, 433.5))", "complete(from: (…), to: (…))", "ignore"
        QString description() const;
    };

    // A finished drag of at least 6 points is replayed; a held button is continued.
    static Plan plan(const std::optional<EarlyMousePress> &press, bool leftButtonDown);
};

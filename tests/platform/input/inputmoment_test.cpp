// When an input happened on the monotonic clock: its own time where that can be on the clock
// (the X server's milliseconds, which wrap at 32 bits), none where it cannot; the input being
// handled gives the moment a request was asked at, and without one it is now.

#include "platform/input/inputmoment.h"
#include "platform/screen/capturesource.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

// A button's release stamped with the server's time `timestampMs`.
struct Release : QMouseEvent
{
    explicit Release(quint64 timestampMs)
        : QMouseEvent(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier)
    {
        setTimestamp(timestampMs);
    }
};

} // namespace

TEST(InputMoment, AnInputsOwnTimeCountsOnlyWhereItCanBeOnTheMonotonicClock)
{
    const int64_t wrap = int64_t(1) << 32;
    const struct
    {
        const char *name;
        int64_t nowNanos;
        quint64 timestampMs;
        std::optional<int64_t> moment;
    } cases[] = {
        {"now", 1'000'500 * kMs + 300'000, 1'000'500, 1'000'500 * kMs},
        {"a moment ago", 1'000'500 * kMs, 1'000'200, 1'000'200 * kMs},
        {"the oldest that counts", 1'000'500 * kMs, 998'500, 998'500 * kMs},
        {"too old", 1'000'500 * kMs, 998'499, std::nullopt},
        {"later than now", 1'000'500 * kMs, 1'000'501, std::nullopt},
        {"a made-up time", 1'000'500 * kMs, 0, std::nullopt},
        {"across the server's wrap", (wrap + 100) * kMs, quint64(wrap - 50), (wrap - 50) * kMs},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qv::inputMoment(c.timestampMs, c.nowNanos), c.moment) << c.name;
    }
}

TEST(InputMoment, TheInputBeingHandledSaysWhenItWasAsked)
{
    const int64_t now = qv::monotonicNanos();
    const auto ms = static_cast<quint64>(now / kMs);
    const Release click(ms - 300);
    const Release madeUp(7);
    {
        const qv::HandlingInput handling(click);
        EXPECT_EQ(qv::askedMoment(), int64_t(ms - 300) * kMs);
        {
            // An event whose time is not on the clock is asked for as it is handled.
            const qv::HandlingInput inner(madeUp);
            const int64_t asked = qv::askedMoment();
            EXPECT_GE(asked, now);
            EXPECT_LE(asked, qv::monotonicNanos());
        }
        EXPECT_EQ(qv::askedMoment(), int64_t(ms - 300) * kMs);
    }
    const int64_t before = qv::monotonicNanos();
    const int64_t asked = qv::askedMoment();
    EXPECT_GE(asked, before);
    EXPECT_LE(asked, qv::monotonicNanos());
}

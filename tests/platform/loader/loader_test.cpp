#include "core/log.h"
#include "platform/loader/lazylibrary.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

bool logged(const QString &text)
{
    Logger::flush();
    return Logger::readLogs().value_or(QString()).contains(text);
}

TEST(LazyLibrary, OpensOnFirstLoadAndReportsWhatIsMissing)
{
    // Loaded, with its functions.
    LazyLibrary math("libm.so.6");
    double (*cosine)(double) = nullptr;
    EXPECT_TRUE(math.load([&](const LazyLibrary &lib) { return lib.bind(cosine, "cos"); }));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(math.error().isEmpty());

    // A library that is not there, and one without a function the caller needs: both fail
    // with a reason, and asking again gives the same answer without trying again.
    LazyLibrary absent("libquorvella-absent.so.1");
    int resolved = 0;
    const auto count = [&](const LazyLibrary &) { return ++resolved > 0; };
    EXPECT_FALSE(absent.load(count));
    EXPECT_FALSE(absent.load(count));
    EXPECT_EQ(resolved, 0);
    EXPECT_FALSE(absent.error().isEmpty());

    LazyLibrary lacking("libm.so.6");
    void (*none)() = nullptr;
    EXPECT_FALSE(lacking.load([&](const LazyLibrary &lib) { return lib.bind(none, "qv_none"); }));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(lacking.error().contains(QStringLiteral("libm.so.6")));

    // Both failures are in the program's log.
    EXPECT_TRUE(logged(QStringLiteral("Cannot load libquorvella-absent.so.1")));
    EXPECT_TRUE(logged(QStringLiteral("Cannot load libm.so.6")));
}

} // namespace

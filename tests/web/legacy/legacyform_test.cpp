/*
 * Pins the exact text produced by the two legacy encoders: a URL with a query string and a
 * multipart form body. Both take the same Params list and keep its order, but they treat values
 * differently: the query writes numbers and booleans as text, while the body leaves the number
 * out.
 */
#include "web/legacy/legacyform.h"

#include <gtest/gtest.h>

using qvlegacy::Params;

TEST(LegacyForm, QueryKeysAndValuesAreEscapedOneByOne)
{
    const auto url = qvlegacy::urlWithQuery(
        QStringLiteral("https://h/api/v3/items/create"),
        Params{{QStringLiteral("item_name"), QStringLiteral("R&D #1 = +x")},
               {QStringLiteral("files_count"), 3},
               {QStringLiteral("flag"), true}});
    ASSERT_TRUE(url);
    // The & and + inside the value become %26 and %2B, so they cannot be read as a pair separator
    // or a space, while the & and = that join pairs stay bare.
    EXPECT_EQ(*url,
              QStringLiteral("https://h/api/v3/items/create?item_name=R%26D%20%231%20%3D%20%2Bx"
                             "&files_count=3&flag=true"));
    EXPECT_EQ(qvlegacy::urlWithQuery(QStringLiteral("https://h/x"), {}),
              QStringLiteral("https://h/x"));
    // A URL that cannot be formed is reported, not sent.
    EXPECT_FALSE(qvlegacy::urlWithQuery(QStringLiteral("not a url"), {}));
    EXPECT_FALSE(qvlegacy::urlWithQuery(QStringLiteral("https://"), {}));
}

TEST(LegacyForm, MultipartBodyLayout)
{
    const QByteArray body
        = qvlegacy::multipartBody("B",
                                  Params{{QStringLiteral("items"), QStringLiteral("[\"a.png\"]")},
                                         {QStringLiteral("count"), 3},
                                         {QStringLiteral("role"), QStringLiteral("mine")}});
    // count is absent here because its value is a number; the two string values each get a part.
    EXPECT_EQ(body,
              QByteArray("\r\n--B\r\nContent-Disposition: form-data; name=\"items\"\r\n\r\n"
                         "[\"a.png\"]"
                         "\r\n--B\r\nContent-Disposition: form-data; name=\"role\"\r\n\r\n"
                         "mine"
                         "\r\n--B--\r\n"));
    EXPECT_EQ(qvlegacy::multipartBody("B", {}), QByteArray("\r\n--B--\r\n"));

    const QByteArray first = qvlegacy::newBoundary();
    EXPECT_TRUE(first.startsWith("Boundary-"));
    // The 9 is the length of the prefix.
    EXPECT_EQ(first.size(), 9 + 36);
    EXPECT_EQ(first.mid(9), first.mid(9).toUpper());
    EXPECT_NE(first, qvlegacy::newBoundary());
}

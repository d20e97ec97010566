// The MP4 box reader and writer: boxes of a 32-bit and of a 64-bit size (`largesize`, when the
// size field says 1), whole or cut short, in a byte array and in a file.

#include "platform/media/fmp4writer.h"
#include "platform/media/mp4boxes.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A box with a 64-bit size around `body`, as a writer that did not know the size beforehand
// leaves it.
QByteArray largeBox(const char *type, const QByteArray &body)
{
    QByteArray box(16, '\0');
    qv::mp4::putBigEndian(box, 0, 4, 1);
    box.replace(4, 4, type, 4);
    qv::mp4::putBigEndian(box, 8, 8, quint64(16 + body.size()));
    return box + body;
}

} // namespace

TEST(Mp4Boxes, SixtyFourBitSizesAreReadAndWritten)
{
    const QByteArray inner = qv::mp4::makeBox("free", QByteArray(5, 'x'));
    ASSERT_EQ(inner.size(), 13);
    EXPECT_EQ(qv::mp4::bigEndian(inner, 0, 4), 13U);
    const QByteArray bytes = qv::mp4::makeBox("ftyp", "isom") + largeBox("moov", inner);
    const auto top = qv::mp4::boxesIn(bytes, 0, bytes.size());
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 2U);
    const qv::mp4::Box &moov = (*top)[1];
    EXPECT_EQ(moov.type, "moov");
    EXPECT_EQ(moov.start, 12);
    EXPECT_EQ(moov.body, 28);
    EXPECT_EQ(moov.end, bytes.size());
    const auto children = qv::mp4::childrenOf(bytes, moov);
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1U);
    EXPECT_EQ(children->front().type, "free");
    EXPECT_EQ(children->front().end - children->front().body, 5);
    const auto found = qv::mp4::findBox(bytes, 0, bytes.size(), "free");
    EXPECT_FALSE(found) << "only the top level is searched";
    ASSERT_TRUE(qv::mp4::findBox(bytes, 0, bytes.size(), "moov"));

    // A 64-bit size is written back into the 64-bit field; a 32-bit field takes no more than
    // it holds.
    QByteArray grown = bytes;
    ASSERT_TRUE(qv::mp4::setBoxLength(grown, moov, 0x123456789ULL));
    EXPECT_EQ(qv::mp4::bigEndian(grown, moov.start, 4), 1U);
    EXPECT_EQ(qv::mp4::bigEndian(grown, moov.start + 8, 8), 0x123456789ULL);
    const qv::mp4::Box &ftyp = (*top)[0];
    EXPECT_FALSE(qv::mp4::setBoxLength(grown, ftyp, 0x100000000ULL));
    EXPECT_EQ(qv::mp4::bigEndian(grown, 0, 4), 12U);
}

// A 64-bit size that is cut short, smaller than its own header or larger than what holds it
// makes no box.
TEST(Mp4Boxes, BrokenSixtyFourBitSizesMakeNoBox)
{
    const QByteArray whole = largeBox("mdat", "abcd");
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    QByteArray tooSmall = whole;
    qv::mp4::putBigEndian(tooSmall, 8, 8, 12);
    QByteArray tooLarge = whole;
    qv::mp4::putBigEndian(tooLarge, 8, 8, 0x1000000000ULL);
    const Case cases[] = {
        {"cut in its size", whole.left(12)},
        {"cut in its contents", whole.left(18)},
        {"smaller than its header", tooSmall},
        {"larger than the bytes", tooLarge},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(qv::mp4::boxAt(c.bytes, 0, c.bytes.size())) << c.what;
        EXPECT_FALSE(qv::mp4::boxesIn(c.bytes, 0, c.bytes.size())) << c.what;
    }
    ASSERT_TRUE(qv::mp4::boxAt(whole, 0, whole.size()));
}

// A file read box by box: a fragment whose media box has a 64-bit size counts as whole, and a
// media box cut short after it does not.
TEST(Mp4Boxes, AFileWithSixtyFourBitMediaIsWalked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.mp4"));
    const QByteArray head
        = qv::mp4::makeBox("ftyp", "iso5") + qv::mp4::makeBox("moov", QByteArray(8, '\0'));
    const QByteArray fragment
        = qv::mp4::makeBox("moof", QByteArray(8, '\0')) + largeBox("mdat", QByteArray(100, 'm'));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head + fragment + largeBox("moof", QByteArray(8, '\0')).left(20));
    }
    EXPECT_EQ(qv::wholeFragmentsLength(path), head.size() + fragment.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArrayList types;
    const qint64 end
        = qv::mp4::walkBoxes(file, [&](const QByteArray &type, qint64) { types.push_back(type); });
    EXPECT_EQ(types, QByteArrayList({"ftyp", "moov", "moof", "mdat"}));
    EXPECT_EQ(end, head.size() + fragment.size());
}

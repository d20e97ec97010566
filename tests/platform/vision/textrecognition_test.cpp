// Text recognition: pictures read together each get their own lines, placed on their own picture;
// a cancelled run leaves the pictures it did not finish unread; and the OpenMP regions started
// outside a reading still get their whole team of threads, before and after a reading on the
// same thread. Engines released are loaded again when next needed.

#include "platform/vision/textrecognition.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

extern "C" {
void GOMP_parallel(void (*body)(void *), void *data, unsigned threads, unsigned flags);
int omp_get_thread_num();
}

using qv::vision::TextObservation;

namespace {

QImage picture(const QString &text, bool dark, int height = 60)
{
    QImage image(520, height, QImage::Format_RGB32);
    image.fill(dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x22, 0x22, 0x22));
    painter.drawText(12, 36, text);
    return image;
}

QString joined(const std::vector<TextObservation> &lines)
{
    QStringList texts;
    for (const TextObservation &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

// The distinct thread numbers that run one OpenMP region of four threads.
size_t teamSize()
{
    struct Seen
    {
        std::mutex mutex;
        std::set<int> threads;
    } seen;
    GOMP_parallel(
        [](void *data) {
            auto *s = static_cast<Seen *>(data);
            const std::lock_guard lock(s->mutex);
            s->threads.insert(omp_get_thread_num());
        },
        &seen, 4, 0);
    return seen.threads.size();
}

} // namespace

TEST(TextRecognition, PicturesReadTogetherKeepTheirOwnLines)
{
    QImage blank(300, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const std::vector<QImage> pictures{
        picture(QStringLiteral("Server 10.20.30.40 answered"), false), blank, QImage(),
        // Tall enough to be cut into bands between its two lines.
        [] {
            QImage tall(520, 400, QImage::Format_RGB32);
            tall.fill(QColor(0x1E, 0x1E, 0x1E));
            QPainter painter(&tall);
            painter.drawImage(0, 0, picture(QStringLiteral("Card 4111 1111 1111 1111"), true));
            painter.drawImage(0, 300, picture(QStringLiteral("mail jane@example.com"), true));
            return tall;
        }()};
    const auto read = qv::vision::recognizeTexts(pictures, {2, {}});
    ASSERT_EQ(read.size(), pictures.size());
    for (const auto &lines : read)
        ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*read[0]).contains(QStringLiteral("10.20.30.40")))
        << joined(*read[0]).toStdString();
    EXPECT_TRUE(read[1]->empty());
    EXPECT_TRUE(read[2]->empty());
    const QString last = joined(*read[3]);
    EXPECT_TRUE(last.contains(QStringLiteral("4111 1111 1111 1111"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("jane@example.com"))) << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("10.20"))) << last.toStdString();
    // Boxes are normalised to their own picture, origin at the bottom: the card line is near
    // the top of the tall picture, the address line in its lower quarter.
    ASSERT_EQ(read[3]->size(), 2u);
    EXPECT_GT(read[3]->at(0).boundingBox.top(), 0.8);
    EXPECT_LT(read[3]->at(1).boundingBox.bottom(), 0.25);

    // A cancelled run: the pictures with text stay unread, the plain ones need no reading.
    const auto cancelled = qv::vision::recognizeTexts(pictures, {2, [] { return true; }});
    ASSERT_EQ(cancelled.size(), pictures.size());
    EXPECT_FALSE(cancelled[0].has_value());
    EXPECT_TRUE(cancelled[1].has_value());
    EXPECT_FALSE(cancelled[3].has_value());
}

TEST(TextRecognition, OpenMpRegionsOutsideAReadingKeepTheirTeams)
{
    // Other libraries in the process split their work by OpenMP thread number and need every
    // thread they ask for; the reading workers' own handling of regions must not reach them.
    EXPECT_EQ(teamSize(), 4u);
    const auto lines
        = qv::vision::recognizeText(picture(QStringLiteral("quarterly report"), false));
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("report")));
    EXPECT_EQ(teamSize(), 4u);
}

TEST(TextRecognition, ReleasedEnginesAreLoadedAgainByTheNextReading)
{
    const QImage line = picture(QStringLiteral("Server 10.20.30.40 answered"), false);
    const auto read = [&line] {
        const auto lines = qv::vision::recognizeText(line, {2, {}});
        return lines ? joined(*lines) : QStringLiteral("<none>");
    };
    ASSERT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
    qv::vision::releaseEngines();
    EXPECT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
    // A release while engines load ahead of time: the loads end, nothing waits for the engines
    // they dropped, and the next reading loads its own.
    std::thread preload([] { qv::vision::preloadEngines(2); });
    qv::vision::releaseEngines();
    preload.join();
    qv::vision::releaseEngines();
    EXPECT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
}

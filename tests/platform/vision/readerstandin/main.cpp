// A text reader that answers as the test tells it: every page read holds one line,
// $QV_STANDIN_TEXT (an e-mail address unless named), and every box of it, the line's and each
// character's, is $QV_STANDIN_BOX ("x,y,width,height", normalised to the page like a real
// reader's). It loads at once and ends when its input does.

#include "platform/vision/readtextframes.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <array>

namespace {

namespace frames = qv::vision::frames;

qv::vision::TextObservation answeredLine()
{
    qv::vision::TextObservation line;
    line.text = qEnvironmentVariable("QV_STANDIN_TEXT", QStringLiteral("jane.doe@example.com"));
    const QStringList numbers = qEnvironmentVariable("QV_STANDIN_BOX").split(QLatin1Char(','));
    QRectF box(0.1, 0.4, 0.5, 0.2);
    if (numbers.size() == 4)
        box = QRectF(numbers[0].toDouble(), numbers[1].toDouble(), numbers[2].toDouble(),
                     numbers[3].toDouble());
    line.boundingBox = box;
    line.characterBoxes.assign(size_t(line.text.size()), box);
    return line;
}

} // namespace

int main()
{
    for (;;) {
        std::array<char, frames::kHeaderSize> head{};
        if (!frames::readExactly(STDIN_FILENO, head.data(), head.size()))
            return 0;
        const frames::Header header = frames::parseHeader(head.data());
        if (header.length > frames::kMaxRequest)
            return 2;
        QByteArray payload(qsizetype(header.length), Qt::Uninitialized);
        if (!frames::readExactly(STDIN_FILENO, payload.data(), size_t(payload.size())))
            return 0;
        if (header.kind == frames::kLoad) {
            if (!frames::writeFrame(STDOUT_FILENO, frames::kLoaded))
                return 1;
        } else if (header.kind == frames::kRead) {
            const std::optional<frames::ReadRequest> request = frames::parseRead(payload);
            if (!request)
                return 2;
            frames::Readings readings;
            for (size_t i = 0; i < request->pages.size(); ++i)
                readings.emplace_back(std::vector<qv::vision::TextObservation>{answeredLine()});
            if (!frames::writeFrame(STDOUT_FILENO, frames::kAnswer,
                                    frames::answerPayload(readings)))
                return 1;
        } else {
            return 2;
        }
    }
}

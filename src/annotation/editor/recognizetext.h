#pragma once

// Finding sensitive text in a picture: e-mail addresses, passwords, API and licence keys, IPv4
// and IPv6 addresses and card numbers. The recogniser reads the picture in horizontal strips of
// at most 1000 points and turns each recognised line into findings: a rectangle in points of the
// picture (origin at its bottom-left corner) and the kind of text. It knows nothing of the editor.

#include "platform/vision/textrecognition.h"

#include <QImage>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qv::editor {

// The raw value is the text shown for the kind.
enum class RecognizeTextType {
    emailAddress,
    password,
    apiKey,
    ipv4Address,
    ipv6Address,
    masterCardNumber,
    amexCardNumber
};

QString rawValue(RecognizeTextType type);
// Exactly the seven raw values; none for any other text.
std::optional<RecognizeTextType> recognizeTextTypeFromRaw(const QString &raw);
const std::vector<RecognizeTextType> &allRecognizeTextTypes();
// The known kinds among raw values, in their order.
std::vector<RecognizeTextType> recognizeTextTypes(const QStringList &raws);

// A rectangle in points of the picture (origin bottom-left) and the kind, as an int.
using RedactionFinding = std::pair<QRectF, int>;

// The findings whose kind is among `types`, in stored order.
std::vector<RedactionFinding> redactionResults(const std::vector<RedactionFinding> &findings,
                                               const std::vector<RecognizeTextType> &types);
// Every kind's raw value to its number of findings; IPv6 addresses count under "IP addresses"
// and Amex numbers under "Credit Card numbers".
QMap<QString, int> redactionCountsByTitle(const std::vector<RedactionFinding> &findings);

// What was read from one strip of a picture.
struct StripReading
{
    // The strip's size in points.
    QSizeF size;
    // Its lines; none when the strip could not be read.
    std::optional<std::vector<vision::TextObservation>> observations;
};

// Cuts the picture into strips of at most 1000 points, top first, and reads them together.
// `cancelled` stops the reading early (the strips not completely read are then unread). When the
// strips could not be read, `failure` (when given) says why in a few words.
std::vector<StripReading> readStrips(const QImage &image,
                                     const std::function<bool()> &cancelled = {},
                                     QString *failure = nullptr);

class RecognizeTextImage
{
public:
    enum class RecognitionLevel { fast, accurate };

    // A found piece of a line: its characters in the cleaned line, its kind and, for a keyword
    // form, the separator between keyword and value.
    struct Match
    {
        qsizetype location = 0;
        qsizetype length = 0;
        RecognizeTextType type = RecognizeTextType::emailAddress;
        QString separator;
    };
    struct LineMatches
    {
        std::vector<Match> matches;
        // The line is a keyword whose value is expected on the next line.
        bool keywordOnly = false;
        RecognizeTextType type = RecognizeTextType::emailAddress;
    };

    explicit RecognizeTextImage(std::vector<RecognizeTextType> recognizePatterns);

    std::vector<RecognizeTextType> recognizePatterns;
    // Kept for callers that set them; the recogniser has a single level and revision.
    RecognitionLevel recognitionLevel = RecognitionLevel::accurate;
    unsigned requestRevision = 3;
    bool wordFound = false;
    RecognizeTextType patternFound = RecognizeTextType::emailAddress;

    // Reads the picture on a background thread and calls the completion once, on the main
    // thread, with every finding (those of the bottom strip first). No picture: nothing happens.
    void recognizeText(const std::optional<QImage> &image,
                       std::function<void(std::vector<RedactionFinding>)> completion);

    // The findings of strips already read, bottom strip first.
    std::vector<RedactionFinding> findings(const std::vector<StripReading> &strips);
    // The findings of one strip's lines; `yOffset` is the height of the strips below it.
    std::vector<RedactionFinding>
    sensitiveRects(const std::vector<vision::TextObservation> &observations, double yOffset,
                   const QSizeF &stripSize);
    LineMatches matchSensitivePatterns(const QString &line) const;
};

} // namespace qv::editor

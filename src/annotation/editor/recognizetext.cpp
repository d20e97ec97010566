/*
 * Turns a picture into rectangles around sensitive text. readStrips cuts the picture and has its
 * lines read; findings walks the strips from the bottom up and passes each readable one to
 * sensitiveRects, which cleans and matches its lines and converts the hits to picture points. Most
 * kinds are found by one pattern anywhere in a line, but passwords and keys need a keyword at the
 * line's start, with the value after it or on the next line. wordFound and patternFound carry such
 * a keyword from line to line, so lines must come in reading order and one object must not serve
 * two threads at once.
 */
#include "annotation/editor/recognizetext.h"

#include "platform/dispatch/dispatchqueue.h"
#include "ui/imagehelpers.h"

#include <QRegularExpression>

#include <cstdio>
#include <memory>

namespace qv::editor {

namespace {

constexpr qreal kMaxStripHeight = 1000;
// Keyword and value closer than this (strip widths) are one word, not a keyword and its value.
constexpr qreal kKeywordGap = 0.003;

struct TypeInfo
{
    RecognizeTextType type;
    const char *raw;
};

// The order here is the order of allRecognizeTextTypes. The texts are compared exactly in
// recognizeTextTypeFromRaw and are the keys of redactionCountsByTitle, so a changed text no longer
// matches raw values kept elsewhere.
constexpr TypeInfo kTypes[] = {
    {RecognizeTextType::emailAddress, "Email addresses"},
    {RecognizeTextType::password, "Passwords"},
    {RecognizeTextType::apiKey, "API & License keys"},
    {RecognizeTextType::ipv4Address, "IP addresses"},
    {RecognizeTextType::ipv6Address, "IPv6 addresses"},
    {RecognizeTextType::masterCardNumber, "Credit Card numbers"},
    {RecognizeTextType::amexCardNumber, "Amex Card numbers"},
};

const QStringList &passwordKeywords()
{
    static const QStringList words{QStringLiteral("password2"),
                                   QStringLiteral("password"),
                                   QStringLiteral("pwd"),
                                   QStringLiteral("passwd"),
                                   QStringLiteral("pass"),
                                   QStringLiteral("passphrase"),
                                   QStringLiteral("secret_"),
                                   QStringLiteral("pin"),
                                   QStringLiteral("credential"),
                                   QStringLiteral("auth"),
                                   QStringLiteral("authentication"),
                                   QStringLiteral("accesscode"),
                                   QStringLiteral("passcode"),
                                   QStringLiteral("login"),
                                   QStringLiteral("securitycode"),
                                   QStringLiteral("userpass"),
                                   QStringLiteral("userpwd"),
                                   QStringLiteral("userpassword"),
                                   QStringLiteral("user_key"),
                                   QStringLiteral("user_secret")};
    return words;
}

const QStringList &apiKeyKeywords()
{
    // Capitals make no difference, since the patterns built from this list ignore case. A space
    // inside an entry must appear in the line as exactly one space.
    static const QStringList words{QStringLiteral("apikey"),
                                   QStringLiteral("api key"),
                                   QStringLiteral("token"),
                                   QStringLiteral("bearer"),
                                   QStringLiteral("client id"),
                                   QStringLiteral("client_secret"),
                                   QStringLiteral("consumer key"),
                                   QStringLiteral("consumer secret"),
                                   QStringLiteral("app id"),
                                   QStringLiteral("app secret"),
                                   QStringLiteral("developer key"),
                                   QStringLiteral("service key"),
                                   QStringLiteral("secret key"),
                                   QStringLiteral("auth key"),
                                   QStringLiteral("private key"),
                                   QStringLiteral("public key"),
                                   QStringLiteral("jwt"),
                                   QStringLiteral("saml"),
                                   QStringLiteral("oauth"),
                                   QStringLiteral("session token"),
                                   QStringLiteral("Key")};
    return words;
}

// The two patterns of a keyword list: a line that starts with a keyword, and a line that is
// keyword, separator and value (group 2 the separator, group 3 the value).
struct KeywordForm
{
    QRegularExpression keyword;
    QRegularExpression value;
};

KeywordForm keywordForm(const QStringList &words)
{
    // The words go into the patterns unescaped, so a new entry containing a character such as "."
    // or "+" would act as pattern syntax.
    const QString list = words.join(QLatin1Char('|'));
    // The closing \b keeps a keyword from matching the start of a longer word: "pass" does not
    // match "passport". In the value pattern ":-" comes before ":" so that it is taken whole:
    // "pwd:-abc12" gives the value "abc12", not "-abc12". The final $ allows only one word after
    // the separator.
    return {QRegularExpression(QStringLiteral("^(?i)\\b(") + list + QStringLiteral(")\\b")),
            QRegularExpression(QStringLiteral("^(?i)(") + list
                               + QStringLiteral(")\\s*(:-|[ :=])\\s*(\\S+)$"))};
}

// Any kind other than password gets the key patterns, so callers check isKeywordType first. Both
// forms are built once and then shared.
const KeywordForm &keywordFormOf(RecognizeTextType type)
{
    static const KeywordForm passwords = keywordForm(passwordKeywords());
    static const KeywordForm keys = keywordForm(apiKeyKeywords());
    return type == RecognizeTextType::password ? passwords : keys;
}

// Keyword kinds would fall through to the e-mail pattern here, so callers have to sort them out
// with isKeywordType beforehand.
const QRegularExpression &patternOf(RecognizeTextType type)
{
    const auto make = [](const char *pattern) {
        return QRegularExpression(QString::fromLatin1(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
    };
    static const QRegularExpression email
        = make(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)");
    static const QRegularExpression ipv4 = make(R"(\b(?:\d{1,3}(?:\.|:)){3}\d{1,3}\b)");
    static const QRegularExpression ipv6 = make(R"(\b(?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}\b)");
    // Sixteen digits in fours with at most one separator between groups. "1234, 5678, 9012, 3456"
    // still matches, because cleaning has already removed the space after each comma.
    static const QRegularExpression card = make(R"(\b(?:\d{4}[-, ]?){3}\d{4}\b)");
    static const QRegularExpression amex = make(R"(\b\d{4}[-, ]?\d{6}[-, ]?\d{5}\b)");
    switch (type) {
    case RecognizeTextType::ipv4Address:
        return ipv4;
    case RecognizeTextType::ipv6Address:
        return ipv6;
    case RecognizeTextType::masterCardNumber:
        return card;
    case RecognizeTextType::amexCardNumber:
        return amex;
    default:
        return email;
    }
}

bool isKeywordType(RecognizeTextType type)
{
    return type == RecognizeTextType::password || type == RecognizeTextType::apiKey;
}

// A recognised line with the white space after "," ";" ":" and "!" removed, and for each of its
// characters the position of the same character in the recognised line.
struct CleanedLine
{
    QString text;
    std::vector<qsizetype> origin;
};

// "pwd: a1" becomes "pwd:a1" with origins 0, 1, 2, 3, 5, 6. White space elsewhere stays, since the
// keyword patterns and the one-word test in sensitiveRects depend on it.
CleanedLine cleaned(const QString &line)
{
    CleanedLine out;
    out.text.reserve(line.size());
    out.origin.reserve(size_t(line.size()));
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        out.text.append(c);
        out.origin.push_back(i);
        if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(':')
            || c == QLatin1Char('!')) {
            while (i + 1 < line.size() && line.at(i + 1).isSpace())
                ++i;
        }
    }
    return out;
}

// The box of characters of the cleaned line, looked up in the recognised line.
std::optional<QRectF> boxOf(const vision::TextObservation &observation, const CleanedLine &line,
                            qsizetype location, qsizetype length)
{
    if (location < 0 || length <= 0 || location + length > line.text.size())
        return std::nullopt;
    const qsizetype first = line.origin[size_t(location)];
    const qsizetype last = line.origin[size_t(location + length - 1)];
    // The length is counted in the recognised line, so a range across dropped white space grows:
    // characters 2 to 4 of "pwd:a1" become 2 to 5 of "pwd: a1", four characters instead of three.
    return observation.boundingBoxOf(first, last - first + 1);
}

// Goes on after the first bad pattern so that each one is reported. matchSensitivePatterns keeps
// the result in a static, so the messages are printed at most once per run.
bool hasPatternErrors()
{
    bool bad = false;
    for (const TypeInfo &info : kTypes) {
        if (isKeywordType(info.type)) {
            const KeywordForm &form = keywordFormOf(info.type);
            if (!form.keyword.isValid() || !form.value.isValid()) {
                std::printf("Invalid regex pattern\n");
                bad = true;
            }
        } else if (!patternOf(info.type).isValid()) {
            std::printf("Error creating regex: %s\n",
                        qPrintable(patternOf(info.type).errorString()));
            bad = true;
        }
    }
    return bad;
}

} // namespace

QString rawValue(RecognizeTextType type)
{
    for (const TypeInfo &info : kTypes) {
        if (info.type == type)
            return QString::fromLatin1(info.raw);
    }
    // A number outside the enum ends up here; redactionCountsByTitle relies on the empty text to
    // leave such findings uncounted.
    return {};
}

std::optional<RecognizeTextType> recognizeTextTypeFromRaw(const QString &raw)
{
    for (const TypeInfo &info : kTypes) {
        if (raw == QLatin1String(info.raw))
            return info.type;
    }
    return std::nullopt;
}

const std::vector<RecognizeTextType> &allRecognizeTextTypes()
{
    static const std::vector<RecognizeTextType> all = [] {
        std::vector<RecognizeTextType> types;
        for (const TypeInfo &info : kTypes)
            types.push_back(info.type);
        return types;
    }();
    return all;
}

std::vector<RecognizeTextType> recognizeTextTypes(const QStringList &raws)
{
    std::vector<RecognizeTextType> types;
    for (const QString &raw : raws) {
        // Unknown texts are dropped without notice, while repeated ones stay repeated.
        if (const auto type = recognizeTextTypeFromRaw(raw))
            types.push_back(*type);
    }
    return types;
}

std::vector<RedactionFinding> redactionResults(const std::vector<RedactionFinding> &findings,
                                               const std::vector<RecognizeTextType> &types)
{
    std::vector<RedactionFinding> out;
    for (const RedactionFinding &finding : findings) {
        if (std::find(types.begin(), types.end(), RecognizeTextType(finding.second)) != types.end())
            out.push_back(finding);
    }
    return out;
}

QMap<QString, int> redactionCountsByTitle(const std::vector<RedactionFinding> &findings)
{
    QMap<QString, int> counts;
    // Starting every title at 0 keeps kinds without findings in the map. The titles for IPv6 and
    // Amex are present too but stay at 0, because their findings are moved to the other title
    // below.
    for (const TypeInfo &info : kTypes)
        counts.insert(QString::fromLatin1(info.raw), 0);
    for (const RedactionFinding &finding : findings) {
        auto type = RecognizeTextType(finding.second);
        if (type == RecognizeTextType::ipv6Address)
            type = RecognizeTextType::ipv4Address;
        else if (type == RecognizeTextType::amexCardNumber)
            type = RecognizeTextType::masterCardNumber;
        const QString title = rawValue(type);
        if (!title.isEmpty())
            ++counts[title];
    }
    return counts;
}

std::vector<StripReading> readStrips(const QImage &image, const std::function<bool()> &cancelled,
                                     QString *failure)
{
    std::vector<StripReading> readings;
    if (image.isNull())
        return readings;
    // Falls back to 1 so that the divisions below cannot be by zero. At ratio 2, a picture 2400
    // pixels high is 1200 points and so exceeds the strip limit.
    const qreal scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
    const qreal stripHeight = std::min(image.height() / scale, kMaxStripHeight);
    const QList<QImage> strips = qv::image::strips(image, stripHeight);
    // All strips in one reading, so that both cores stay busy up to the last line.
    std::vector<std::optional<std::vector<vision::TextObservation>>> read;
    // When cancelled beforehand, `read` stays empty and each strip below is returned with its size
    // but no observations.
    if (!(cancelled && cancelled())) {
        read = vision::recognizeTexts({strips.begin(), strips.end()},
                                      {0, cancelled, [failure](const QString &why) {
                                           // A later reason overwrites an earlier one.
                                           if (failure)
                                               *failure = why;
                                       }});
    }
    for (qsizetype i = 0; i < strips.size(); ++i) {
        StripReading reading;
        // The size is set even for an unread strip, because findings needs its height to place the
        // strips above it.
        reading.size = QSizeF(strips.at(i).size()) / scale;
        if (size_t(i) < read.size())
            reading.observations = std::move(read[size_t(i)]);
        readings.push_back(std::move(reading));
    }
    return readings;
}

RecognizeTextImage::RecognizeTextImage(std::vector<RecognizeTextType> recognizePatterns)
    : recognizePatterns(std::move(recognizePatterns))
{ }

void RecognizeTextImage::recognizeText(
    const std::optional<QImage> &image,
    std::function<void(std::vector<RedactionFinding>)> completion)
{
    if (!image || image->isNull())
        return;
    // The work runs on a copy, so the caller's object may go away meanwhile and its wordFound and
    // patternFound are not touched from the background thread.
    auto run = std::make_shared<RecognizeTextImage>(*this);
    qv::DispatchQueue::global(qv::QualityOfService::UserInteractive)
        .async([run, picture = *image, completion = std::move(completion)] {
            auto found = run->findings(readStrips(picture));
            qv::DispatchQueue::main().async(
                [completion, found = std::move(found)] { completion(found); });
        });
}

std::vector<RedactionFinding> RecognizeTextImage::findings(const std::vector<StripReading> &strips)
{
    std::vector<RedactionFinding> found;
    double offset = 0;
    // Strips are stored top first but the origin is at the bottom, hence the reverse walk. Strips
    // of 1000, 1000 and 500 points get the offsets 1500, 500 and 0.
    for (auto it = strips.rbegin(); it != strips.rend(); ++it) {
        if (it->observations) {
            auto part = sensitiveRects(*it->observations, offset, it->size);
            std::move(part.begin(), part.end(), std::back_inserter(found));
        }
        // Unread strips count as well; without their height, everything above them would be placed
        // too low.
        offset += it->size.height();
    }
    return found;
}

std::vector<RedactionFinding>
RecognizeTextImage::sensitiveRects(const std::vector<vision::TextObservation> &observations,
                                   double yOffset, const QSizeF &stripSize)
{
    std::vector<RedactionFinding> found;
    // Boxes arrive as fractions of the strip. In a strip 800 x 1000 points with yOffset 500, left
    // 0.1 becomes x = 80 and a vertical edge at 0.5 becomes y = 1000.
    const auto add = [&](const QRectF &box, RecognizeTextType type) {
        const QPointF a(box.left() * stripSize.width(), box.top() * stripSize.height() + yOffset);
        const QPointF b(box.right() * stripSize.width(),
                        box.bottom() * stripSize.height() + yOffset);
        found.emplace_back(QRectF(a, b).normalized(), int(type));
    };
    for (const vision::TextObservation &observation : observations) {
        // Skipped before wordFound is looked at, so a waiting keyword stays in force past an empty
        // line.
        if (observation.text.isEmpty())
            continue;
        const CleanedLine line = cleaned(observation.text);
        // The previous line was a keyword without a value. A line without spaces or asterisks is
        // taken whole as that value; any other line is matched in the usual way, and the keyword
        // is forgotten in both cases.
        if (wordFound) {
            wordFound = false;
            if (!line.text.contains(QLatin1Char(' ')) && !line.text.contains(QLatin1Char('*'))) {
                // A key on its own line needs at least 13 characters. A shorter one is not
                // reported but still uses up the keyword.
                if (!(patternFound == RecognizeTextType::apiKey && line.text.size() <= 12))
                    add(observation.boundingBox, patternFound);
                continue;
            }
        }
        const LineMatches result = matchSensitivePatterns(line.text);
        if (result.keywordOnly) {
            wordFound = true;
            patternFound = result.type;
            continue;
        }
        wordFound = false;
        for (const Match &match : result.matches) {
            const auto box = boxOf(observation, line, match.location, match.length);
            if (!box)
                continue;
            // Only a keyword parted from its value by a mere space is in doubt; with ":", "=" or
            // ":-" between them, the value is reported without measuring the gap.
            if (!isKeywordType(match.type) || match.separator != QLatin1String(" ")) {
                add(*box, match.type);
                continue;
            }
            // The value's location less one leaves out the separating space: in "pwd abc" the
            // value starts at 4, so the keyword is the 3 characters from 0. With its right edge at
            // 0.200, a value starting at 0.202 is dropped and one at 0.210 is reported. If the
            // keyword has no box, the value is kept.
            const auto keyword = boxOf(observation, line, 0, match.location - 1);
            if (!keyword || box->left() - keyword->right() > kKeywordGap)
                add(*box, match.type);
        }
    }
    return found;
}

RecognizeTextImage::LineMatches
RecognizeTextImage::matchSensitivePatterns(const QString &line) const
{
    static const bool patternErrors = hasPatternErrors();
    LineMatches result;
    // The order of recognizePatterns matters, because a keyword kind can end the loop early and
    // the kinds after it are then not tried on this line.
    for (RecognizeTextType type : recognizePatterns) {
        if (!isKeywordType(type)) {
            const QRegularExpression &pattern = patternOf(type);
            if (patternErrors && !pattern.isValid())
                continue;
            // One line can hold several hits, such as two e-mail addresses, and each gets its own
            // match.
            auto it = pattern.globalMatch(line);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                result.matches.push_back({m.capturedStart(), m.capturedLength(), type, {}});
            }
            continue;
        }
        const KeywordForm &form = keywordFormOf(type);
        if (patternErrors && (!form.keyword.isValid() || !form.value.isValid()))
            continue;
        if (!form.keyword.match(line).hasMatch())
            continue;
        std::vector<QRegularExpressionMatch> values;
        // The value pattern is anchored at both ends, so it gives at most one match per line.
        auto it = form.value.globalMatch(line);
        while (it.hasNext())
            values.push_back(it.next());
        // Reached by a bare keyword and also by one followed by several words, such as "login to
        // continue". Matches already collected from earlier kinds are dropped, and the caller
        // waits for the next line.
        if (values.empty())
            return {{}, true, type};
        // An asterisk marks a value that is already masked. Matches of earlier kinds are kept, but
        // the line is not searched further and does not count as a keyword waiting for its value.
        if (values.front().captured(3).contains(QLatin1Char('*')))
            return {result.matches, false, RecognizeTextType::emailAddress};
        for (const QRegularExpressionMatch &m : values) {
            const QString value = m.captured(m.lastCapturedIndex());
            if (value.contains(QLatin1Char(' ')))
                continue;
            // Keys on the keyword's line need at least 12 characters: "token=abc" gives no match,
            // and it does not make the next line a value either. Passwords have no minimum length.
            if (type == RecognizeTextType::apiKey && value.size() <= 11)
                continue;
            result.matches.push_back(
                {m.capturedStart(3), m.capturedLength(3), type, m.captured(2)});
        }
    }
    result.keywordOnly = false;
    result.type = RecognizeTextType::emailAddress;
    return result;
}

} // namespace qv::editor

// Sensitive text: the line rules on recognised lines (a table), strips and their offsets, the
// menu's counts, the canvas's redaction boxes, and the whole road on generated screenshots read
// by the real recogniser: each kind found and counted, ordinary words left alone, Redact covering
// the chosen kinds so that the exported picture no longer shows them, a second picture loaded
// during a run keeping only its own findings, and a picture the text-reading helper failed on
// (missing, killed, lying, answering nonsense) told apart from one without findings.

#include "annotation/editor/annotationmanager.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/editor/recognizetext.h"
#include "annotation/editor/sensitivetextdetection.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/boxshapes.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/vision/textrecognition.h"
#include "testsupport.h"
#include "ui/custombutton.h"
#include "ui/menurowbutton.h"

#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace qv::editor;
using qv::vision::TextObservation;
using Type = RecognizeTextType;

namespace {

// A recognised line whose characters sit 0.01 apart (0.008 wide) along a strip.
TextObservation line(const QString &text)
{
    TextObservation o;
    o.text = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        o.characterBoxes.push_back(
            text.at(i) == QLatin1Char(' ') ? QRectF() : QRectF(0.01 * double(i), 0.4, 0.008, 0.2));
    }
    o.boundingBox = QRectF(0, 0.4, 0.01 * double(text.size() - 1) + 0.008, 0.2);
    return o;
}

// Where characters start .. start + length - 1 of a line land on a 1000 x 100 point strip.
QRectF placed(int start, int length)
{
    return QRectF(QPointF(10.0 * start, 40), QPointF(10.0 * (start + length - 1) + 8, 60));
}

const std::vector<Type> kFirstPass{Type::emailAddress, Type::password, Type::apiKey,
                                   Type::ipv4Address, Type::ipv6Address};
const std::vector<Type> kCards{Type::amexCardNumber, Type::masterCardNumber};

struct Expected
{
    int start;
    int length;
    Type type;
};

} // namespace

TEST(SensitiveText, LinesAreMatchedByKindKeywordAndValue)
{
    const struct
    {
        QStringList lines;
        std::vector<Type> types;
        std::vector<Expected> found; // on the last line
    } cases[] = {
        // A keyword, a colon and a value: the value only.
        {{"password: abcdefgh"}, kFirstPass, {{10, 8, Type::password}}},
        {{"password hunter22"}, kFirstPass, {{9, 8, Type::password}}},
        // Asterisks hide nothing worth covering, and no later kind is tried on the line.
        {{"password = ********"}, kFirstPass, {}},
        {{"pwd=****10.0.0.1"}, kFirstPass, {}},
        // A lone keyword makes the next line its value when it is one word.
        {{"Password", "hunter22"}, kFirstPass, {{0, 8, Type::password}}},
        {{"password", "mail a@b.com"}, kFirstPass, {{5, 7, Type::emailAddress}}},
        {{"password", "hunter*22"}, kFirstPass, {}},
        // Keys need twelve characters, thirteen on the line after a lone keyword.
        {{"token: abcdefghijk"}, kFirstPass, {}},
        {{"token: abcdefghijkl"}, kFirstPass, {{7, 12, Type::apiKey}}},
        {{"token", "abcdefghijkl"}, kFirstPass, {}},
        {{"token", "abcdefghijklm"}, kFirstPass, {{0, 13, Type::apiKey}}},
        // A line that starts with a keyword but is no keyword-value pair hides the whole line
        // and hands the keyword on.
        {{"login a@b.co x", "s3cretvalue"}, kFirstPass, {{0, 11, Type::password}}},
        {{"login a@b.co x"}, kFirstPass, {}},
        {{"Contact:jane.doe@example.com today"}, kFirstPass, {{8, 20, Type::emailAddress}}},
        {{"10.0.0.1"}, kFirstPass, {{0, 8, Type::ipv4Address}}},
        {{"10:0:0:1"}, kFirstPass, {{0, 8, Type::ipv4Address}}},
        {{"fe80::1"}, kFirstPass, {}},
        {{"2001:db8:85a3:0:0:8a2e:370:7334"}, kFirstPass, {{0, 31, Type::ipv6Address}}},
        {{"4111 1111 1111 1111"}, kCards, {{0, 19, Type::masterCardNumber}}},
        {{"4111-1111-1111-1111"}, kCards, {{0, 19, Type::masterCardNumber}}},
        {{"pay 4111111111111111 now"}, kCards, {{4, 16, Type::masterCardNumber}}},
        {{"3782 822463 10005"}, kCards, {{0, 17, Type::amexCardNumber}}},
        // Ordinary words, dates, versions and phone numbers are none of the kinds.
        {{"The quick brown fox, version 1.2.3 on 2024-05-01"}, kFirstPass, {}},
        {{"Call +1 (555) 010-4477 or 555 0104 4770 today"}, kCards, {}},
        {{"Keyboard shortcuts and passwords policy"}, kFirstPass, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join(QStringLiteral(" / ")).toStdString());
        RecognizeTextImage recogniser(c.types);
        std::vector<RedactionFinding> found;
        for (const QString &text : c.lines)
            found = recogniser.sensitiveRects({line(text)}, 0, QSizeF(1000, 100));
        ASSERT_EQ(found.size(), c.found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].second, int(c.found[i].type));
            EXPECT_EQ(found[i].first, placed(c.found[i].start, c.found[i].length));
        }
    }
}

TEST(SensitiveText, StripsAreReadTopFirstAndPlacedFromTheBottom)
{
    // 2500 points at two pixels per point: strips of 1000, 1000 and 500 points.
    QImage tall(80, 5000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    tall.setDevicePixelRatio(2);
    const auto strips = readStrips(tall);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[0].size, QSizeF(40, 1000));
    EXPECT_EQ(strips[1].size, QSizeF(40, 1000));
    EXPECT_EQ(strips[2].size, QSizeF(40, 500));

    // The same address in each strip: the bottom strip's finding comes first, and the top
    // strip's is raised by the 1500 points below it.
    std::vector<StripReading> read;
    for (qreal height : {1000.0, 1000.0, 500.0})
        read.push_back({QSizeF(1000, height), std::vector<TextObservation>{line("10.0.0.1")}});
    read[1].observations.reset(); // an unread strip still counts for the strips above
    RecognizeTextImage recogniser(kFirstPass);
    const auto found = recogniser.findings(read);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_DOUBLE_EQ(found[0].first.top(), 0.4 * 500);
    EXPECT_DOUBLE_EQ(found[1].first.top(), 0.4 * 1000 + 1500);
}

TEST(SensitiveText, MenuCountsAndChoicesGroupTheKinds)
{
    const std::vector<RedactionFinding> found{{QRectF(0, 0, 1, 1), int(Type::ipv4Address)},
                                              {QRectF(0, 1, 1, 1), int(Type::ipv6Address)},
                                              {QRectF(0, 2, 1, 1), int(Type::amexCardNumber)},
                                              {QRectF(0, 3, 1, 1), int(Type::masterCardNumber)},
                                              {QRectF(0, 4, 1, 1), int(Type::emailAddress)}};
    const auto counts = redactionCountsByTitle(found);
    EXPECT_EQ(counts.value(QStringLiteral("IP addresses")), 2);
    EXPECT_EQ(counts.value(QStringLiteral("Credit Card numbers")), 2);
    EXPECT_EQ(counts.value(QStringLiteral("Email addresses")), 1);
    EXPECT_EQ(counts.value(QStringLiteral("IPv6 addresses"), -1), 0);
    EXPECT_EQ(counts.value(QStringLiteral("Amex Card numbers"), -1), 0);
    EXPECT_EQ(counts.value(QStringLiteral("Passwords"), -1), 0);

    // Unchecking "IP addresses" drops both address kinds from the chosen findings.
    AnnotationTitlebarAccesoryVC bar;
    bar.savedRedactionOption = {true, true, true, false, true};
    const auto chosen = redactionResults(found, recognizeTextTypes(bar.chosenRedactionTypes()));
    EXPECT_EQ(chosen.size(), 3u);
    EXPECT_FALSE(recognizeTextTypeFromRaw(QStringLiteral("Phone numbers")));
    EXPECT_EQ(recognizeTextTypeFromRaw(QStringLiteral("Amex Card numbers")), Type::amexCardNumber);
}

TEST(SensitiveText, RedactionBoxesReplaceEachOtherAndUndoAsOneStep)
{
    AnnotationViewController host;
    host.resize(800, 600);
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    host.loadImage(picture, 2000, 2000);
    AnnotationView *canvas = host.annotationView();
    canvas->setColor(QColor(255, 0, 0, 80)); // a translucent drawing colour
    const auto boxes = [&] {
        std::vector<qv::shapes::FilledSquareAnnotation *> out;
        for (auto *shape : canvas->shapes()) {
            auto *box = qobject_cast<qv::shapes::FilledSquareAnnotation *>(shape);
            if (box && box->isRedaction)
                out.push_back(box);
        }
        return out;
    };
    const std::vector<RedactionFinding> found{{QRectF(10, 20, 100, 10), int(Type::password)},
                                              {QRectF(50, 150, 80, 12), int(Type::apiKey)}};
    canvas->replaceRedactionBoxes(found);
    ASSERT_EQ(boxes().size(), 2u);
    // Placed over the finding (image points, origin bottom-left), one point taller at top and
    // bottom, and opaque.
    const QRectF expected(canvas->mainLayer()->mapFromItem(canvas->imgLayer(), QPointF(10, 19)),
                          QSizeF(100, 12));
    EXPECT_EQ(boxes()[0]->frame(), expected);
    EXPECT_EQ(boxes()[0]->backgroundColor().alpha(), 255);

    canvas->replaceRedactionBoxes({found[1]});
    EXPECT_EQ(boxes().size(), 1u);
    canvas->undoManager()->undo();
    EXPECT_EQ(boxes().size(), 2u);
    canvas->replaceRedactionBoxes({});
    EXPECT_TRUE(boxes().empty());
}

namespace {

// A generated screenshot: ordinary text with one secret of each kind, in one font, size and
// look.
struct Sheet
{
    QImage image;
    QStringList secrets;
};

Sheet sheet(const QString &family, int pixels, bool dark, int variant = 0)
{
    const QStringList secrets = variant == 0
        ? QStringList{QStringLiteral("jane.doe@example.com"), QStringLiteral("hunter22"),
                      QStringLiteral("192.168.10.42"),        QStringLiteral("Zx81Qp47Lm29Rt55"),
                      QStringLiteral("4111 1111 1111 1111"),  QStringLiteral("5500-0000-0000-0004"),
                      QStringLiteral("3782 822463 10005")}
        : QStringList{QStringLiteral("max.power@mailhost.org"),
                      QStringLiteral("opensesame9"),
                      QStringLiteral("10.20.30.40"),
                      QStringLiteral("Qw73Er19Ty88Ui20"),
                      QStringLiteral("6011000990139424"),
                      QStringLiteral("4012 8888 8888 1881"),
                      QStringLiteral("3714-496353-98431")};
    const QStringList lines{
        QStringLiteral("Meeting notes from the weekly planning session"),
        QStringLiteral("Contact: ") + secrets[0] + QStringLiteral(" for the report"),
        QStringLiteral("password: ") + secrets[1],
        QStringLiteral("The server at ") + secrets[2] + QStringLiteral(" answered quickly"),
        QStringLiteral("token: ") + secrets[3],
        QStringLiteral("Card ") + secrets[4] + QStringLiteral(" was charged today"),
        QStringLiteral("Backup card ") + secrets[5] + QStringLiteral(" expires soon"),
        QStringLiteral("Amex ") + secrets[6] + QStringLiteral(" on file"),
        QStringLiteral("Call the office on +1 (555) 010-4477 after lunch"),
        QStringLiteral("The quick brown fox jumps over the lazy dog")};
    const int step = pixels * 2;
    QImage image(pixels * 40, step * (int(lines.size()) + 1), QImage::Format_RGB32);
    image.fill(dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x22, 0x22, 0x22));
    int y = step;
    for (const QString &text : lines) {
        painter.drawText(pixels, y, text);
        y += step;
    }
    painter.end();
    return {image, secrets};
}

QString readBack(const QImage &image)
{
    const auto lines = qv::vision::recognizeText(image);
    QStringList texts;
    for (const auto &l : lines.value_or(std::vector<TextObservation>{}))
        texts.append(l.text);
    return texts.join(QLatin1Char('\n'));
}

class ScreenshotRedaction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = std::make_shared<AnnotationManager>();
        window = manager->annotateWindow();
        ASSERT_TRUE(window);
        window->sensitiveTextDetection()->passFinished = [this](int pass) { passes.append(pass); };
        window->titlebar()->savedRedactionOption = {true, true, true, true, true};
    }
    void TearDown() override { manager->closeWindow(); }

    // Loads the picture as a capture and waits for both passes.
    void open(const QImage &image)
    {
        passes.clear();
        window->loadImage(image, std::nullopt, 1.0);
        ASSERT_TRUE(qvtest::waitUntil([&] { return passes.contains(2); }, 120000));
    }
    QImage exported()
    {
        QImage out;
        bool ready = false;
        window->surface()->renderAnnotatedImage([&](const QImage &image) {
            out = image;
            ready = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return ready; }, 20000));
        return out;
    }
    // The first line of the Redact menu.
    QString menuHeader() const
    {
        const auto items = window->titlebar()->redactionMenu()->actions();
        auto *item = items.isEmpty() ? nullptr : qobject_cast<QWidgetAction *>(items.first());
        auto *label = item ? qobject_cast<QLabel *>(item->defaultWidget()) : nullptr;
        return label ? label->text() : QString();
    }
    int redactionBoxes() const
    {
        auto *canvas = dynamic_cast<CanvasHostSurface *>(window->surface());
        if (!canvas)
            return -1;
        int boxes = 0;
        for (auto *shape : canvas->host()->annotationView()->shapes()) {
            auto *box = qobject_cast<qv::shapes::FilledSquareAnnotation *>(shape);
            boxes += box && box->isRedaction ? 1 : 0;
        }
        return boxes;
    }

    std::shared_ptr<AnnotationManager> manager;
    AnnotationWindowController *window = nullptr;
    QList<int> passes;
};

} // namespace

TEST_F(ScreenshotRedaction, EachKindIsCountedAndRedactedInEveryFontSizeAndLook)
{
    const struct
    {
        QString family;
        int pixels;
        bool dark;
    } looks[] = {{QStringLiteral("DejaVu Sans"), 11, false},
                 {QStringLiteral("Inter"), 13, true},
                 {QStringLiteral("DejaVu Sans"), 14, true},
                 {QStringLiteral("Inter"), 16, false}};
    for (const auto &look : looks) {
        SCOPED_TRACE(QString(look.family + QLatin1Char(' ') + QString::number(look.pixels)
                             + QLatin1String(look.dark ? " dark" : " light"))
                         .toStdString());
        const Sheet s = sheet(look.family, look.pixels, look.dark);
        open(s.image);
        const QMap<QString, int> counts = window->titlebar()->redactionDisplayResults;
        EXPECT_EQ(counts.value(QStringLiteral("Email addresses")), 1);
        EXPECT_EQ(counts.value(QStringLiteral("Passwords")), 1);
        EXPECT_EQ(counts.value(QStringLiteral("IP addresses")), 1);
        EXPECT_EQ(counts.value(QStringLiteral("API & License keys")), 1);
        EXPECT_EQ(counts.value(QStringLiteral("Credit Card numbers")), 3);
        // Nothing else: the phone number and the ordinary words are left alone.
        EXPECT_EQ(window->titlebar()->redactionInfoFoundCounter, 7);
        EXPECT_EQ(window->titlebar()->redactionInfoCounter, 7);

        // Redact with every kind chosen: none of the secrets can be read from the export,
        // the ordinary text still can.
        window->titlebar()->redactButton()->click();
        EXPECT_EQ(window->titlebar()->redactionInfoCounter, 0);
        const QString text = readBack(exported());
        EXPECT_TRUE(text.contains(QStringLiteral("lazy dog"))) << text.toStdString();
        for (const QString &secret : s.secrets) {
            const QString digits
                = QString(secret).remove(QRegularExpression(QStringLiteral("[ -]")));
            EXPECT_FALSE(text.contains(secret.left(6))) << secret.toStdString() << "\n"
                                                        << text.toStdString();
            EXPECT_FALSE(QString(text)
                             .remove(QRegularExpression(QStringLiteral("[ -]")))
                             .contains(digits.left(8)))
                << secret.toStdString();
        }
    }
}

TEST_F(ScreenshotRedaction, RedactCoversOnlyTheCheckedKinds)
{
    const Sheet s = sheet(QStringLiteral("DejaVu Sans"), 14, false);
    open(s.image);
    AnnotationTitlebarAccesoryVC *bar = window->titlebar();
    // "IP addresses" unchecked: the badge counts six, and Redact leaves the address readable.
    bar->redactionRowToggled(3, false);
    EXPECT_EQ(bar->redactionInfoCounter, 6);
    bar->redactButton()->click();
    QString text = readBack(exported());
    EXPECT_TRUE(text.contains(s.secrets[2])) << text.toStdString();
    EXPECT_FALSE(text.contains(s.secrets[1])) << text.toStdString();
    // Nothing checked: every redaction box goes.
    for (int row = 0; row < 5; ++row)
        bar->redactionRowToggled(row, false);
    bar->redactButton()->click();
    text = readBack(exported());
    EXPECT_TRUE(text.contains(s.secrets[1].left(6))) << text.toStdString();
}

TEST_F(ScreenshotRedaction, ASecondPictureLoadedDuringARunKeepsOnlyItsOwnFindings)
{
    // The first picture is large, so its run is still reading when the second one arrives.
    Sheet first = sheet(QStringLiteral("DejaVu Sans"), 14, false, 0);
    QImage big(first.image.width(), first.image.height() * 4, QImage::Format_RGB32);
    {
        QPainter p(&big);
        for (int i = 0; i < 4; ++i)
            p.drawImage(0, i * first.image.height(), first.image);
    }
    const Sheet second = sheet(QStringLiteral("Inter"), 14, false, 1);
    passes.clear();
    window->loadImage(big, std::nullopt, 1.0);
    window->loadImage(second.image, std::nullopt, 1.0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return passes.contains(2); }, 120000));
    // Let any late result of the first run arrive before looking.
    bool drained = false;
    qv::DispatchQueue::global(qv::QualityOfService::UserInteractive).asyncBarrier([&] {
        qv::DispatchQueue::main().async([&] { drained = true; });
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return drained; }, 120000));
    qvtest::spin(50);
    EXPECT_EQ(passes, (QList<int>{1, 2}));
    EXPECT_EQ(window->titlebar()->redactionInfoFoundCounter, 7);
    window->titlebar()->redactButton()->click();
    const QString text = readBack(exported());
    for (const QString &secret : second.secrets)
        EXPECT_FALSE(text.contains(secret.left(6))) << text.toStdString();
}

TEST_F(ScreenshotRedaction, EnginesLoadedWhileTheCaptureRunsReadTheFirstPicture)
{
    // A capture starting preloads the editor: the reading engines load on a worker while the
    // picture arrives, and the reading waits for them instead of loading its own.
    manager->preloadWindow();
    const Sheet s = sheet(QStringLiteral("DejaVu Sans"), 14, false);
    open(s.image);
    EXPECT_EQ(window->titlebar()->redactionInfoFoundCounter, 7);
    EXPECT_EQ(
        window->titlebar()->redactionDisplayResults.value(QStringLiteral("Credit Card numbers")),
        3);
}

TEST_F(ScreenshotRedaction, APictureWhoseTextCouldNotBeReadIsNotTakenForOneWithoutFindings)
{
    AnnotationTitlebarAccesoryVC *bar = window->titlebar();
    const auto header = [this] { return menuHeader(); };
    const QString folder = qvtest::testHome() + QStringLiteral("/helpers");
    const auto script = [&folder](const QString &name, const QByteArray &body) {
        const QString path
            = qvtest::writeFile(folder + QLatin1Char('/') + name, "#!/bin/sh\n" + body + '\n');
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const struct
    {
        const char *what;
        QString helper;
    } helpers[] = {
        {"missing", folder + QStringLiteral("/none")},
        {"killed", script(QStringLiteral("killed"), "kill -9 $$")},
        {"lying about its progress",
         script(QStringLiteral("lies"), R"(while :; do printf 'p\000\000\000\000'; done)")},
        {"answering nonsense",
         script(QStringLiteral("nonsense"), R"(printf 'r\001\000\000\000\002'; exec sleep 30)")},
    };
    const Sheet s = sheet(QStringLiteral("DejaVu Sans"), 14, false);
    for (const auto &h : helpers) {
        SCOPED_TRACE(h.what);
        qv::vision::releaseEngines();
        qputenv("QV_READ_TEXT_HELPER", h.helper.toLocal8Bit());
        open(s.image);
        EXPECT_TRUE(header().contains(QStringLiteral("could not be read")))
            << header().toStdString();
        EXPECT_TRUE(bar->redactButton()->isDisabled());
        EXPECT_EQ(bar->redactionInfoFoundCounter, 0);
    }
    qunsetenv("QV_READ_TEXT_HELPER");
    qv::vision::releaseEngines();

    // A picture without text found is told apart: the choices as always, nothing to redact.
    QImage blank(600, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    open(blank);
    EXPECT_EQ(header(), QStringLiteral("Select Info to Redact:"));
    EXPECT_EQ(bar->redactionInfoFoundCounter, 0);
    EXPECT_TRUE(bar->redactButton()->isDisabled());
}

// A reader that answers boxes that are numbers but not places on the picture (1e300, off its
// edges, or inside it but holding no whole pixel: 1e-300 wide and high, no width) is not
// believed: the picture is told as one whose text could not be read, never as one whose findings
// Redact covered. The empty box is no place: nothing is found there.
TEST_F(ScreenshotRedaction, BoxesThatCoverNothingOfThePictureAreNeverARedaction)
{
    AnnotationTitlebarAccesoryVC *bar = window->titlebar();
    const struct
    {
        const char *what;
        const char *box;
        bool read;
    } answers[] = {
        {"boxes of 1e300", "1e300,1e300,1e300,1e300", false},
        {"past the right edge", "1.5,0.4,0.2,0.1", false},
        {"below the picture", "0.1,-0.6,0.2,0.1", false},
        {"wider than the picture", "0.5,0.4,0.7,0.1", false},
        {"without width", "0.3,0.4,0,0.1", false},
        {"1e-300 wide and high", "0.3,0.4,1e-300,1e-300", false},
        {"empty", "0,0,0,0", true},
    };
    const QByteArray built = qgetenv("QV_READ_TEXT_HELPER");
    const Sheet s = sheet(QStringLiteral("DejaVu Sans"), 14, false);
    for (const auto &a : answers) {
        SCOPED_TRACE(a.what);
        qv::vision::releaseEngines();
        qputenv("QV_READ_TEXT_HELPER", QV_READ_TEXT_STANDIN);
        qputenv("QV_STANDIN_BOX", a.box);
        open(s.image);
        if (!a.read) {
            EXPECT_TRUE(menuHeader().contains(QStringLiteral("could not be read")))
                << menuHeader().toStdString();
            EXPECT_TRUE(bar->redactButton()->isDisabled());
            EXPECT_EQ(bar->redactionInfoFoundCounter, 0);
            continue;
        }
        // The address was read without a place: nothing is claimed found.
        EXPECT_EQ(bar->redactionInfoFoundCounter, 0);
        EXPECT_TRUE(bar->redactButton()->isDisabled());
    }
    // A box on the picture is covered, and Redact is done.
    qunsetenv("QV_STANDIN_BOX");
    qv::vision::releaseEngines();
    open(s.image);
    EXPECT_EQ(bar->redactionInfoCounter, 1);
    bar->redactButton()->click();
    EXPECT_EQ(redactionBoxes(), 1);
    EXPECT_EQ(bar->redactionInfoCounter, 0);
    qputenv("QV_READ_TEXT_HELPER", built);
    qv::vision::releaseEngines();
}

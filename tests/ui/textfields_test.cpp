/*
 * Checks the text widgets: a vertically centred label, a clickable label, a search field with icon
 * and clear button, a field that grows with its text, a link-aware text view and a style without
 * focus rings. Input goes through simulated keys and clicks, and results come back through
 * callbacks that write into local variables. Named colours, the link handler and the application
 * style are set outside any single widget, so the order of steps matters in the tests that touch
 * them.
 */
#include "testsupport.h"
#include "ui/colors.h"
#include "ui/textfields.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QStyleFactory>
#include <QTest>

TEST(TextFields, VerticalCentreCellIndentsOnlyLeftAlignedText)
{
    QVVerticalCenterTextFieldCell cell;
    cell.setContentsMargins(0, 0, 0, 0);
    cell.setText(QStringLiteral("One line"));
    cell.resize(200, 100);
    const double lineHeight = QFontMetricsF(cell.font()).height();
    cell.setAlignment(Qt::AlignLeft);
    QRectF r = cell.titleRectForBounds(QRectF(0, 0, 200, 100));
    // Left-aligned text starts 15 in and loses the same 15 of width: 200 - 15 = 185.
    EXPECT_DOUBLE_EQ(r.x(), 15);
    EXPECT_DOUBLE_EQ(r.width(), 185);
    EXPECT_NEAR(r.center().y(), 50, 0.01);
    EXPECT_NEAR(r.height(), lineHeight, 1);

    cell.setAlignment(Qt::AlignHCenter);
    r = cell.titleRectForBounds(QRectF(0, 0, 200, 100));
    EXPECT_DOUBLE_EQ(r.x(), 0);

    // A text taller than the cell keeps the whole rectangle.
    cell.setText(QString(400, QLatin1Char('w')).replace(QLatin1String("ww"), QLatin1String("w ")));
    r = cell.titleRectForBounds(QRectF(0, 0, 200, 20));
    EXPECT_DOUBLE_EQ(r.height(), 20);
    EXPECT_DOUBLE_EQ(r.y(), 0);
}

TEST(TextFields, ClickableLabelCallsItsHandlerAndShowsItsCursor)
{
    ClickableTextField field;
    field.resize(100, 20);
    int clicks = 0;
    field.setHandler([&] { ++clicks; });
    QTest::mouseClick(&field, Qt::LeftButton);
    QTest::mouseClick(&field, Qt::RightButton, {}, QPoint(5, 5), 300);
    // The right click must not reach the handler.
    EXPECT_EQ(clicks, 1);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    field.setCursor(Qt::CrossCursor);
    QApplication::sendEvent(&field, &enter);
    EXPECT_EQ(field.cursor().shape(), Qt::CrossCursor); // no cursor set: left alone
    QApplication::sendEvent(&field, &leave);
    EXPECT_EQ(field.cursor().shape(), Qt::CrossCursor);
    field.setCursorOverride(QCursor(Qt::PointingHandCursor));
    QApplication::sendEvent(&field, &enter);
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    QApplication::sendEvent(&field, &leave);
    // Leaving sets the arrow and does not bring back the cross cursor that was there before.
    EXPECT_EQ(field.cursor().shape(), Qt::ArrowCursor);
}

TEST(TextFields, SearchFieldShowsClearOnlyWithTextAndReportsReturnAndClear)
{
    ImageTextField search;
    search.resize(240, 28);
    // isVisible() is true only when the parents are shown too, so the checks on the clear button
    // need a shown field.
    search.show();
    EXPECT_EQ(search.textField()->placeholderText(), QStringLiteral("Text"));
    EXPECT_FALSE(search.iconView()->pixmap().isNull());
    QStringList ended;
    search.didEndEditing = [&](const QString &t) { ended << t; };

    QLineEdit *edit = search.textField();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return); // empty: nothing reported
    EXPECT_TRUE(ended.isEmpty());
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_TRUE(search.cancelButton()->isVisible());
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Two backspaces remove "ab"; the button goes with the last character.
    EXPECT_FALSE(search.cancelButton()->isVisible());
    QTest::keyClicks(edit, QStringLiteral("cat"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(ended, QStringList{QStringLiteral("cat")});

    QTest::mouseClick(search.cancelButton(), Qt::LeftButton);
    // Clearing is reported as an empty string, so a listener can drop its filter; Return on an
    // empty field reports nothing.
    EXPECT_EQ(ended, (QStringList{QStringLiteral("cat"), QString()}));
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(search.cancelButton()->isVisible());
    // Cleared by the program (another dashboard chosen), the clear button goes too.
    QTest::keyClicks(edit, QStringLiteral("dog"));
    EXPECT_TRUE(search.cancelButton()->isVisible());
    edit->clear();
    // Called after the text is emptied, since the button's state follows the text at that moment.
    search.updateClearButton();
    EXPECT_FALSE(search.cancelButton()->isVisible());

    // Layout: icon square at the left, text from 2 inside it to 10 before the clear button.
    EXPECT_EQ(search.iconView()->geometry(), QRect(0, 0, 28, 28));
    // The magnifier keeps its own 16 px in the middle of that square (blown up to the field's
    // height it crowded the field's edge); a lower field shrinks it.
    const auto drawnBox = [&search] {
        const QImage drawn = search.iconView()->grab().toImage();
        QRect box;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != drawn.pixel(0, 0))
                    box |= QRect(x, y, 1, 1);
        return QRectF(box.topLeft() / drawn.devicePixelRatio(),
                      box.size() / drawn.devicePixelRatio());
    };
    const QRectF magnifier = drawnBox();
    EXPECT_GE(magnifier.width(), 12);
    EXPECT_LE(magnifier.width(), 16);
    EXPECT_LE(magnifier.height(), 16);
    // The icon square is 28 wide, so its middle is 14; the tolerance allows for a drawing that is
    // not symmetric.
    EXPECT_NEAR(magnifier.center().x(), 14, 1.5);
    EXPECT_NEAR(magnifier.center().y(), 14, 1.5);
    // QRect::right() is the last column inside, so + 1 gives the real edge: 240 - 10 = 230.
    EXPECT_EQ(search.cancelButton()->geometry().right() + 1, 230);
    // The icon square ends at 28 and the text starts 2 inside it.
    EXPECT_EQ(edit->x(), 26);
    EXPECT_EQ(edit->geometry().right() + 1 + 10, search.cancelButton()->x());

    // Without clearing the button never shows and takes no room.
    search.setClearEnabled(false);
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_FALSE(search.cancelButton()->isVisible());
    EXPECT_EQ(search.cancelButton()->width(), 0);
    // With the button at width 0 the text takes over its right edge, 230.
    EXPECT_EQ(edit->geometry().right() + 1, 230);
    search.resize(240, 10);
    EXPECT_LE(drawnBox().width(), 10);
}

TEST(TextFields, PlaceholderColourFallsBackToMidGrey)
{
    ImageTextField search;
    search.setPlaceholderString(QStringLiteral("Search"));
    EXPECT_EQ(search.textField()->placeholderText(), QStringLiteral("Search"));
    // Checked before the name is registered, since from then on the lookup finds a colour and the
    // fallback is no longer used.
    EXPECT_EQ(search.textField()->palette().color(QPalette::PlaceholderText),
              QColor(128, 128, 128));
    qv::color::registerNamedColor(QStringLiteral("main-list-search-placeholder"), Qt::red);
    search.setFont(QFont(search.font().family(), 15));
    // The colour was registered after the field was built, so the field must have looked the name
    // up again by now.
    EXPECT_EQ(search.textField()->palette().color(QPalette::PlaceholderText), QColor(Qt::red));
    EXPECT_EQ(search.textField()->font().pointSize(), 15);
}

TEST(TextFields, GrowingFieldFollowsItsTextAndReportsPlainClicks)
{
    TextFieldGrow field;
    field.setText(QStringLiteral("Title of a capture"));
    // The width is the text's advance plus 5, rounded up so that the last glyph is not cut.
    EXPECT_EQ(field.sizeHint().width(),
              static_cast<int>(
                  std::ceil(QFontMetricsF(field.font()).horizontalAdvance(field.text()) + 5)));
    int clicks = 0;
    field.didClick = [&] { ++clicks; };
    field.resize(200, 24);
    // A click is reported only in the read-only state; while editing, the same click places the
    // caret.
    field.setReadOnly(true);
    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // Press, drag, release: no click.
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(5, 5), 300);
    // A move event carries no button of its own; the held left button goes into the button state,
    // which marks the move as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 5), QPointF(30, 5), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &move);
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_EQ(clicks, 1);
    // Editable: never.
    field.setReadOnly(false);
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(5, 5), 300);
    EXPECT_EQ(clicks, 1);

    field.show();
    field.setFocus();
    // The field is editable again here; Escape both empties it and gives up the focus.
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(field.hasFocus());
}

TEST(TextFields, AttributedTextViewMeasuresAndOpensLinkPaths)
{
    AttributedTextView view;
    view.resize(300, 100);
    // An empty text measures -15 in height, so code that uses this size has to expect a negative
    // value.
    EXPECT_EQ(view.intrinsicContentSize(), QSizeF(0, -15));
    view.setAttributedString(
        QStringLiteral("Shared <a href=\"https://example.test/settings/plan\">plan</a>"));
    const QSizeF size = view.intrinsicContentSize();
    EXPECT_GT(size.width(), 10);
    EXPECT_GT(size.height(), 0);
    EXPECT_FALSE(view.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    QString opened;
    // The handler is static and shared by the views. It captures a local variable by reference, so
    // it must be reset before the test returns.
    AttributedTextView::setOpenSecureHandler([&](const QString &path) { opened = path; });
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https://example.test/settings/plan")));
    // The handler gets the path alone, without scheme and host.
    EXPECT_EQ(opened, QStringLiteral("/settings/plan"));
    opened.clear();
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("plan")));
    // A relative link has no host and does not reach the handler.
    EXPECT_TRUE(opened.isEmpty());
    AttributedTextView::setOpenSecureHandler(nullptr);
}

TEST(TextFields, NoFieldDrawsAFocusRing)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget window;
    auto *plain = new QLineEdit(&window);
    plain->resize(120, 24);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    plain->clearFocus(); // activation may have focused it
    // The unfocused image is the reference for the rest of the test, so a field that still has the
    // focus would spoil each later comparison.
    ASSERT_FALSE(plain->hasFocus());
    const QImage unfocused = plain->grab().toImage();
    plain->setFocus();
    ASSERT_TRUE(plain->hasFocus());
    plain->setCursorPosition(0);
    const QImage fusionFocused = plain->grab().toImage();
    // Proves that the sampled pixel really reacts to focus; otherwise the equality below would
    // hold for any style.
    EXPECT_NE(unfocused.pixel(0, 12), fusionFocused.pixel(0, 12)); // Fusion rings the focus

    NoFocusRingStyle::installProcessWide();
    // A second call must do no harm, as more than one place may install the style.
    NoFocusRingStyle::installProcessWide();
    EXPECT_NE(qobject_cast<NoFocusRingStyle *>(QApplication::style()), nullptr);
    const QImage ours = plain->grab().toImage();
    // The field still has the focus, yet its left and top edges look as they did without it.
    EXPECT_EQ(ours.pixel(0, 12), unfocused.pixel(0, 12));
    EXPECT_EQ(ours.pixel(60, 0), unfocused.pixel(60, 0));
}

// Text annotations: the eight looks, the inset and fitting rules, resizing by the four edges,
// the record, and the in-place editing view.

#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/textannotation.h"
#include "annotation/shapes/textannotationview.h"
#include "annotation/shapes/textoptions.h"
#include "platform/foundation/userdefaults.h"
#include "ui/fontaliases.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::shapes;

namespace {

// Builds a text annotation in the state it has after editing, with a frame that fits its string
// exactly. The tests rely on that fit when they compare frames before and after a resize.
std::unique_ptr<TextAnnotation> text(const QString &s, TextStyle style = TextStyle::standard,
                                     QColor color = Qt::red, qreal size = 24)
{
    auto t = std::make_unique<TextAnnotation>(textAttributes(style, color, size));
    t->textStyle = style;
    t->string = s;
    t->isEditing = false;
    t->isInverted = false;
    t->setColor(color);
    const QSizeF inset = containerInsetFor(size);
    // Without a width limit the text is laid out unwrapped, so the used size is its natural one.
    const QSizeF used = layoutText(s, t->attributes(), std::nullopt).used;
    t->containerInset = inset;
    t->textRect = QRectF(QPointF(inset.width(), inset.height()), used);
    // The inset is added on both sides. At size 24 it is (10, 6), so the frame is 20 wider and 12
    // higher than the text, and textRect starts at (10, 6) within it.
    t->setFrame(QRectF(QPointF(40, 40), used + 2 * inset));
    return t;
}

// Draws a shape alone on a white canvas. The shape is only lent to a temporary scene, so the
// caller still owns it afterwards and can render it again.
QImage render(AnnotationShape *shape, QSize size = QSize(400, 200))
{
    QGraphicsScene scene;
    scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(size)));
    auto *canvas = new CanvasLayer(QSizeF(size));
    scene.addItem(canvas);
    shape->setParentItem(canvas);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    scene.render(&p, QRectF(QPointF(0, 0), QSizeF(size)), scene.sceneRect());
    p.end();
    // Clearing the parent detaches the shape from the canvas but leaves it in the scene;
    // removeItem() then takes it out. Without both steps the scene would delete a shape that the
    // caller's unique_ptr also deletes.
    shape->setParentItem(nullptr);
    scene.removeItem(shape);
    return img;
}

// Counts the pixels that pass the test, so a look can be checked by how much of a colour it shows,
// whatever the exact glyph positions.
int count(const QImage &img, const std::function<bool(QColor)> &test)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            n += test(img.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

// Compares channel by channel and ignores alpha. Transparent therefore counts as near black, and
// callers that care must check alpha themselves.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(TextAnnotation, FontsStylesInsetsAndCornerRadii)
{
    for (const char *name : {"SFProText-Bold", "SFProRounded-Bold", "SFMono-Bold",
                             "CerebriSans-SemiBold", "AppleColorEmoji", "Open Sans"})
        EXPECT_TRUE(qv::fonts::isAvailable(QLatin1String(name))) << name;
    // An unknown name gives no font instead of a silent substitute.
    EXPECT_FALSE(qv::fonts::font(QStringLiteral("NoSuchFont-Bold"), 12));
    // Sizes are canvas points: a 100-point font's em is about 100 units.
    const QFontMetricsF m(*qv::fonts::font(QStringLiteral("SFProText-Bold"), 100));
    // Ascent and descent together may run from 113 to 129 units, which leaves room for font
    // metrics but not for a different unit of size.
    EXPECT_NEAR(m.ascent() + m.descent(), 121, 8);

    // The raw strings are what a record stores, so each style has to survive the trip to its
    // string and back.
    for (TextStyle style : allTextStyles())
        EXPECT_EQ(textStyleFromRaw(rawValue(style)), style);
    EXPECT_EQ(rawValue(TextStyle::inverseOutlined), QStringLiteral("outlined-inverse"));
    EXPECT_EQ(imageName(TextStyle::monoBox), QStringLiteral("text-style-mono-box-toolbar"));
    EXPECT_FALSE(textStyleFromRaw(QStringLiteral("fancy")));

    // The inset grows far more slowly than the font: from 24 to 48 points it gains only 2 on each
    // side.
    EXPECT_EQ(containerInsetFor(24), QSizeF(10, 6));
    EXPECT_EQ(containerInsetFor(16), QSizeF(9, 5));
    EXPECT_EQ(containerInsetFor(48), QSizeF(12, 8));

    auto box = text(QStringLiteral("Box"), TextStyle::box, Qt::red, 30);
    box->setFrame(QRectF(0, 0, 100, 40));
    // The radius depends on the style and the frame in force at the call, so it is updated again
    // after each change below.
    box->updateCornerRadius(30);
    EXPECT_NEAR(box->cornerRadius(), 10.2, 1e-9);
    box->textStyle = TextStyle::roundedBox;
    box->setFrame(QRectF(0, 0, 30, 40));
    box->updateCornerRadius(30);
    // 15 is half the frame's width of 30, the largest radius that still fits that side.
    EXPECT_EQ(box->cornerRadius(), 15);
    box->textStyle = TextStyle::mono;
    box->updateCornerRadius(30);
    EXPECT_EQ(box->cornerRadius(), 0);

    // A text without a font records size 24 and a white outline.
    TextAnnotation bare;
    EXPECT_EQ(bare.properties().textsize, 24);
    EXPECT_EQ(bare.properties().outlineColor, QColor(Qt::white));
    EXPECT_FALSE(bare.properties().textFontName);
}

// Checks each style by the colours it leaves in a rendered image: the text colour for all of them,
// then the outline, the box and the shadow where they apply.
TEST(TextAnnotation, EachLookDrawsWhatItsDefinitionSays)
{
    const QColor blue(20, 60, 220);
    for (TextStyle style : allTextStyles()) {
        SCOPED_TRACE(rawValue(style).toStdString());
        auto t = text(QStringLiteral("Hello"), style, blue, 40);
        TextAttributes a = t->attributes();
        // Yellow is used for the box because it is far from the blue of the text, so the yellow
        // pixels counted below can be put down to the box.
        if (isBoxStyle(style)) {
            // The box takes the contrasting shade of the text colour.
            t->setBackgroundColor(Qt::yellow);
            t->updateCornerRadius(40);
        }
        t->setAttributes(a);
        const QImage img = render(t.get());
        // value() throws if a style sets no text colour, while a missing stroke colour is taken as
        // no outline.
        const QColor textColour = a.foregroundColor.value();
        const QColor outline = a.strokeColor.value_or(QColor(Qt::transparent));
        EXPECT_GT(count(img, [&](QColor c) { return near(c, textColour); }), 100);
        // An outline counts only if it is visible and differs from the text colour; otherwise its
        // pixels could not be told from the glyphs'.
        const bool outlined = outline.alpha() > 0 && !near(outline, textColour);
        const int outlinePixels
            = outlined ? count(img, [&](QColor c) { return near(c, outline); }) : 0;
        if (outlined) {
            EXPECT_GT(outlinePixels, 150);
        }
        // The comparison works both ways: box styles must show more than 500 yellow pixels, and
        // the other styles must not.
        EXPECT_EQ(count(img, [](QColor c) { return near(c, Qt::yellow, 10); }) > 500,
                  isBoxStyle(style));
        // A dark shadow below and right of the glyphs: without it, those pixels are lighter.
        if (!outlined) {
            // The same shape is drawn again with only the shadow removed, so a pixel that was
            // darker before owes it to the shadow. The margin of 20 grey levels keeps small
            // differences out.
            t->logoShadowOpacity = 0;
            const QImage plain = render(t.get());
            int darker = 0;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x)
                    darker += qGray(img.pixel(x, y)) + 20 < qGray(plain.pixel(x, y)) ? 1 : 0;
            }
            EXPECT_GT(darker, 20);
        }
    }
    // The outlined look strokes in the contrasting shade; the inverse look swaps the two.
    const TextAttributes outlined = textAttributes(TextStyle::outlined, blue, 24);
    // Made from the same colour and size as the outlined attributes, so that foreground and stroke
    // can be compared crosswise.
    const TextAttributes inverse = textAttributes(TextStyle::inverseOutlined, blue, 24);
    EXPECT_EQ(outlined.foregroundColor, blue);
    EXPECT_EQ(inverse.strokeColor, blue);
    EXPECT_EQ(inverse.foregroundColor, outlined.strokeColor);
    // The mono look does carry a stroke colour, but a fully transparent one, so having a value is
    // not the same as having an outline.
    EXPECT_EQ(textAttributes(TextStyle::mono, blue, 24).strokeColor->alpha(), 0);
}

// The side edges change the width and let the text wrap at the same font size, while the top and
// bottom edges scale the font. The resize anchor decides which, so it is set before each kind of
// drag.
TEST(TextAnnotation, EdgesReflowOrScaleTheText)
{
    auto t = text(QStringLiteral("one two three"));
    const QRectF start = t->ShapeLayer::frame();
    // The right edge 40 points out: 40 wider, same height.
    t->resizeAnchor = Anchor::rightCenter;
    // For text the two-point frame() also applies its result, so the stored frame can be read
    // straight afterwards.
    t->frame(QPointF(), QPointF(start.right() + 40, start.center().y()));
    EXPECT_NEAR(t->ShapeLayer::frame().width(), start.width() + 40, 0.01);
    EXPECT_NEAR(t->ShapeLayer::frame().height(), start.height(), 0.01);
    EXPECT_EQ(t->ShapeLayer::frame().topLeft(), start.topLeft());
    // Narrower until it wraps: the origin stays and the text grows by lines.
    t->frame(QPointF(), QPointF(start.left() + 80, start.center().y()));
    EXPECT_EQ(t->ShapeLayer::frame().topLeft(), start.topLeft());
    // The inset does not multiply with the lines, so two lines come to less than twice the
    // starting height.
    EXPECT_GT(t->ShapeLayer::frame().height(), start.height() * 1.8);
    t->resizeAnchor.reset();

    // The top edge up: the font grows, the width follows at the frame's aspect.
    auto big = text(QStringLiteral("Scale me"));
    const QRectF f = big->ShapeLayer::frame();
    big->resizeAnchor = Anchor::centerTop;
    // With y pointing up, bottom() is the edge seen at the top. Moving it out by one frame height
    // doubles the height, and the fixed aspect doubles the width.
    const QRectF r = big->frame(QPointF(), QPointF(f.center().x(), f.bottom() + f.height()));
    EXPECT_NEAR(r.height(), 2 * f.height(), 0.01);
    EXPECT_NEAR(r.width(), 2 * f.width(), 0.01);
    EXPECT_GT(big->attributes().font->size(), 30);
    // The corner with the smallest x and y stays in place while the text scales.
    EXPECT_EQ(big->ShapeLayer::frame().topLeft(), f.topLeft());
    // The inset is derived anew from the new font size, not stretched along with the frame.
    EXPECT_EQ(big->containerInset, containerInsetFor(big->attributes().font->size()));
    // A drag that needs a font below 8 points changes nothing.
    const QRectF before = big->ShapeLayer::frame();
    const TextAttributes beforeAttributes = big->attributes();
    big->resizeAnchor = Anchor::centerBottom;
    // The pointer would leave a height of only 3 points. The old frame comes back, and the
    // attributes are compared too because a drag on this edge normally changes the font.
    EXPECT_EQ(big->frame(QPointF(), QPointF(before.center().x(), before.bottom() - 3)), before);
    EXPECT_EQ(big->attributes(), beforeAttributes);
}

// Presses depend on the state left by the one before, so their order matters: a double click opens
// editing only on a text that is already selected.
TEST(TextAnnotation, ClicksSelectThenReopenEditing)
{
    auto t = text(QStringLiteral("Click"));
    int reopened = 0;
    // Stands in for the owner that would open the editor, and counts the requests.
    t->startEditing = [&](bool) { ++reopened; };
    t->mouseDown({QPointF(5, 5), 2, {}});
    EXPECT_EQ(reopened, 0);
    EXPECT_FALSE(t->isSelected());
    t->mouseDown({QPointF(5, 5), 1, {}});
    EXPECT_TRUE(t->isSelected());
    // Now that the text is selected, the double click asks for editing, sets isEditing and drops
    // the selection.
    t->mouseDown({QPointF(5, 5), 2, {}});
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(t->isEditing);
    EXPECT_FALSE(t->isSelected());
    t->isMovable = false;
    t->mouseDown({QPointF(5, 5), 1, {}});
    EXPECT_FALSE(t->isSelected());
}

TEST(TextAnnotation, CopiedTextPastesWithItsLook)
{
    QGraphicsScene scene;
    auto *canvas = new CanvasLayer(QSizeF(400, 300));
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    auto t = text(QStringLiteral("Paste me"), TextStyle::outlined, Qt::green, 30);
    // The canvas takes over the shape, so the unique_ptr has to let go of it; otherwise it would
    // be deleted twice.
    TextAnnotation *original = t.release();
    shapes.addShape(original);
    shapes.select(original);
    ASSERT_TRUE(shapes.copySelection());
    auto *pasted = qobject_cast<TextAnnotation *>(shapes.paste());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->string, QStringLiteral("Paste me"));
    EXPECT_EQ(pasted->textStyle, TextStyle::outlined);
    EXPECT_EQ(pasted->attributes().font->size(), 30);
    EXPECT_EQ(pasted->attributes().font->name, QStringLiteral("SFProText-Bold"));
    // The copy is moved by 20 to the right and 20 down, since smaller y values are lower on the
    // canvas. textRect is relative to the frame and so stays the same.
    EXPECT_EQ(pasted->ShapeLayer::frame(), original->ShapeLayer::frame().translated(20, -20));
    EXPECT_EQ(pasted->textRect, original->textRect);
    // A record whose style is unknown makes no text.
    AnnotationShapeProperties record = original->properties();
    // Only the style is changed in an otherwise valid record, so the refusal can have no other
    // cause.
    record.textStyle = QStringLiteral("sparkly");
    EXPECT_FALSE(shapeFromProperties(record));
}

// Types into a live editor and checks after each step that the view and the annotation it edits
// agree on string and size.
TEST(TextEditingView, GrowsWithTheTextAndKeepsTheShapeInStep)
{
    const TextAttributes attributes = textAttributes(TextStyle::standard, Qt::red, 24);
    QWidget host;
    host.resize(600, 400);
    host.show();
    // The view is a child of host but is owned by this pointer. Being declared after host, it is
    // destroyed first and leaves the parent's list, so host does not delete it again.
    std::unique_ptr<TextAnnotationView> view(TextAnnotationView::makeEditor(
        nullptr, attributes, 200, false, true, QPoint(30, 40), 1, &host));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->textContainerInset(), QSizeF(10, 6));
    EXPECT_EQ(view->pos(), QPoint(30, 40));
    // No shape was passed in, so the editor supplies one; it follows every edit made below.
    TextAnnotation *shape = view->textAnnotation();
    ASSERT_TRUE(shape);

    QTest::keyClicks(view.get(), QStringLiteral("Hi"));
    EXPECT_EQ(shape->string, QStringLiteral("Hi"));
    // Measured with the view's own attributes, so the expected heights hold for whatever metrics
    // the font has.
    const qreal lineHeight
        = layoutText(QStringLiteral("Hi"), view->typingAttributes(), {}).used.height();
    // The 12 is the inset of 6 above and below the line.
    EXPECT_NEAR(view->height(), lineHeight + 12, 1);
    const int oneLine = view->height();
    const int width = view->width();
    QTest::keyClick(view.get(), Qt::Key_Return);
    QTest::keyClicks(view.get(), QStringLiteral("there"));
    EXPECT_EQ(shape->string, QStringLiteral("Hi\nthere"));
    EXPECT_GT(view->height(), oneLine + lineHeight * 0.8);
    EXPECT_GE(view->width(), width);
    EXPECT_EQ(view->pos(), QPoint(30, 40));
    EXPECT_NEAR(shape->textRect.height(), 2 * lineHeight, 1);
    // The frame is the text plus twice the inset (10, 6). Both sizes are rounded to whole points
    // before they are compared.
    EXPECT_EQ(shape->ShapeLayer::frame().size().toSize(),
              QSizeF(shape->textRect.width() + 20, shape->textRect.height() + 12).toSize());

    // Pasting rich text inserts its characters only.
    auto *mime = new QMimeData;
    // The two formats differ in their text, so the result shows which one was inserted.
    mime->setHtml(QStringLiteral("<b>rich</b>"));
    mime->setText(QStringLiteral("plain"));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    view->paste();
    EXPECT_EQ(shape->string, QStringLiteral("Hi\nthereplain"));

    // The caret shows and hides in turn, one point wider than asked.
    const bool shown = view->isCaretShown();
    // Both calls pass true, yet the caret changes state each time: the call toggles it and does
    // not set it to the flag. The rectangle of width 1 comes back with width 2.
    view->drawInsertionPoint(QRectF(5, 5, 1, 20), Qt::red, true);
    EXPECT_NE(view->isCaretShown(), shown);
    view->drawInsertionPoint(QRectF(5, 5, 1, 20), Qt::red, true);
    EXPECT_EQ(view->isCaretShown(), shown);
    EXPECT_EQ(view->caretRect(), QRectF(5, 5, 2, 20));

    // A larger font while growing: the inset follows at once, the width 0.2 s later.
    const int before = view->width();
    // Going from 24 to 48 points raises the inset from (10, 6) to (12, 8).
    view->setTypingAttributes(textAttributes(TextStyle::standard, Qt::red, 48));
    EXPECT_EQ(view->textContainerInset(), QSizeF(12, 8));
    // diffInset() is null once the delayed width change has been made. The wait keeps the event
    // loop running, which the delay needs, and ends as soon as that happens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->diffInset().isNull(); }, 10000));
    // The inset grew by 2 on the left and on the right, so the view must be at least 4 wider.
    EXPECT_GE(view->width(), before + 4);

    // Attributes without a font give no editor.
    EXPECT_EQ(TextAnnotationView::makeEditor(nullptr, TextAttributes{}, 200, false, true, QPoint(),
                                             1, &host),
              nullptr);
}

// Opens an editor on an existing shape with growing turned off: more text must wrap and add height
// while the width stays.
TEST(TextEditingView, ReeditingAShapeKeepsItsWidthWhenItMayNotGrow)
{
    auto t = text(QStringLiteral("fixed width text"));
    t->fixedWidth = true;
    const QRectF f = t->ShapeLayer::frame();
    // No attributes and a width of 0 are passed, so the font and the size have to come from the
    // shape. The view is declared after the shape and is therefore destroyed before it.
    std::unique_ptr<TextAnnotationView> view(TextAnnotationView::makeEditor(
        t.get(), std::nullopt, 0, false, false, QPoint(10, 10), 1, nullptr));
    ASSERT_TRUE(view);
    // The inset is read back from where the text sits in the shape, so the text does not shift
    // when editing starts.
    EXPECT_EQ(view->textContainerInset(), QSizeF(t->textRect.left(), t->textRect.top()));
    EXPECT_EQ(view->string(), QStringLiteral("fixed width text"));
    QTest::keyClicks(view.get(), QStringLiteral(" and more words to wrap"));
    // f is a copy taken before the editor opened, so later changes to the shape do not affect the
    // comparison.
    EXPECT_NEAR(view->width(), f.width(), 1);
    EXPECT_GT(t->ShapeLayer::frame().height(), f.height() * 1.5);
}

TEST(TextOptions, SizesAndThePickerOfSizeAndOutline)
{
    // The two lookups use different scales: 18 belongs to no range in the first but is the small
    // size in the second. Sizes they do not know give no value.
    EXPECT_EQ(textSizeRange(16), TextSizeRange::small);
    EXPECT_FALSE(textSizeRange(18));
    EXPECT_EQ(AnnotateTextOptView::textSize(18), AnnotateTextOptView::TextSize::small);
    EXPECT_FALSE(AnnotateTextOptView::textSize(20));

    AnnotateTextOptView view;
    // Collects each change the view reports, so a test can tell no report from a repeated one.
    std::vector<QVariantMap> reports;
    view.textPropertyChanged = [&](const QVariantMap &m) { reports.push_back(m); };
    const auto buttons = view.sizeButtons();
    ASSERT_EQ(buttons.size(), 3U);
    // A new view starts with the middle size chosen.
    EXPECT_TRUE(buttons[1]->isChecked());
    // The selected button pressed again stays on and reports nothing.
    buttons[1]->click();
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_TRUE(reports.empty());
    buttons[2]->click();
    EXPECT_FALSE(buttons[1]->isChecked());
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports.back().value(QStringLiteral("size")).toInt(), 30);
    // Outline off, then on while white is chosen: white; off again: clear.
    view.setOutline(Qt::transparent);
    // The colour boxes are disabled while the outline is off.
    EXPECT_FALSE(view.blackOutlineCheckbox()->isEnabled());
    // setChecked() works on a disabled box, whereas click() would be ignored, so white can be
    // chosen before the outline is turned on.
    view.whiteOutlineCheckbox()->setChecked(true);
    view.outlineCheckbox()->click();
    EXPECT_EQ(reports.back().value(QStringLiteral("outline")).value<QColor>(), QColor(Qt::white));
    view.outlineCheckbox()->click();
    EXPECT_EQ(reports.back().value(QStringLiteral("outline")).value<QColor>().alpha(), 0);

    // A stored size that matches no button, such as 20, leaves all three unchecked, shown here as
    // -1; 30 selects the third.
    for (auto [stored, on] : {std::pair{20, -1}, std::pair{30, 2}}) {
        qv::UserDefaults::standard().setInteger(QStringLiteral("annotationtextsize"), stored);
        view.loadSavedTextSize();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(buttons[std::size_t(i)]->isChecked(), i == on) << stored;
        // Loading the size leaves the outline choice alone.
        EXPECT_TRUE(view.whiteOutlineCheckbox()->isChecked());
    }
    // The value lives in the shared defaults and would carry over into other tests. Removing it
    // also covers the case of nothing stored, which brings back the middle button.
    qv::UserDefaults::standard().removeObject(QStringLiteral("annotationtextsize"));
    view.loadSavedTextSize();
    EXPECT_TRUE(buttons[1]->isChecked());
}

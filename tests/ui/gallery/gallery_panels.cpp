// The second page of the gallery rows: panels, fields, themed buttons, small views, page dots.

#include "ui/colors.h"
#include "ui/declarativeviews.h"
#include "ui/pagecontrol.h"
#include "ui/panels.h"
#include "ui/progressviews.h"
#include "ui/textfields.h"
#include "ui/themedbutton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>

namespace {

QLabel *rowCaption(const QString &text)
{
    auto *l = new QLabel(text);
    l->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    return l;
}

// All three sample buttons share this style, so they differ only in the state they are put into.
ButtonStyleContent themedStyle()
{
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(40, 40, 44), QColor(Qt::white), std::nullopt};
    c.hover = ButtonStateStyle{QColor(70, 70, 76), QColor(Qt::white), std::nullopt};
    c.pressed = ButtonStateStyle{qv::color::selectionBlue(), QColor(Qt::white), std::nullopt};
    c.title = QStringLiteral("Start recording");
    c.cornerRadius = 8;
    c.animateClicks = true;
    c.contentPadding = EdgeInsets::all(6);
    return c;
}

} // namespace

// Adds its rows from row onwards and leaves row at the next free one, so further rows can follow.
// The widgets are made without a parent and get one from the widget the grid is installed on.
void addPanelRows(QGridLayout *grid, int &row)
{
    // Lays out one row: the caption in column 0, the widgets from column 1 on in the order given.
    auto place = [&](const QString &name, std::initializer_list<QWidget *> widgets) {
        grid->addWidget(rowCaption(name), row, 0);
        int column = 1;
        for (QWidget *w : widgets) {
            // Takes the size hint but at least 120 by 28, and replaces any fixed size the widget
            // had before.
            w->setFixedSize(w->sizeHint().expandedTo(QSize(120, 28)));
            grid->addWidget(w, row, column++);
        }
        ++row;
    };

    // Has to come before the state changes below, so that hover and pressed colours show at once
    // and not part way through a transition. The switch is static and applies to every
    // ThemedButton.
    ThemedButton::setAnimationsEnabled(false);
    auto *themedHover = new ThemedButton(nullptr, themedStyle(), false);
    // The hover state needs no real pointer: the enter event is sent to the button directly.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(themedHover, &enter);
    auto *themedPressed = new ThemedButton(nullptr, themedStyle(), false);
    themedPressed->setDown(true);
    place(QStringLiteral("ThemedButton"),
          {new ThemedButton(nullptr, themedStyle(), false), themedHover, themedPressed});

    // corners is a bit mask of the corners to round: the row shows all of them, one diagonal pair
    // combined with |, and 0 for none.
    auto panel = [](int corners) {
        auto *v = new BackgroundView;
        v->setBackground(qv::color::accentBlue());
        v->setCornerRadius(10);
        v->setCorners(qv::geometry::Corners{corners});
        return v;
    };
    place(QStringLiteral("BackgroundView"),
          {panel(qv::geometry::Corners::all),
           panel(qv::geometry::Corners::topLeft | qv::geometry::Corners::bottomRight), panel(0)});

    auto *search = new ImageTextField;
    search->setPlaceholderString(QStringLiteral("Search"));
    auto *filled = new ImageTextField;
    filled->textField()->setText(QStringLiteral("meeting"));
    // Called by hand so that the field reacts to the text just set on its inner editor.
    filled->textDidChange(filled->textField()->text());
    auto *grow = new TextFieldGrow;
    grow->setText(QStringLiteral("Title of a capture"));
    grow->setReadOnly(true);
    place(QStringLiteral("ImageTextField / TextFieldGrow"), {search, filled, grow});

    // Makes one bar; only the indeterminate kind is also set in motion, since the others stand for
    // a fixed value.
    auto bar = [](double value, bool indeterminate) {
        auto *b = new QVProgressIndicator;
        b->setFixedSize(120, 10);
        b->setDoubleValue(value);
        b->setIndeterminate(indeterminate);
        if (indeterminate)
            b->startAnimating();
        return b;
    };
    place(QStringLiteral("QVProgressIndicator"), {bar(0, false), bar(60, false), bar(0, true)});

    auto *tinted = new ActionableProgress;
    tinted->setValue(40);
    tinted->setTintColor(qv::color::selectionBlue());
    auto *circle = new CircleView;
    circle->setFillColor(qv::color::faintWhite());
    auto *slider = new MidPointSliderCell;
    slider->trackFillColor = qv::color::accentBlue();
    slider->trackStrokeColor = QColor(200, 200, 200);
    slider->setValue(70);
    place(QStringLiteral("ActionableProgress / CircleView / MidPointSlider"),
          {tinted, circle, slider});

    // Pages count from 0, so 3 selects the fourth of five dots. The page is chosen before the
    // count is set, so the control gets the 3 before it is told how many pages there are.
    auto dots = [](int selected, bool enabled) {
        auto *d = new PGPageControlView;
        d->resize(120, 20);
        d->setSelectedPage(selected);
        d->setNumberOfPages(5);
        d->setEnabled(enabled);
        return d;
    };
    place(QStringLiteral("PGPageControlView"), {dots(0, true), dots(3, true), dots(1, false)});

    auto *check = new SidebarCheckmarkView(QStringLiteral("Shadow"));
    auto *checked = new SidebarCheckmarkView(QStringLiteral("Rounded"));
    checked->setChecked(true);
    auto *exit = ExitButtonView::makeButton();
    // This row is placed by hand and not through place, which would stretch the 20 by 20 close
    // glyph to at least 120 by 28.
    exit->setFixedSize(20, 20);
    grid->addWidget(rowCaption(QStringLiteral("Check rows / close glyph")), row, 0);
    grid->addWidget(check, row, 1);
    grid->addWidget(checked, row, 2);
    grid->addWidget(exit, row, 3);
    // place does this for the other rows; here it has to be done by hand, or the caller's next row
    // would land on this one.
    ++row;
}

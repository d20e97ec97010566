// Shows every control of the interface kit in one window, in its normal, hovered and on states.
//   qv_ui_gallery [--screenshot FILE]

#include "ui/colorbutton.h"
#include "ui/colors.h"
#include "ui/cursorbutton.h"
#include "ui/cursors.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/fancybutton.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

namespace {

// Delivers a made-up enter event straight to the widget, so its own hover handling runs with no
// real pointer over it. sendEvent() is synchronous: the handler has finished when it returns,
// which is why the event can live on the stack.
void hover(QWidget *w)
{
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &e);
}

// The label starts without a parent; placing it in the window's grid hands it to the window, which
// then deletes it.
QLabel *caption(const QString &text)
{
    auto *l = new QLabel(text);
    l->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    return l;
}

} // namespace

// Rows of the panels, fields, themed buttons, small views and page dots (gallery_panels.cpp).
void addPanelRows(QGridLayout *grid, int &row);

// With --screenshot the exit code is the result of the save, 0 for written and 1 for failed.
// Without it the gallery runs until it is closed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("screenshot"), QStringLiteral("Write a picture."), QStringLiteral("file")});
    // process() ends the program by itself on an unknown option, so nothing below has to deal with
    // a bad command line.
    parser.process(app);

    // Declared after the application object and therefore destroyed before it, as widgets must be.
    // The controls placed in the grid become its children and go with it.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Interface kit"));
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(245, 245, 247)));
    auto *grid = new QGridLayout(&window);
    grid->setSpacing(12);
    grid->setContentsMargins(16, 16, 16, 16);
    // Column 0 is left for the names of the controls, so the three state captions start at column
    // 1.
    grid->addWidget(caption(QStringLiteral("normal")), 0, 1);
    grid->addWidget(caption(QStringLiteral("hovered")), 0, 2);
    grid->addWidget(caption(QStringLiteral("on / pressed")), 0, 3);

    // The next free row, row 0 being the captions. addRow and addPanelRows both advance this one
    // variable by reference, so the rows must be added in the order they appear.
    int row = 1;
    // Calls the factory once per state column: 0 is normal, 1 hovered, 2 on or pressed. The
    // factory must return a new widget each time, since one widget cannot sit in three cells.
    auto addRow = [&](const QString &name, const std::function<QWidget *(int)> &make) {
        grid->addWidget(caption(name), row, 0);
        for (int column = 0; column < 3; ++column) {
            QWidget *w = make(column);
            // Takes the larger of the hint and 120 by 28 for each dimension: a hint of 80 by 40
            // gives 120 by 40. It is read after make(), so the title set there already counts.
            w->setFixedSize(w->sizeHint().expandedTo(QSize(120, 28)));
            grid->addWidget(w, row, column + 1);
        }
        ++row;
    };

    addRow(QStringLiteral("CustomButton primary"), [](int state) {
        auto *b = new CustomButton;
        b->setTitle(QStringLiteral("Upload"));
        CustomButtonStyleHelper::applyPrimaryBlueTo(b, true);
        b->setHoverBackgroundColor(qv::color::qvBlueButtonHighlightColor());
        b->shouldAnimate = false;
        // A zero timer fires only once the event loop runs, when the button is already in the
        // shown window. Passing b as the context drops the call if the button is destroyed first.
        if (state == 1)
            QTimer::singleShot(0, b, [b] { hover(b); });
        if (state == 2) {
            b->setState(ControlState::on);
            b->updateColors();
        }
        return b;
    });
    addRow(QStringLiteral("CustomButton secondary"), [](int state) {
        auto *b = new CustomButton;
        b->setTitle(QStringLiteral("Choose folder"));
        CustomButtonStyleHelper::applySecondaryWhiteTo(b);
        // Set after the style helper, so this colour stands whatever hover colour the helper
        // applies.
        b->setHoverBackgroundColor(qv::color::qvBlueButtonColor());
        if (state == 1)
            QTimer::singleShot(0, b, [b] { hover(b); });
        if (state == 2) {
            b->setState(ControlState::on);
            b->updateColors();
        }
        return b;
    });
    // There is no branch for state 1, so the hovered column looks like the normal one until a real
    // pointer enters it.
    addRow(QStringLiteral("CustomButton link"), [](int state) {
        auto *b = new CustomButton;
        b->setTitle(QStringLiteral("Open in browser"));
        CustomButtonStyleHelper::applyLinkTo(b);
        if (state == 2) {
            b->setState(ControlState::on);
            b->updateColors();
        }
        return b;
    });
    addRow(QStringLiteral("FancyButton"), [](int state) {
        auto *b = new FancyButton;
        b->setTitle(QStringLiteral("Update now"));
        b->setCornerRadius(6);
        b->setBackgroundColor(qv::color::qvPurpleButtonColor());
        b->setActiveBackgroundColor(qv::color::qvPurpleButtonHighlightColor());
        b->setHoverBackgroundColor(qv::color::qvPurpleButtonBorderColor());
        b->setTextColor(Qt::white);
        b->setActiveTextColor(Qt::white);
        b->setHoverTextColor(Qt::white);
        // Sent at once rather than through a timer, so the button handles the enter event before
        // it has a parent or a final size. The colours it needs must therefore be set above.
        if (state == 1)
            hover(b);
        if (state == 2) {
            b->setState(ControlState::on);
            b->updateAppearance();
        }
        return b;
    });
    addRow(QStringLiteral("ColorButton"), [](int state) {
        auto *b = new ColorButton;
        b->setBackground(qv::color::accentBlue());
        b->setActive(qv::color::accentBluePressed());
        b->setRoundedRadius(6);
        b->setTitleColor(QColor(Qt::white));
        b->setTitle(QStringLiteral("Crop"));
        // Only the cursor changes in the hovered column; no enter event is sent.
        if (state == 1)
            b->setCursorType(QCursor(Qt::PointingHandCursor));
        if (state == 2)
            b->setState(ControlState::on);
        return b;
    });
    addRow(QStringLiteral("FlatButton"), [](int state) {
        auto *b = new FlatButton;
        b->setTitle(QStringLiteral("Flat"));
        b->setTitleColor(Qt::white);
        b->cornerRadius = 4;
        b->backgroundColor = qv::color::redButtonColor();
        // The hovered look is imitated by giving the button the hover colour as its ordinary
        // background, while the pressed column holds the button down without a mouse press.
        if (state == 1)
            b->backgroundColor = qv::color::redHoverColor();
        if (state == 2)
            b->setDown(true);
        return b;
    });
    // The state is ignored: all three columns hold the same button, and its hover look needs a
    // real pointer.
    addRow(QStringLiteral("CursorButton"), [](int) {
        auto *b = new CursorButton;
        b->setText(QStringLiteral("Release notes"));
        return b;
    });
    addRow(QStringLiteral("CustomMenuButton"), [](int state) {
        auto *b = new CustomMenuButton;
        b->setBackground(Qt::white);
        b->hoverBackgroundColor = qv::color::accentBlue();
        b->titleString = QStringLiteral("Email");
        b->countString = QStringLiteral(" (3)");
        if (state == 2)
            b->setState(ControlState::on);
        // The hovered sample is switched on as well, so this column shows hover on top of the on
        // state. Setting isMouseInside directly sends no event, so the background and the title
        // are refreshed by hand afterwards.
        if (state == 1) {
            b->setState(ControlState::on);
            QTimer::singleShot(20, b, [b] {
                b->isMouseInside = true;
                b->updateBackground(true);
                b->updateTitle();
            });
        }
        b->updateTitle();
        return b;
    });
    addRow(QStringLiteral("CustomPopupMenuButton"), [](int state) {
        auto *b = new CustomPopupMenuButton;
        b->setBackground(Qt::white);
        b->hoverBackgroundColor = qv::color::accentBlue();
        b->setIcon(menuRowImage(QStringLiteral("menuItemClear")));
        b->setAlternateImage(menuRowImage(QStringLiteral("checkMarkMenuIcon")));
        b->titleString = QStringLiteral("Large");
        if (state == 2)
            b->setState(ControlState::on);
        // Unlike the row above, the hovered sample stays off here, so the two rows show hover over
        // an on and over an off item.
        if (state == 1)
            QTimer::singleShot(20, b, [b] {
                b->isMouseInside = true;
                b->updateBackground(true);
                b->updateTitle();
            });
        b->updateTitle();
        return b;
    });
    addRow(QStringLiteral("QVPopupButton"), [](int state) {
        auto *b = new QVPopupButton;
        b->setText(QStringLiteral("Copy link"));
        b->setBackground(qv::color::faintBlackFill());
        b->active = qv::color::lightBorderGrey();
        if (state == 1)
            b->titleTextColor = qv::color::accentBlue();
        // Dereferencing active needs a value in it, which the assignment above guarantees. The
        // pressed look is then just the active colour used as background.
        if (state == 2)
            b->setBackground(*b->active);
        return b;
    });

    auto *tabs = new TabsButtonBar;
    tabs->setItems(QStringLiteral("Library,Recordings,Screenshots"));
    tabs->setLineColor(qv::color::accentBlue());
    tabs->setTitleColor(Qt::black);
    tabs->setTitleInactiveColor(qv::color::secondaryTextGrey());
    // Selects by title, so the text has to match one of the comma-separated items and the items
    // have to be set first.
    tabs->setSelectedTitle(QStringLiteral("Recordings"));
    // Only the height is fixed; the width follows the three columns the bar spans.
    tabs->setFixedHeight(30);
    grid->addWidget(caption(QStringLiteral("TabsButtonBar")), row, 0);
    grid->addWidget(tabs, row, 1, 1, 3);
    ++row;

    addPanelRows(grid, row);

    // A grabbed picture does not include the mouse cursor, so this row is of use only when the
    // gallery is run by hand.
    auto *cursors = new QLabel(QStringLiteral("Cursors: hover the row"));
    cursors->setCursor(qv::cursors::resizeNorthWestSouthEast());
    grid->addWidget(caption(QStringLiteral("Cursor")), row, 0);
    grid->addWidget(cursors, row, 1, 1, 3);

    window.show();
    const QString shot = parser.value(QStringLiteral("screenshot"));
    if (!shot.isEmpty()) {
        // The 400 ms leave time for the hover timers of 0 and 20 ms to run and for the controls to
        // repaint. The path is captured by copy. grab() renders the widget itself, so other
        // windows in front do not matter.
        QTimer::singleShot(400, &window, [&window, shot] {
            const bool ok = window.grab().save(shot);
            // Makes exec() return this code, which main passes on.
            QApplication::exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}

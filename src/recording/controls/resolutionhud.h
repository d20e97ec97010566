#pragma once

// The size HUD of a recording window: a small borderless window just above the selection that
// shows the selection's width and height in two editable fields, a lock for the aspect ratio and
// a button that names the ratio and opens the list of ratios (in the shared menu window).
//
// ResolutionViewModel is its data: the field texts and their numbers, the lock and the chosen
// ratio, with the rules for typed sizes, the lock and the choice. The HUD never changes the
// selection itself: ResolutionHUDController reports through three callbacks, each in its own
// later turn of the main loop and in the order of the changes, and the owner resizes the
// selection, stores the ratio and places the HUD again, which writes the real size back.
//
// Coordinates: Qt's global logical coordinates (origin top left, y down). Main thread only.

#include "recording/controls/selectiongeometry.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class ThemedButton;

// The texts of a ratio option: its title ("Widescreen", "Custom Size", "None"), the ratio text
// of the list ("16:9", "∞") and the aspect button's label.
namespace SizeRatioTexts {
QString title(SelectionGeometry::SizeRatio option);
QString ratioText(SelectionGeometry::SizeRatio option);
QString buttonLabel(SelectionGeometry::SizeRatio option, bool locked, const QString &customRatio);
// The options the list offers, in order (every option but none).
std::vector<SelectionGeometry::SizeRatio> listed();
} // namespace SizeRatioTexts

class ResolutionViewModel : public QObject
{
    Q_OBJECT

public:
    using SizeRatio = SelectionGeometry::SizeRatio;

    QString width = QStringLiteral("1920");
    QString height = QStringLiteral("1080");
    bool sizeUpdated = false;
    bool widthUpdated = false; // the last commit came from the width field
    qint64 widthInt = 1920;
    qint64 heightInt = 1080;
    bool lockAspectRatio = false;
    SizeRatio selectedAspect = SizeRatio::widescreen;
    QString customRatio;

    // Assignments that observers hear of (every assignment, also of an equal value).
    void setSizeUpdated(bool value);
    void setLockAspectRatio(bool value);
    void setSelectedAspect(SizeRatio value);
    void setCustomRatio(const QString &value);

    // A size field's new text: its numeric characters, the first four of them; the number is
    // the text's decimal value, 0 when it is empty or not plain decimal digits.
    void setTypedSizeText(const QString &text, bool isWidth);
    static QString reducedSizeText(const QString &text);
    static qint64 sizeValue(const QString &text);
    // A size field ended its own editing: that field's size is committed.
    void commitTypedSize(bool isWidth);
    // The lock button: unlocking chooses Custom Size; locking Custom Size chooses none (the
    // selection's own ratio); locking a standard ratio keeps it.
    void toggleAspectLock();
    // A row of the list: the option, locked unless it is Custom Size.
    void select(SizeRatio option);
    // The selection's size, truncated toward zero; reports nothing.
    void writeBack(const QSizeF &size);

Q_SIGNALS:
    void changed(); // anything shown changed
    void sizeUpdatedAssigned(bool value);
    void lockAspectRatioAssigned(bool value);
    void selectedAspectAssigned(SelectionGeometry::SizeRatio value);
};

// The HUD's content: width field, "×", height field, lock, divider, aspect button.
class ResolutionPickerView : public QWidget
{
    Q_OBJECT

public:
    explicit ResolutionPickerView(ResolutionViewModel *model, QWidget *parent = nullptr);

    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }
    ThemedButton *lockButton() const { return m_lock; }
    ThemedButton *aspectButton() const { return m_aspect; }
    // Whether the list is shown as far as the picker knows (a list closed by a click elsewhere
    // keeps it set until the next press of the aspect button).
    bool showPopover = false;
    // The aspect button: closes the list when it is marked shown, else opens it 211 points
    // below the row's bottom, its left edge 40 (60 for Custom Size, 30 for Square) left of the
    // row's right edge.
    void toggleAspectPopover();
    // Where the list would open now (global).
    QRect popoverFrame() const;
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    // A press on the background (not on a control) drags the HUD window.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ResolutionViewModel *m_model;
    QLineEdit *m_width;
    QLineEdit *m_height;
    ThemedButton *m_lock;
    ThemedButton *m_aspect;
    QWidget *m_row;
    QPoint m_dragOffset; // pointer minus window origin at the press; null: no drag
};

class ResolutionHUDController : public QObject
{
    Q_OBJECT

public:
    ResolutionHUDController();
    ~ResolutionHUDController() override;

    // The HUD window (none once closed).
    QWidget *window() const { return m_window; }
    ResolutionViewModel &viewModel() { return m_model; }
    ResolutionPickerView *picker() const { return m_picker; }

    // The recording window the HUD belongs to; rectangles are given in its coordinates.
    void setParentWindow(QWidget *parent) { m_parent = parent; }
    // Writes the selection's size into the model (in the screen's pixels, as the recording holds
    // it; a typed size is reported back in points), then puts the HUD 16 points above the
    // selection, left edges aligned (placeBeside) or right edges aligned (placeBesideInside);
    // below the selection when the top of the visible screen is too near, and at the top when
    // the bottom is too near. The HUD never covers `keepClear` (the control bar's frame, global;
    // empty: nothing to keep clear).
    void placeBeside(const QRectF &selection, const QRectF &keepClear = {});
    void placeBesideInside(const QRectF &selection, const QRectF &keepClear = {});
    // Closes the window and forgets it.
    void closeWindow();

    QString aspectRatioCustom;
    std::function<void(SelectionGeometry::SizeRatio)> aspectRatioChanged;
    std::function<void(const QSizeF &size, bool locked, bool widthEdited)> sizeChanged;
    std::function<void(bool locked)> aspectLockChanged;

    static constexpr int hudHeight = 34;
    // The HUD's frame for a selection (both global), the visible frame of the screen and the
    // HUD's width. Where that frame would cover `keepClear`, the HUD stands beside it on the
    // selection's side, else above or below it.
    static QRectF placement(const QRectF &selection, const QRectF &visible, qreal width,
                            bool rightAligned, const QRectF &keepClear = {});

private:
    void observeModel();
    // The screen's pixels in one point where the selection lies: the recording holds pixels.
    qreal pixelsPerPoint() const;
    void place(const QRectF &selection, bool rightAligned, const QRectF &keepClear);
    template<typename F>
    void later(F &&work);

    ResolutionViewModel m_model;
    ResolutionPickerView *m_picker = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_parent;
};

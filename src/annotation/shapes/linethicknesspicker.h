#pragma once

// The row of six line-thickness buttons the editor's toolbar shows in the menu of its thickness
// button: exactly one is on, and a press reports the chosen thickness. The editor gives its tools
// the raw value + 2 as line width and keeps the raw value in "annotationthickness".

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ColorButton;
class QHBoxLayout;

namespace qv::shapes {

class AnnotateLineOptView : public QWidget
{
    Q_OBJECT

public:
    enum class Thickness { one = 1, three = 3, five = 5, seven = 7, nine = 9, eleven = 11 };
    static std::vector<Thickness> allThicknesses();
    // Exactly the six raw values; none for any other number.
    static std::optional<Thickness> thickness(int raw);
    // The thickness a button tag reports: `five` for a tag that names none.
    static Thickness thicknessForTag(int tag);

    explicit AnnotateLineOptView(QWidget *parent = nullptr);

    std::function<void(Thickness)> thicknessChanged;

    // The row of buttons (the first child of the content view).
    QWidget *contentView() const { return m_contentView; }
    std::vector<ColorButton *> buttons() const;
    static int tag(const ColorButton *button);

    // A button's action: it turns on, its siblings off, and the thickness is reported.
    void thicknessUpdated(ColorButton *sender);
    // Turns on the button of the stored "annotationthickness" (5 when absent or not a number);
    // a stored value no button has turns every button off.
    void loadSavedThickness();

private:
    void setUpButtons();

    QWidget *m_contentView = nullptr;
    QWidget *m_stack = nullptr;
};

} // namespace qv::shapes

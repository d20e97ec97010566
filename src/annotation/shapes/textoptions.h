#pragma once

// The sizes a text annotation can take, and the small picker of a text size and an outline
// colour (three size buttons; an outline check box with a black or white choice) that reports
// every change through one callback.

#include <QColor>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QPushButton;

namespace qv::shapes {

// The editor's six text sizes, in points.
enum class TextSizeRange {
    small = 16,
    medium = 20,
    mediumS = 24,
    mediumM = 30,
    mediumL = 36,
    big = 48
};
std::vector<TextSizeRange> allTextSizes();
// Exactly the six sizes; none for any other number.
std::optional<TextSizeRange> textSizeRange(int raw);

class AnnotateTextOptView : public QWidget
{
    Q_OBJECT

public:
    enum class TextSize { small = 18, medium = 24, big = 30 };
    static std::optional<TextSize> textSize(int raw);

    explicit AnnotateTextOptView(QWidget *parent = nullptr);

    // Receives {"size": TextSize as its number} or {"outline": QColor}.
    std::function<void(const QVariantMap &)> textPropertyChanged;

    TextSize size() const { return m_size; }
    QColor outline() const { return m_outline; }
    void setOutline(const QColor &color);

    std::vector<QPushButton *> sizeButtons() const { return m_sizeButtons; }
    QCheckBox *outlineCheckbox() const { return m_outlineCheckbox; }
    QCheckBox *blackOutlineCheckbox() const { return m_black; }
    QCheckBox *whiteOutlineCheckbox() const { return m_white; }

    // A size button's action: the pressed button stays on, the others go off, the size is
    // reported; pressing the one already on reports nothing.
    void textSizeUpdated(QPushButton *sender);
    // A check box's action.
    void outlineChanged(QCheckBox *sender);
    // Turns on the button of the stored "annotationtextsize" (24 when absent or not a number;
    // none for a size no button has) and sets the outline to white.
    void loadSavedTextSize();

private:
    void updateOutlineControls();

    std::vector<QPushButton *> m_sizeButtons;
    QCheckBox *m_outlineCheckbox;
    QCheckBox *m_black;
    QCheckBox *m_white;
    TextSize m_size = TextSize::medium;
    QColor m_outline = Qt::white;
};

} // namespace qv::shapes

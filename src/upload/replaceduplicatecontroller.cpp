/*
 * Asks the user to choose between replacing an existing item, keeping both and cancelling, and
 * passes the answer to a callback. The constructor builds fixed widgets once; the explanation line
 * is left empty there and filled from the stored file name when the dialog is shown, or at once if
 * the name changes while it is visible. The three buttons end in the same private step, which
 * hides the dialog and then calls the callback. An item has to be set before a button has any
 * effect.
 */
#include "upload/replaceduplicatecontroller.h"

#include "core/displaytext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The window's colours; the names in the comments are those of the program's colour table.
const char *kStyle = R"(
ReplaceDuplicateController { background: #f7f7f9; }            /* main-window-background */
QPushButton#cancelBtn, QPushButton#duplicateBtn {
    color: #3c3c43; background: #ffffff;                        /* main-list-button-title/-bg */
    border: 1px solid #d5d5da; padding: 4px 12px 2px 12px;      /* main-list-button-border */
}
QPushButton#cancelBtn { border-radius: 4px; }
QPushButton#duplicateBtn { border-radius: 3px; }
QPushButton#replaceBtn {
    color: white; background: #2f6bff;                          /* quorvella-primary */
    border: 1px solid #2a5fe0; border-radius: 3px;              /* quorvella-border */
    padding: 4px 12px 2px 12px;
}
QPushButton#replaceBtn:pressed { background: #1f4fd0; }         /* quorvella-active */
)";

// The size is in pixels, not points, so the text keeps its proportion to the dialog's fixed width
// of 380 pixels.
QFont uiFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace

ReplaceDuplicateController::ReplaceDuplicateController(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("File already exists"));
    setObjectName(QStringLiteral("ReplaceDuplicateController"));
    setStyleSheet(QString::fromLatin1(kStyle));

    m_titleLabel = new QLabel(tr("File already exists"), this);
    m_titleLabel->setFont(uiFont(14, QFont::DemiBold));
    m_infoLabel = new QLabel(this);
    m_infoLabel->setFont(uiFont(11, QFont::Normal));
    m_infoLabel->setWordWrap(true);

    m_cancelBtn = new QPushButton(tr("Cancel"), this);
    // The style sheet selects the three buttons by object name (#cancelBtn and so on), so a name
    // changed here without changing kStyle loses that button's colours and border.
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    m_duplicateBtn = new QPushButton(tr("Keep Both"), this);
    m_duplicateBtn->setObjectName(QStringLiteral("duplicateBtn"));
    m_replaceBtn = new QPushButton(tr("Replace"), this);
    m_replaceBtn->setObjectName(QStringLiteral("replaceBtn"));
    for (QPushButton *b : {m_cancelBtn.data(), m_duplicateBtn.data(), m_replaceBtn.data()}) {
        b->setFont(uiFont(11, QFont::Normal));
        // Push buttons in a QDialog are auto-default unless told otherwise; with that off, the
        // Return key does not pick an action for the user.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancelBtn);
    buttons->addStretch(1);
    buttons->addWidget(m_duplicateBtn);
    buttons->addWidget(m_replaceBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_infoLabel);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setFixedWidth(380);

    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { cancelHandler(); });
    connect(m_duplicateBtn, &QPushButton::clicked, this, [this] { duplicateHandler(); });
    connect(m_replaceBtn, &QPushButton::clicked, this, [this] { replaceHandler(); });
}

ReplaceDuplicateController::~ReplaceDuplicateController() = default;

QString ReplaceDuplicateController::truncatedMiddle(const QString &text, int length)
{
    return DisplayText::truncatedMiddle(text, length, QStringLiteral("\u2026"));
}

QString ReplaceDuplicateController::explanationText(const std::optional<QString> &fileName)
{
    if (!fileName)
        return QStringLiteral(
            "File already exists. Please select an action you would like to perform.");
    // At most 40 characters of the name are shown, the middle giving way to an ellipsis, so both
    // the start of the name and its extension stay readable.
    return QStringLiteral("The file '") + truncatedMiddle(*fileName, 40)
        + QStringLiteral("' already exists. Please select an action you would like to perform.");
}

void ReplaceDuplicateController::setFileName(const std::optional<QString> &fileName)
{
    m_fileName = fileName;
    // For a hidden dialog storing the name is enough, since showEvent writes the text.
    if (isVisible() && m_infoLabel)
        m_infoLabel->setText(explanationText(m_fileName));
}

void ReplaceDuplicateController::showEvent(QShowEvent *event)
{
    if (m_infoLabel)
        m_infoLabel->setText(explanationText(m_fileName));
    QDialog::showEvent(event);
}

void ReplaceDuplicateController::choose(ItemExistsAction action)
{
    // A newer-road item leaves m_item null and sets only m_itemValue, so both are tested. With
    // neither set, the click is ignored and the dialog stays open.
    if (!m_item && !m_itemValue.isValid())
        return;
    // Hidden before the callback runs, so that a callback which shows the dialog again for the
    // next file is not undone by a late hide.
    hide();
    if (m_didSelect)
        m_didSelect(action, m_item);
}

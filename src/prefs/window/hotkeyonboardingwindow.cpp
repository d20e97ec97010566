/*
 * Builds a fixed-width window from a picture, a title, a detail text and an OK button, first with
 * general wording. A later call to setupForAppWithID() looks the identifier up in a small table
 * and, on a match, stores that application's flag in the user defaults and swaps the title and
 * picture. The detail text stays the same in both cases.
 */
#include "prefs/window/hotkeyonboardingwindow.h"

#include "platform/foundation/userdefaults.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/imagecatalogue.h"

#include <QLabel>
#include <QVBoxLayout>

HotkeyOnboardingWindow::HotkeyOnboardingWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("HotkeyOnboardingWindow"));
    setWindowTitle(tr("Share your designs with Quorvella"));
    // Closing deletes the window, so it has to be created with new, and pointers to it or its
    // labels must not be used after OK.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    appsImageView = new QLabel(this);
    appsImageView->setAlignment(Qt::AlignCenter);
    appsImageView->setPixmap(QPixmap::fromImage(
        qv::images::image(QStringLiteral("general-preferences-icon"), 96, devicePixelRatioF())));
    titleLabel = new QLabel(tr("Share your designs with Quorvella"), this);
    QFont title = titleLabel->font();
    title.setPointSize(18);
    title.setWeight(QFont::DemiBold);
    titleLabel->setFont(title);
    titleLabel->setAlignment(Qt::AlignCenter);
    detailLabel = new QLabel(tr("Press the Quorvella hotkey while your design is open to upload it "
                                "and get its link at once. You can change the hotkey in "
                                "Preferences > Shortcuts."),
                             this);
    QFont detail = detailLabel->font();
    detail.setPointSize(13);
    detailLabel->setFont(detail);
    detailLabel->setWordWrap(true);
    detailLabel->setAlignment(Qt::AlignCenter);
    // The background is a fixed light grey, so the text colour is fixed as well; a dark palette
    // would otherwise put light text on it.
    for (QLabel *label : {titleLabel, detailLabel}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgbF(0.01f, 0.01f, 0.01f));
        label->setPalette(p);
    }
    okButton = new CustomButton(this);
    okButton->setText(tr("OK"));
    okButton->setFixedSize(120, 32);
    CustomButtonStyleHelper::applyPrimaryBlueTo(okButton, true);
    connect(okButton, &QAbstractButton::clicked, this, &QWidget::close);
    layout->addWidget(appsImageView);
    layout->addWidget(titleLabel);
    layout->addWidget(detailLabel);
    layout->addWidget(okButton, 0, Qt::AlignHCenter);
    // Only the width is fixed, which leaves the height free for the wrapped detail text.
    setFixedWidth(420);
}

// Compares the identifier exactly, including case. Without a match nothing is stored and the
// window keeps the texts and picture it has at that moment.
void HotkeyOnboardingWindow::setupForAppWithID(const QString &identifier)
{
    // One row per known application: its identifier, the window title, the defaults key that
    // records the showing, and the picture's catalogue name.
    struct App
    {
        const char *identifier;
        const char *title;
        const char *flag;
        const char *image;
    };
    static const App apps[] = {
        {"com.bohemiancoding.sketch3", "Share Sketch designs with Quorvella", "hadShownSketchPopup",
         "hotkey_popup_sketch"},
        {"com.adobe.Photoshop", "Share Photoshop designs with Quorvella", "hadShownPhotoshopPopup",
         "hotkey_popup_photoshop"},
        {"com.adobe.illustrator", "Share vector graphics with Quorvella",
         "hadShownIllustratorPopup", "hotkey_popup_illustrator"},
    };
    for (const App &app : apps) {
        if (identifier != QLatin1String(app.identifier))
            continue;
        // The flag is set during setup, not when the window appears; "com.adobe.Photoshop", for
        // example, sets hadShownPhotoshopPopup even before show() is called.
        qv::UserDefaults::standard().setBool(QString::fromLatin1(app.flag), true);
        setWindowTitle(tr(app.title));
        titleLabel->setText(tr(app.title));
        m_imageName = QString::fromLatin1(app.image);
        appsImageView->setPixmap(
            QPixmap::fromImage(qv::images::image(m_imageName, 96, devicePixelRatioF())));
        return;
    }
}

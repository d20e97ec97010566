#include "prefs/window/shortcutspane.h"

#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "prefs/window/shortcutrecorder.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Mac virtual key codes of F1 to F20.
bool isFunctionKey(int keyCode)
{
    static const int keys[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                               103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return std::find(std::begin(keys), std::end(keys), keyCode) != std::end(keys);
}

QFrame *rule(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f));
    line->setPalette(palette);
    return line;
}

} // namespace

const QList<ShortcutsPane::Row> &ShortcutsPane::rows()
{
    static const QList<Row> list{
        {"annotation", "hotkeyannotation", "Capture Screenshot:", 0},
        {"scrollingScreenshot", "hotkeyscrollingscreenshot", "Capture Scrolling Screenshot:", 0},
        {"record", "hotkeyrecord", "Record Screen:", 0},
        {"recordGif", "hotkeyRecordGif", "Record GIF:", 0},
        {"composeNote", "hotkeynote", "Compose Note:", 0},
        {"voiceClip", "hotkeyVoice", "Record Voice Note:", 0},
        {"uploadClipbpoard", "hotkeyuploadclipboard", "Upload from Clipboard:", 0},
        {"recStartStop", "hotkeyRecStartStop", "Start / Stop Recording:", 1},
        {"recpauseResume", "hotkeyRecPauseResume", "Pause / Resume Recording:", 1},
        {"recToggleAnnotation", "hotkeyRecToggleAnnotation", "Toggle Drawing mode:", 1},
        {"recRestart", "hotkeyRecRestart", "Restart Recording:", 1},
        {"recDiscard", "hotkeyRecDiscard", "Cancel Recording:", 1},
        {"recToggleNotes", "hotkeyRecToggleNotes", "Toggle Speaker Notes:", 1},
        {"recPlayNotes", "hotkeyRecPlayNotes", "Play / Pause Speaker Notes:", 1},
        {"annSave", "hotkeyAnnotateSave", "Save Screenshot:", 2},
        {"annCopy", "hotkeyAnnotateCopy", "Copy Screenshot:", 2},
        {"annUpload", "hotkeyAnnotateUpload", "Upload Screenshot:", 2},
    };
    return list;
}

ShortcutsPane::ShortcutsPane(UnavailableSource unavailable, QWidget *parent)
    : QWidget(parent)
    , m_unavailable(std::move(unavailable))
{
    setObjectName(viewIdentifier());
    auto *outer = new QVBoxLayout(this);
    m_availability = new QLabel(this);
    m_availability->setObjectName(QStringLiteral("hotkeyAvailability"));
    m_availability->setWordWrap(true);
    m_availability->setStyleSheet(QStringLiteral("color: #b3261e;"));
    outer->addWidget(m_availability);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *container = new QWidget(m_scroll);
    container->setObjectName(QStringLiteral("containerView"));
    auto *grid = new QGridLayout(container);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(20);
    grid->setColumnMinimumWidth(0, 236);
    m_scroll->setWidget(container);
    outer->addWidget(m_scroll, 1);

    const QStringList sectionTitles{tr("General:"), tr("Screen Recording:"),
                                    tr("Screenshot Annotation:")};
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSize(17);

    int line = 0;
    int section = -1;
    for (const Row &row : rows()) {
        if (row.section != section) {
            if (section >= 0) {
                grid->addWidget(rule(container), line++, 0, 1, 3);
            }
            section = row.section;
            auto *title = new QLabel(sectionTitles.at(section), container);
            title->setFont(titleFont);
            title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(title, line++, 0);
        }
        auto *label = new QLabel(tr(row.title), container);
        label->setObjectName(QString::fromLatin1(row.stem) + QStringLiteral("Label"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *recorder = new ShortcutRecorder(container);
        recorder->setObjectName(QString::fromLatin1(row.stem) + QStringLiteral("Shortcut"));
        label->setBuddy(recorder);
        const QString key = QString::fromLatin1(row.key);
        if (key == QLatin1String("hotkeyuploadclipboard")) {
            recorder->setAllowedModifiers(qv::MacModifier::Shift | qv::MacModifier::Control
                                          | qv::MacModifier::Option | qv::MacModifier::Command);
            recorder->setRequiredModifiers(0);
            recorder->setAllowsEmptyModifiers(false);
        }
        // The editor's rows are not checked and leave the hot keys live while they record.
        if (row.section != 2) {
            ShortcutRecorder::Hooks hooks;
            hooks.mayBeginRecording = [this](ShortcutRecorder *) {
                if (m_recordingRows++ == 0)
                    qv::GlobalHotKeys::suspendAll();
                return true;
            };
            hooks.didEndRecording = [this](ShortcutRecorder *) {
                if (m_recordingRows > 0 && --m_recordingRows == 0)
                    qv::GlobalHotKeys::resumeAll();
            };
            hooks.mayRecord = [this](ShortcutRecorder *r, int keyCode, qint64 flags) {
                return mayRecord(r, keyCode, flags);
            };
            hooks.acceptsUnconditionally = [](ShortcutRecorder *r, int keyCode, qint64 flags) {
                return (flags & r->requiredModifiers()) == r->requiredModifiers()
                    && (flags & ~r->allowedModifiers()) == 0 && isFunctionKey(keyCode);
            };
            recorder->setHooks(std::move(hooks));
        }
        recorder->bindToSetting(key);
        connect(recorder, &QPushButton::clicked, this, [this] { refreshAvailability(); });
        m_recorders.append(recorder);
        grid->addWidget(label, line, 0);
        grid->addWidget(recorder, line, 1);
        ++line;
    }
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(line, 1);

    // A hot key another program took, or lost, shows up here as soon as its setting changes.
    connect(&qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, this,
            [this](const QString &key) {
                if (key.startsWith(QLatin1String("hotkey")))
                    refreshAvailability();
            });
    refreshAvailability();
}

ShortcutsPane::~ShortcutsPane()
{
    // A row still recording gives the hot keys back.
    for (ShortcutRecorder *r : m_recorders)
        r->endRecording();
}

ShortcutRecorder *ShortcutsPane::recorder(const QString &settingKey) const
{
    for (ShortcutRecorder *r : m_recorders) {
        if (r->settingKey() == settingKey)
            return r;
    }
    return nullptr;
}

std::optional<QString> ShortcutsPane::takenReason(int keyCode, qint64 flags,
                                                  const ShortcutRecorder *editing) const
{
    for (const ShortcutRecorder *r : m_recorders) {
        if (r == editing)
            continue;
        const auto value = r->value();
        if (!value)
            continue;
        if (value->value(QStringLiteral("keyCode")).toInt() == keyCode
            && value->value(QStringLiteral("modifierFlags")).toLongLong() == flags)
            return tr("it's already used. To use this shortcut, first remove or change the other "
                      "shortcut");
    }
    return std::nullopt;
}

bool ShortcutsPane::mayRecord(ShortcutRecorder *recorder, int keyCode, qint64 flags)
{
    const auto reason = takenReason(keyCode, flags, recorder);
    if (!reason)
        return true;
    const QVariantMap candidate{{QStringLiteral("keyCode"), keyCode},
                                {QStringLiteral("modifierFlags"), flags}};
    const QString shown = qv::shortcutDisplayText(candidate).value_or(QString());
    QApplication::beep();
    if (m_errorSheet)
        m_errorSheet->deleteLater();
    m_errorSheet = new QMessageBox(QMessageBox::Warning, tr("Shortcuts"),
                                   tr("The key combination \"%1\" can't be used!").arg(shown),
                                   QMessageBox::Ok, window());
    m_errorSheet->setInformativeText(
        tr("The key combination \"%1\" can't be used because %2.")
            .arg(shown, reason->isEmpty() ? tr("it's already used") : *reason));
    m_errorSheet->setObjectName(QStringLiteral("shortcutErrorSheet"));
    m_errorSheet->setWindowModality(Qt::WindowModal);
    m_errorSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_errorSheet->open();
    return false;
}

QString ShortcutsPane::availabilityText() const
{
    QString reason;
    if (!qv::GlobalHotKeys::isAvailable(&reason))
        return tr("Global hot keys are not available in this session (%1). The shortcuts below "
                  "are kept and work in an X11 session.")
            .arg(reason);
    if (!m_unavailable)
        return {};
    QStringList lines;
    for (const auto &[key, why] : m_unavailable()) {
        QString title = key;
        for (const Row &row : rows()) {
            if (key == QLatin1String(row.key))
                title = tr(row.title).chopped(1);
        }
        const auto shown
            = qv::shortcutDisplayText(qv::UserDefaults::standard().dictionaryForKey(key));
        lines.append(tr("%1 (%2) is not available: %3").arg(title, shown.value_or(QString()), why));
    }
    return lines.join(QLatin1Char('\n'));
}

void ShortcutsPane::refreshAvailability()
{
    const QString text = availabilityText();
    m_availability->setText(text);
    m_availability->setVisible(!text.isEmpty());
}

void ShortcutsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshAvailability();
    m_scroll->verticalScrollBar()->setValue(0);
}

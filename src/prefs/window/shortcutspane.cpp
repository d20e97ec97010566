/*
 * Lays out one recorder per entry of rows() and keeps the notes on the state of the hot keys up to
 * date. The recorders write their settings themselves; the pane steps in through their hooks, to
 * suspend the hot keys while m_recordingRows is above 0 and to refuse a combination another row
 * holds. refreshAvailability is the one path to the notes: clicks, changed hot-key settings, a new
 * route source and showing the pane all lead to it. It sets the text beside each row through
 * refreshRows and the line at the top through availabilityText.
 */
#include "prefs/window/shortcutspane.h"

#include "core/displaytext.h"
#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "prefs/window/shortcutrecorder.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Mac virtual key codes of F1 to F20.
bool isFunctionKey(int keyCode)
{
    // The codes follow no unbroken sequence, so a range test could not replace the list.
    static const int keys[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                               103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return std::find(std::begin(keys), std::end(keys), keyCode) != std::end(keys);
}

// A line one pixel high, painted by its own palette. A child widget does not fill its background
// by itself, so without the auto-fill the colour would not show.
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
    // The order is the order on screen, and rows of one section must stand together, because the
    // constructor opens a new heading whenever the section changes. The stem goes into object
    // names and the key names the setting, so both count letter by letter. Each title ends in a
    // colon, which availabilityText cuts off.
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
        {"recDiscard", "hotkeyRecDiscard", "Discard Recording:", 1},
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

    // Headings in the pane's own font, as the other panes name their groups; the rules between
    // the sections set them apart.
    const QStringList sectionTitles{tr("General"), tr("Screen Recording"),
                                    tr("Screenshot Annotation")};
    const QFont titleFont = font();

    int line = 0;
    // No section has this number, so the first row opens a heading, and the test below leaves out
    // the rule above it.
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
            // The hooks capture the pane, so no recording may outlive its members; the destructor
            // sees to that.
            ShortcutRecorder::Hooks hooks;
            hooks.mayBeginRecording = [this](ShortcutRecorder *) {
                // Only the step from 0 to 1 suspends. If row B is told to record while row A still
                // does, the count goes to 2, falls to 1 when A loses the focus to B, and reaches 0
                // when B ends. The hot keys stay suspended throughout and are resumed once.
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
            // Lets a bare function key through although an empty modifier set is not allowed: F5
            // with flags 0 lacks no required bit and has none outside the allowed ones. mayRecord
            // still checks it against the other rows.
            hooks.acceptsUnconditionally = [](ShortcutRecorder *r, int keyCode, qint64 flags) {
                return (flags & r->requiredModifiers()) == r->requiredModifiers()
                    && (flags & ~r->allowedModifiers()) == 0 && isFunctionKey(keyCode);
            };
            recorder->setHooks(std::move(hooks));
        }
        // Reads the setting at once, so the row has its value before takenReason can compare it
        // with another row's.
        recorder->bindToSetting(key);
        // Slots run in the order they were connected, so the recorder has already started or ended
        // its recording when this one runs.
        connect(recorder, &QPushButton::clicked, this, [this] { refreshAvailability(); });
        m_recorders.append(recorder);
        grid->addWidget(label, line, 0);
        grid->addWidget(recorder, line, 1);

        // Beside it: the desktop's trigger, or the command to bind in the desktop's settings.
        auto *desktop = new QLabel(container);
        desktop->setObjectName(QString::fromLatin1(row.stem) + QStringLiteral("Desktop"));
        desktop->setTextFormat(Qt::PlainText);
        // Hidden until refreshRows has a text for it; desktopText takes a hidden label as having
        // none.
        desktop->hide();
        m_desktopLabels.insert(key, desktop);
        grid->addWidget(desktop, line, 2);
        // A key without a command gets no button at all, so a lookup in m_copyButtons may find
        // nothing.
        if (ShortcutHotkeys::commandFor(key)) {
            auto *copy = new QPushButton(tr("Copy"), container);
            copy->setObjectName(QString::fromLatin1(row.stem) + QStringLiteral("Copy"));
            copy->setToolTip(tr("Copy the command, to bind it in the desktop's keyboard settings"));
            copy->hide();
            // The command is looked up again at the click, with the key captured by value because
            // the loop variable is gone by then.
            connect(copy, &QPushButton::clicked, this, [key] {
                if (const auto command = ShortcutHotkeys::commandFor(key))
                    QGuiApplication::clipboard()->setText(*command);
            });
            m_copyButtons.insert(key, copy);
            grid->addWidget(copy, line, 3);
        }
        ++line;
    }
    // The empty column 4 and the empty row after the last one take the spare room, which keeps the
    // rows together at the top left.
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(line, 1);

    // A hot key another program took, or lost, shows up here as soon as its setting changes.
    connect(&qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged, this,
            [this](const QString &key) {
                // The key of every row begins with this prefix, so a change to any of them
                // refreshes the notes while most other settings leave them alone.
                if (key.startsWith(QLatin1String("hotkey")))
                    refreshAvailability();
            });
    refreshAvailability();
}

// The recorders are children and are destroyed only after the pane's members, when their hooks
// could no longer reach m_recordingRows. Ended here, they have no recording left for their own
// destructors to report.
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

// Compares key code and modifier bits exactly, so code 122 with no modifier does not clash with
// 122 and Shift. The editor's rows count as holders too, although their own recordings are not
// checked. The edited row is left out, so its present combination can be typed again; a null
// `editing` leaves out none.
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
    // The two entries shortcutDisplayText is given here have the same names and meaning as in the
    // dictionary a recorder stores.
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
    // Returns at once instead of waiting for an answer, so the recorder goes on to end its
    // recording and the hot keys come back while the sheet is still up.
    m_errorSheet->open();
    return false;
}

// Both functions may be empty: without a route the pane treats the keys as not routed through a
// portal, and without a refresh showEvent asks for nothing.
void ShortcutsPane::setRouteSource(std::function<HotkeyRoute()> route,
                                   std::function<void()> refresh)
{
    m_route = std::move(route);
    m_refreshRoute = std::move(refresh);
    refreshAvailability();
}

QString ShortcutsPane::desktopText(const QString &settingKey) const
{
    const QLabel *label = m_desktopLabels.value(settingKey);
    // Asks for isHidden rather than isVisible, because a label in a pane that is not on screen is
    // not visible even when it has a text to show.
    return label && !label->isHidden() ? label->text() : QString();
}

QPushButton *ShortcutsPane::copyButton(const QString &settingKey) const
{
    QPushButton *button = m_copyButtons.value(settingKey);
    return button && !button->isHidden() ? button : nullptr;
}

void ShortcutsPane::refreshRows(const HotkeyRoute &route)
{
    // In these three cases the user has to bind commands by hand. With x11 or while asking, no
    // branch below sets a text, so the labels are hidden.
    const bool commands = route.kind == HotkeyRoute::Kind::noPortal
        || route.kind == HotkeyRoute::Kind::refused || route.kind == HotkeyRoute::Kind::failed;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (auto it = m_desktopLabels.cbegin(); it != m_desktopLabels.cend(); ++it) {
        QLabel *label = it.value();
        QString text;
        bool selectable = false;
        if (route.kind == HotkeyRoute::Kind::portal) {
            // A key missing from the triggers leaves the label hidden, a key with an empty trigger
            // reads "not assigned", and any other trigger is shown after shortening with a limit
            // of 60.
            const auto trigger = route.desktopTriggers.constFind(it.key());
            if (trigger != route.desktopTriggers.constEnd())
                text = trigger->isEmpty()
                    ? tr("Desktop: not assigned")
                    : tr("Desktop: %1").arg(DisplayText::shortened(*trigger, 60));
        } else if (commands) {
            if (const auto command = ShortcutHotkeys::commandFor(it.key())) {
                text = *command;
                selectable = true;
            }
        }
        label->setText(text);
        // Set on every pass, as the same label may have shown a command before and a trigger now.
        label->setFont(selectable ? fixed : font());
        label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse
                                                  : Qt::NoTextInteraction);
        label->setVisible(!text.isEmpty());
        if (QPushButton *copy = m_copyButtons.value(it.key()))
            copy->setVisible(commands);
    }
}

// Goes from the widest cause to the narrowest and returns at the first that applies: the route,
// then the session, then single keys. An x11 route and a missing route source both go on to the
// session check, while a portal route has nothing to report here.
QString ShortcutsPane::availabilityText() const
{
    if (m_route) {
        const HotkeyRoute route = m_route();
        switch (route.kind) {
        case HotkeyRoute::Kind::x11:
            break;
        case HotkeyRoute::Kind::asking:
            return tr("Asking the desktop to take the global keys…");
        case HotkeyRoute::Kind::portal:
            return {};
        case HotkeyRoute::Kind::noPortal:
        case HotkeyRoute::Kind::refused:
        case HotkeyRoute::Kind::failed:
            return tr("Global keys are not available: %1. Bind the commands below in the "
                      "desktop's keyboard settings.")
                .arg(route.reason);
        }
    }
    QString reason;
    if (!qv::GlobalHotKeys::isAvailable(&reason))
        return tr("Global hot keys are not available in this session (%1). The shortcuts below "
                  "are kept and work in an X11 session.")
            .arg(reason);
    if (!m_unavailable)
        return {};
    QStringList lines;
    for (const auto &[key, why] : m_unavailable()) {
        // A key without a row keeps its raw name. For a key with one, "Record Screen:" becomes
        // "Record Screen", since the text goes on after it.
        QString title = key;
        for (const Row &row : rows()) {
            if (key == QLatin1String(row.key))
                title = tr(row.title).chopped(1);
        }
        const auto shown
            = qv::shortcutDisplayText(qv::UserDefaults::standard().dictionaryForKey(key));
        // All three values go into one arg call, so a percent sign in the reason is not taken for
        // a place marker.
        lines.append(tr("%1 (%2) is not available: %3").arg(title, shown.value_or(QString()), why));
    }
    return lines.join(QLatin1Char('\n'));
}

void ShortcutsPane::refreshAvailability()
{
    // The route is asked for here and again in availabilityText. Without a source the rows get a
    // default HotkeyRoute.
    refreshRows(m_route ? m_route() : HotkeyRoute());
    const QString text = availabilityText();
    m_availability->setText(text);
    // A hidden label takes no room in the layout, so the rows move up when there is nothing to
    // say.
    m_availability->setVisible(!text.isEmpty());
}

void ShortcutsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs before the notes are refreshed, so that whatever it has changed by the time it returns
    // is already in them.
    if (m_refreshRoute)
        m_refreshRoute();
    refreshAvailability();
    m_scroll->verticalScrollBar()->setValue(0);
}

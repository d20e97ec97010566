/*
 * Builds a frameless notes window that stays on top and scrolls its text on a timer. The
 * constructor makes the buttons through one helper that files them in m_buttons by name, and the
 * later methods look them up there. Playback hangs on m_playing: code that changes the flag must
 * then call updatePlayButton, which starts or stops the timer, and each tick moves the text by a
 * distance scaled by m_speed. m_scrollY keeps the exact position between ticks, since the scroll
 * bar holds only whole numbers.
 */
#include "recording/aids/speakernotes.h"

#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "ui/imagecatalogue.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

const QString ScreencastSpeakerNotes::windowTitleText
    = QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes");

namespace {

// Shows a catalogue picture on a notes button, in the colour of the button's text.
void showImage(QPushButton *button, const QString &name)
{
    // The name stays on the button so that applyTheme can draw the same picture again in a new
    // tint.
    button->setProperty("imageName", name);
    button->setIcon(qv::images::icon(name, button->palette().color(QPalette::ButtonText)));
    // Picture buttons have no text, so the tool tip doubles as the accessible name and must be set
    // before this call.
    button->setAccessibleName(button->toolTip());
}

const QString kThemeKey = QStringLiteral("Theme.SpeakerNotes.isDark");
// In scroll bar units.
constexpr double kJump = 50;
constexpr double kFontStep = 2;
constexpr double kMinFont = 10;
constexpr double kMaxFont = 28;
// In slider units: one step up from 50 gives 55, a speed of 1.1.
constexpr int kSpeedStep = 5;
// Height of the strip the layout leaves free at the top; mousePressEvent treats it as the drag
// handle, so both must use the same value.
constexpr int kTitleStrip = 30;

} // namespace

ScreencastSpeakerNotes::ScreencastSpeakerNotes(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_text(new FormattedTextView(this))
    , m_bottomBar(new QWidget(this))
    , m_speedStack(new QWidget(m_bottomBar))
    , m_settingStack(new QWidget(m_bottomBar))
    , m_speedSlider(new QSlider(Qt::Horizontal, m_speedStack))
    , m_timer(new QTimer(this))
{
    WindowNames::name(this, windowTitleText);
    setObjectName(QStringLiteral("speakerNotes"));
    resize(365, 325);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTitleStrip, 0, 0);
    layout->setSpacing(0);
    m_text->document()->setDocumentMargin(11);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The transparent background lets the window colour set by applyTheme show through behind the
    // text.
    m_text->setStyleSheet(QStringLiteral(
        "QTextEdit { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,120); border-radius: 3px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    layout->addWidget(m_text, 1);
    layout->addWidget(m_bottomBar);

    // Creates a button, adds it to a row and files it under its name. It returns the button so
    // that picture buttons can go straight on to showImage; text buttons skip that and so carry no
    // image name.
    const auto add
        = [this](QWidget *row, QHBoxLayout *into, const QString &name, const QString &text,
                 const QString &tip, void (ScreencastSpeakerNotes::*act)()) {
              auto *b = new QPushButton(text, row);
              b->setObjectName(name);
              b->setToolTip(tip);
              b->setFlat(true);
              b->setCursor(Qt::ArrowCursor);
              // Without keyboard focus, a clicked button does not take the typing away from the
              // notes.
              b->setFocusPolicy(Qt::NoFocus);
              connect(b, &QPushButton::clicked, this, [this, act] { (this->*act)(); });
              into->addWidget(b);
              m_buttons[name] = b;
              return b;
          };
    auto *bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(8, 4, 8, 4);
    showImage(add(m_bottomBar, bar, QStringLiteral("rewind"), QString(), QStringLiteral("Rewind"),
                  &ScreencastSpeakerNotes::rewindText),
              QStringLiteral("speaker-rewind"));
    // The shortcut is read once here, so the tip keeps the title that applied when the window was
    // built.
    QString playTip = QStringLiteral("Play/Pause Notes");
    if (const auto shortcut = DataHelper::hotkeyRecPlayNotesTitle())
        playTip += QStringLiteral(" (") + *shortcut + QStringLiteral(")");
    showImage(add(m_bottomBar, bar, QStringLiteral("play"), QString(), playTip,
                  &ScreencastSpeakerNotes::togglePlayPause),
              QStringLiteral("speaker-play"));
    showImage(add(m_bottomBar, bar, QStringLiteral("forward"), QString(), QStringLiteral("Forward"),
                  &ScreencastSpeakerNotes::forwardText),
              QStringLiteral("speaker-forward"));
    bar->addStretch(1);
    add(m_bottomBar, bar, QStringLiteral("speed"), QStringLiteral("Speed"), QStringLiteral("Speed"),
        &ScreencastSpeakerNotes::toggleSpeedStack);
    auto *speedRow = new QHBoxLayout(m_speedStack);
    speedRow->setContentsMargins(0, 0, 0, 0);
    showImage(add(m_speedStack, speedRow, QStringLiteral("slower"), QString(),
                  QStringLiteral("Slower"), &ScreencastSpeakerNotes::decreaseSpeed),
              QStringLiteral("speaker-slower"));
    m_speedSlider->setRange(0, 100);
    // Set before the signal is connected, so speedChanged does not run during construction; 50
    // matches the initial m_speed of 1.
    m_speedSlider->setValue(50);
    m_speedSlider->setFixedWidth(90);
    m_speedSlider->setFocusPolicy(Qt::NoFocus);
    connect(m_speedSlider, &QSlider::valueChanged, this, [this] { speedChanged(); });
    speedRow->addWidget(m_speedSlider);
    showImage(add(m_speedStack, speedRow, QStringLiteral("faster"), QString(),
                  QStringLiteral("Faster"), &ScreencastSpeakerNotes::increaseSpeed),
              QStringLiteral("speaker-faster"));
    bar->addWidget(m_speedStack);
    add(m_bottomBar, bar, QStringLiteral("settings"), QStringLiteral("Aa"),
        QStringLiteral("Settings"), &ScreencastSpeakerNotes::toggleSettingsStack);
    auto *settingsRow = new QHBoxLayout(m_settingStack);
    settingsRow->setContentsMargins(0, 0, 0, 0);
    add(m_settingStack, settingsRow, QStringLiteral("smallText"), QStringLiteral("A-"),
        QStringLiteral("Smaller Text"), &ScreencastSpeakerNotes::decreaseFontSize);
    add(m_settingStack, settingsRow, QStringLiteral("largeText"), QStringLiteral("A+"),
        QStringLiteral("Larger Text"), &ScreencastSpeakerNotes::increaseFontSize);
    showImage(add(m_settingStack, settingsRow, QStringLiteral("theme"), QString(),
                  QStringLiteral("Theme"), &ScreencastSpeakerNotes::toggleTheme),
              QStringLiteral("speaker-dark"));
    bar->addWidget(m_settingStack);
    // Must come after the speed and settings buttons are filed, because it looks them up with
    // at(), which throws for an unknown name.
    collapseMenus();

    m_timer->setInterval(tickMs);
    // The distance scrolled depends on the number of ticks, not on elapsed time, so uneven ticks
    // would show as uneven speed.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { scrollTick(); });
    connect(m_text, &QTextEdit::textChanged, this, [this] { textChanged(); });
    // Only this window's own events: the text area pauses on a click or key, Ctrl-B/I/U
    // format the selection.
    m_text->installEventFilter(this);
    // Mouse presses arrive at the viewport but key presses at the text view itself, so both need
    // the filter.
    m_text->viewport()->installEventFilter(this);
    setMouseTracking(true);

    // Comes after the buttons because applyTheme looks up the theme button and tints all that are
    // filed. With a stored theme detectTheme only sets m_theme, so the call after it is what
    // colours the window.
    detectTheme();
    applyTheme(m_theme);
}

ScreencastSpeakerNotes::~ScreencastSpeakerNotes() = default;

// Returns null for an unknown name, unlike the at() lookups inside the class.
QPushButton *ScreencastSpeakerNotes::button(const QString &name) const
{
    const auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

bool ScreencastSpeakerNotes::isSpeedStackOpen() const
{
    // isHidden reports the stack's own state even while the whole window is not shown; isVisible
    // would be false then.
    return !m_speedStack->isHidden();
}

bool ScreencastSpeakerNotes::isSettingsStackOpen() const
{
    return !m_settingStack->isHidden();
}

// Two straight lines that meet at 50: 0 gives 0.1, 25 gives 0.55, 50 gives 1, 75 gives 1.5 and 100
// gives 2. The low end stays above zero, so the text still moves at the slowest setting.
double ScreencastSpeakerNotes::speedForSlider(double x)
{
    return x <= 50 ? 0.1 + 0.9 * x / 50 : 1 + (x - 50) / 50;
}

void ScreencastSpeakerNotes::detectTheme()
{
    auto &defaults = qv::UserDefaults::standard();
    if (defaults.contains(kThemeKey)) {
        m_theme = defaults.boolForKey(kThemeKey) ? Theme::dark : Theme::light;
        return;
    }
    // The first decision follows the desktop's look and is kept from then on.
    const QColor window = QApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 128 splits the range in half.
    m_theme = window.lightness() < 128 ? Theme::dark : Theme::light;
    applyTheme(m_theme);
    defaults.setBool(kThemeKey, m_theme == Theme::dark);
}

void ScreencastSpeakerNotes::applyTheme(Theme theme)
{
    const bool dark = theme == Theme::dark;
    QPalette p = palette();
    p.setColor(QPalette::Window, dark ? QColor(30, 31, 34, 235) : QColor(254, 231, 194));
    setPalette(p);
    m_bottomBar->setAutoFillBackground(true);
    QPalette bar = m_bottomBar->palette();
    bar.setColor(QPalette::Window, dark ? QColor(24, 25, 27) : QColor(226, 207, 174));
    const QColor tint = dark ? QColor(144, 144, 151) : QColor(120, 110, 90);
    bar.setColor(QPalette::ButtonText, tint);
    m_bottomBar->setPalette(bar);
    // showImage takes the tint from the button's own palette, so the palettes must change before
    // the icons are redrawn below.
    for (auto &[name, b] : m_buttons) {
        QPalette bp = b->palette();
        bp.setColor(QPalette::ButtonText, tint);
        b->setPalette(bp);
    }
    // The theme button offers the other look.
    showImage(m_buttons.at(QStringLiteral("theme")),
              dark ? QStringLiteral("speaker-light") : QStringLiteral("speaker-dark"));
    // Redraws each picture from its stored name; the text buttons have none and are skipped.
    for (auto &[name, b] : m_buttons) {
        const QString image = b->property("imageName").toString();
        if (!image.isEmpty())
            showImage(b, image);
    }
    m_text->setCurrentColor(dark ? QColor(Qt::white) : QColor(78, 70, 58));
}

void ScreencastSpeakerNotes::toggleTheme()
{
    m_theme = m_theme == Theme::dark ? Theme::light : Theme::dark;
    qv::UserDefaults::standard().setBool(kThemeKey, m_theme == Theme::dark);
    applyTheme(m_theme);
}

// Brings both menus to the closed state, where each stack is hidden and the button that opens it
// is shown. The two toggles rely on stack and button being opposites.
void ScreencastSpeakerNotes::collapseMenus()
{
    m_settingStack->hide();
    m_buttons.at(QStringLiteral("settings"))->show();
    m_buttons.at(QStringLiteral("speed"))->show();
    m_speedStack->hide();
}

// The stack takes the place of its button in the bar, so both flip together. The other menu is
// closed as well, which keeps at most one stack open.
void ScreencastSpeakerNotes::toggleSpeedStack()
{
    m_speedStack->setHidden(!m_speedStack->isHidden());
    QPushButton *speed = m_buttons.at(QStringLiteral("speed"));
    speed->setHidden(!speed->isHidden());
    m_settingStack->hide();
    m_buttons.at(QStringLiteral("settings"))->show();
}

void ScreencastSpeakerNotes::toggleSettingsStack()
{
    m_settingStack->setHidden(!m_settingStack->isHidden());
    QPushButton *settings = m_buttons.at(QStringLiteral("settings"));
    settings->setHidden(!settings->isHidden());
    m_buttons.at(QStringLiteral("speed"))->show();
    m_speedStack->hide();
}

void ScreencastSpeakerNotes::togglePlayPause()
{
    collapseMenus();
    m_playing = !m_playing;
    updatePlayButton();
}

// Must follow a change of m_playing, as setPlaying alone leaves the timer and the icon as they
// were.
void ScreencastSpeakerNotes::updatePlayButton()
{
    if (m_playing) {
        // Playback starts from where the bar stands now, so a position left from an earlier run
        // cannot make the text jump.
        m_scrollY = m_text->verticalScrollBar()->value();
        if (!m_timer->isActive())
            m_timer->start();
    } else {
        m_timer->stop();
    }
    showImage(m_buttons.at(QStringLiteral("play")),
              m_playing ? QStringLiteral("speaker-pause") : QStringLiteral("speaker-play"));
}

// Keeps the fraction in m_scrollY while the bar gets the truncated value: 10.7 is remembered, 10
// is shown.
void ScreencastSpeakerNotes::scrollTo(double y)
{
    m_scrollY = y;
    m_text->verticalScrollBar()->setValue(static_cast<int>(y));
}

// Truncation alone leaves the bar less than 1 behind m_scrollY, so a gap of 1 or more means
// something else moved the bar, and playback goes on from there.
void ScreencastSpeakerNotes::scrollTick()
{
    QScrollBar *bar = m_text->verticalScrollBar();
    // The user may have scrolled meanwhile.
    if (std::abs(bar->value() - m_scrollY) >= 1)
        m_scrollY = bar->value();
    // At speed 1 a tick adds 0.364, so the bar moves about every third tick; adding to the bar's
    // whole value instead would never get past the truncation.
    const double next = m_scrollY + baseScrollSpeed * m_speed;
    // Playback ends by itself at the bottom. Text that fits the window has a maximum of 0, so it
    // stops on the first tick.
    if (next >= bar->maximum()) {
        m_playing = false;
        updatePlayButton();
        return;
    }
    scrollTo(next);
}

void ScreencastSpeakerNotes::speedChanged()
{
    m_speed = speedForSlider(m_speedSlider->value());
    if (m_playing) {
        // Stopping first makes updatePlayButton start the timer afresh, as it leaves a running one
        // alone.
        m_timer->stop();
        updatePlayButton();
    }
}

void ScreencastSpeakerNotes::increaseSpeed()
{
    // The slider clamps to its range, so 98 becomes 100. A changed value already runs speedChanged
    // through the signal; the direct call below also covers a slider that is at its end and emits
    // nothing.
    m_speedSlider->setValue(m_speedSlider->value() + kSpeedStep);
    speedChanged();
}

void ScreencastSpeakerNotes::decreaseSpeed()
{
    m_speedSlider->setValue(m_speedSlider->value() - kSpeedStep);
    speedChanged();
}

void ScreencastSpeakerNotes::forwardText()
{
    collapseMenus();
    QScrollBar *bar = m_text->verticalScrollBar();
    // Near the end the jump is cut short: from 180 with a maximum of 200 it lands on 200. Going
    // through scrollTo keeps m_scrollY in step, so playback carries on from the new place.
    scrollTo(std::min<double>(bar->value() + kJump, bar->maximum()));
}

void ScreencastSpeakerNotes::rewindText()
{
    collapseMenus();
    const double y = m_text->verticalScrollBar()->value() - kJump;
    scrollTo(y > 0 ? y : 0);
}

void ScreencastSpeakerNotes::increaseFontSize()
{
    const double size = m_text->currentFontSize();
    // Steps by 2 up to the limit: 26 becomes 28, and 28 is set again unchanged.
    m_text->setFontSize(size < kMaxFont ? size + kFontStep : size);
}

void ScreencastSpeakerNotes::decreaseFontSize()
{
    const double size = m_text->currentFontSize();
    m_text->setFontSize(size > kMinFont ? size - kFontStep : size);
}

void ScreencastSpeakerNotes::textChanged()
{
    // The edits below emit textChanged again; the flag stops those nested calls from running this
    // method inside itself.
    if (m_editing)
        return;
    m_editing = true;
    QTextDocument *doc = m_text->document();
    // The document counts a closing paragraph mark that the user did not type, hence the minus 1.
    // The excess is cut from the end, so a long paste in the middle costs the last part of the
    // script.
    if (doc->characterCount() - 1 > maxCharacters) {
        QTextCursor cut(doc);
        cut.setPosition(maxCharacters);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    const QString text = m_text->toPlainText();
    // Only the placeholder is left, so the view is emptied and the typing format reset, so that
    // old bold or colour does not carry over; the font size is then applied again.
    if (text == FormattedTextView::emptyString) {
        m_text->clear();
        m_text->setCurrentCharFormat(QTextCharFormat());
        m_text->setFontSize(m_text->currentFontSize());
    } else {
        // A first character typed next to the placeholder takes its place.
        const QString paragraph = m_text->textCursor().block().text();
        if (FormattedTextView::listLine(paragraph).kind == FormattedTextView::ListLine::Kind::none
            && paragraph.size() == 2 && paragraph.contains(FormattedTextView::emptyString))
            m_text->resetParagraphFormatting();
    }
    m_editing = false;
}

bool ScreencastSpeakerNotes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            const int k = key->key();
            if (k == Qt::Key_B || k == Qt::Key_I || k == Qt::Key_U) {
                const QTextCursor c = m_text->textCursor();
                const int start = c.selectionStart();
                const int length = c.selectionEnd() - c.selectionStart();
                if (length > 0) {
                    if (k == Qt::Key_B)
                        m_text->toggleBold(start, length);
                    else if (k == Qt::Key_I)
                        m_text->toggleItalic(start, length);
                    else
                        m_text->toggleUnderline(start, length);
                }
                // Taken even without a selection, and returned before the pause below. Other keys,
                // with or without Ctrl, go on to it.
                return true; // the text view never sees these
            }
        }
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
        // The text area is this window's only event source here: pause while playing.
        collapseMenus();
        if (m_playing) {
            m_playing = false;
            updatePlayButton();
        }
    }
    // The base class does not consume the event, so the click or key still reaches the text view
    // after the pause.
    return QWidget::eventFilter(watched, event);
}

void ScreencastSpeakerNotes::mousePressEvent(QMouseEvent *event)
{
    if (!m_bottomBar->geometry().contains(event->position().toPoint()))
        collapseMenus();
    // A null point means no drag, so a press below the strip clears the offset of an earlier one.
    m_dragOffset = event->position().y() < kTitleStrip ? event->position().toPoint() : QPoint();
    QWidget::mousePressEvent(event);
}

void ScreencastSpeakerNotes::mouseMoveEvent(QMouseEvent *event)
{
    // The top strip moves the window.
    if ((event->buttons() & Qt::LeftButton) && !m_dragOffset.isNull())
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void ScreencastSpeakerNotes::closeEvent(QCloseEvent *event)
{
    // The callback is optional and runs before the base class handles the event.
    if (windowWillClose)
        windowWillClose();
    QWidget::closeEvent(event);
}

/*
 * Records a key combination typed into a push button and keeps it, in m_value and in the bound
 * setting, as a dictionary of Mac key code and modifier bits. A click starts a recording;
 * keyPressEvent then turns the Qt key into Mac terms, checks it against the modifier rules and the
 * hooks, and hands an accepted one to store. Escape, a clearing key, a refusal by mayRecord, lost
 * focus or a second click also end the recording, through endRecording. Changes made to the
 * setting elsewhere come back through readSetting.
 */
#include "prefs/window/shortcutrecorder.h"

#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

// The set a recorder starts with. The constructor puts it over the field's default of 0, which
// would refuse every combination with a modifier.
constexpr qint64 kAllModifiers = qv::MacModifier::Shift | qv::MacModifier::Control
    | qv::MacModifier::Option | qv::MacModifier::Command;

// The key a shifted symbol of a US keyboard lies on: the hot key is the key, not its symbol.
int unshifted(int qtKey)
{
    // With Shift held Qt reports the symbol, so Shift+1 arrives as Key_Exclam. It becomes Key_1
    // here, while the Shift bit still comes from the event's modifiers. Shift+Tab arrives as
    // Key_Backtab.
    static const QHash<int, int> keys{
        {Qt::Key_Exclam, Qt::Key_1},
        {Qt::Key_At, Qt::Key_2},
        {Qt::Key_NumberSign, Qt::Key_3},
        {Qt::Key_Dollar, Qt::Key_4},
        {Qt::Key_Percent, Qt::Key_5},
        {Qt::Key_AsciiCircum, Qt::Key_6},
        {Qt::Key_Ampersand, Qt::Key_7},
        {Qt::Key_Asterisk, Qt::Key_8},
        {Qt::Key_ParenLeft, Qt::Key_9},
        {Qt::Key_ParenRight, Qt::Key_0},
        {Qt::Key_Underscore, Qt::Key_Minus},
        {Qt::Key_Plus, Qt::Key_Equal},
        {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
        {Qt::Key_BraceRight, Qt::Key_BracketRight},
        {Qt::Key_Bar, Qt::Key_Backslash},
        {Qt::Key_Colon, Qt::Key_Semicolon},
        {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
        {Qt::Key_Less, Qt::Key_Comma},
        {Qt::Key_Greater, Qt::Key_Period},
        {Qt::Key_Question, Qt::Key_Slash},
        {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
        {Qt::Key_Backtab, Qt::Key_Tab},
    };
    return keys.value(qtKey, qtKey);
}

// A modifier sends a key press of its own before the main key, so Ctrl on the way to Ctrl+K must
// not be judged as a combination.
bool isModifierKey(int qtKey)
{
    return qtKey == Qt::Key_Shift || qtKey == Qt::Key_Control || qtKey == Qt::Key_Alt
        || qtKey == Qt::Key_Meta || qtKey == Qt::Key_Super_L || qtKey == Qt::Key_Super_R
        || qtKey == Qt::Key_AltGr || qtKey == Qt::Key_CapsLock || qtKey == Qt::Key_NumLock;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(QWidget *parent)
    : QPushButton(parent)
    , m_allowed(kAllModifiers)
{
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(200);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_recording)
            endRecording();
        else
            beginRecording();
    });
    updateText();
}

ShortcutRecorder::~ShortcutRecorder()
{
    disconnect(m_settingConnection);
    // Pairs the hook with a recording that was begun, so an owner that counts recordings stays
    // balanced when the button is destroyed during one.
    if (m_recording && m_hooks.didEndRecording)
        m_hooks.didEndRecording(this);
}

void ShortcutRecorder::bindToSetting(const QString &key)
{
    m_key = key;
    // A second binding replaces the first. On the first call the connection is still empty and
    // this does nothing.
    disconnect(m_settingConnection);
    m_settingConnection = connect(&qv::UserDefaults::standard(), &qv::UserDefaults::valueChanged,
                                  this, [this](const QString &changed) {
                                      if (changed == m_key)
                                          readSetting();
                                  });
    readSetting();
}

void ShortcutRecorder::readSetting()
{
    const QVariant stored = qv::UserDefaults::standard().object(m_key);
    const QVariantMap map = stored.toMap();
    // A dictionary without "keyCode", such as the empty one store writes for a cleared
    // combination, counts as none.
    if (stored.typeId() == QMetaType::QVariantMap && map.contains(QStringLiteral("keyCode")))
        m_value = map;
    else
        m_value.reset();
    updateText();
}

void ShortcutRecorder::updateText()
{
    if (m_recording) {
        setText(tr("Type shortcut"));
        return;
    }
    // Falls back to the prompt both without a value and when no text can be made of it.
    const auto shown = m_value ? qv::shortcutDisplayText(*m_value) : std::nullopt;
    setText(shown.value_or(tr("Record Shortcut")));
}

void ShortcutRecorder::beginRecording()
{
    if (m_recording)
        return;
    if (m_hooks.mayBeginRecording && !m_hooks.mayBeginRecording(this))
        return;
    m_recording = true;
    setDown(true);
    // keyPressEvent needs the focus to get the keys, and losing it is what ends an abandoned
    // recording.
    setFocus(Qt::OtherFocusReason);
    updateText();
}

void ShortcutRecorder::endRecording()
{
    if (!m_recording)
        return;
    // Cleared before the hook runs, so a nested or repeated call returns at the top and the hook
    // hears of a recording's end once.
    m_recording = false;
    setDown(false);
    updateText();
    if (m_hooks.didEndRecording)
        m_hooks.didEndRecording(this);
}

void ShortcutRecorder::store(const std::optional<QVariantMap> &value)
{
    m_value = value;
    updateText();
    if (m_key.isEmpty())
        return;
    // An empty dictionary is "no combination": removing the key would bring a registered
    // default back.
    qv::UserDefaults::standard().setObject(m_key, value.value_or(QVariantMap()));
}

std::optional<int> ShortcutRecorder::macKeyCode(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Inverts macKeyCodeName once, on first use, for the codes 0 to 127. Where two codes share a
    // name, the higher one stays.
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> names;
        for (int code = 0; code < 128; ++code) {
            if (const auto name = qv::macKeyCodeName(code))
                names.insert(*name, code);
        }
        return names;
    }();
    const int key = unshifted(qtKey);
    // Only the keypad flag is kept, as it belongs to the key's name; Ctrl or Shift would put a
    // prefix before it. Ctrl+F5 thus looks up "F5".
    QKeyCombination combination(modifiers & Qt::KeypadModifier, static_cast<Qt::Key>(key));
    const QString name = QKeySequence(combination).toString(QKeySequence::PortableText);
    const auto it = byName.constFind(name);
    if (it == byName.constEnd())
        return std::nullopt;
    return *it;
}

qint64 ShortcutRecorder::macFlags(Qt::KeyboardModifiers modifiers)
{
    qint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= qv::MacModifier::Shift;
    if (modifiers & Qt::ControlModifier)
        flags |= qv::MacModifier::Command;
    if (modifiers & Qt::AltModifier)
        flags |= qv::MacModifier::Option;
    if (modifiers & Qt::MetaModifier)
        flags |= qv::MacModifier::Control;
    return flags;
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    if (!m_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    const int key = event->key();
    if (isModifierKey(key))
        return;
    const qint64 flags = macFlags(event->modifiers());
    // Only the bare key cancels: with a modifier, Escape goes on as a combination like any other
    // key.
    if (flags == 0 && key == Qt::Key_Escape) {
        endRecording();
        return;
    }
    if (flags == 0 && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        store(std::nullopt);
        endRecording();
        return;
    }
    const auto code = macKeyCode(key, event->modifiers());
    if (!code) {
        QApplication::beep();
        return;
    }
    // With nothing required, all four modifiers allowed and empty sets not allowed, Ctrl+K fits. A
    // bare F5 has flags 0 and fails the last test, which leaves it to acceptsUnconditionally.
    const bool modifiersFit = (flags & m_required) == m_required && (flags & ~m_allowed) == 0
        && (flags != 0 || m_allowsEmpty);
    if (!modifiersFit
        && !(m_hooks.acceptsUnconditionally
             && m_hooks.acceptsUnconditionally(this, *code, flags))) {
        QApplication::beep();
        return;
    }
    // Also asked for what acceptsUnconditionally let through. A refusal here ends the recording,
    // unlike the beeps above, which leave it waiting for another key.
    if (m_hooks.mayRecord && !m_hooks.mayRecord(this, *code, flags)) {
        endRecording();
        return;
    }
    // Only one-character names give text: Ctrl+Shift+A stores "a" and "A", while F5 stores two
    // empty strings.
    const QString name = qv::macKeyCodeName(*code).value_or(QString());
    const QString characters = name.size() == 1 ? name.toLower() : QString();
    const QString ignoring = (flags & qv::MacModifier::Shift) ? characters.toUpper() : characters;
    store(QVariantMap{{QStringLiteral("keyCode"), *code},
                      {QStringLiteral("modifierFlags"), flags},
                      {QStringLiteral("characters"), characters},
                      {QStringLiteral("charactersIgnoringModifiers"), ignoring}});
    endRecording();
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    // A sheet the row itself opened takes the focus; anything else ends the recording.
    endRecording();
    QPushButton::focusOutEvent(event);
}

/*
 * Turns a stored hot key into the text shown to the user. The key's name comes from its Mac key
 * code through a fixed table, or else from the stored characters, and the modifiers are put in
 * front of it in a fixed order. A dictionary that yields no key gives no text, even if it has
 * modifiers.
 */
#include "core/shortcuttext.h"

#include <QHash>

namespace qv {

std::optional<QString> macKeyCodeName(int keyCode)
{
    // Built once, on the first call. Each pair is the key's name and its code as text, so {"A",
    // "0"} files "A" under 0.
    static const QHash<int, QString> names = [] {
        QHash<int, QString> n;
        const char *letters[][2] = {
            {"A", "0"},      {"S", "1"},       {"D", "2"},          {"F", "3"},
            {"H", "4"},      {"G", "5"},       {"Z", "6"},          {"X", "7"},
            {"C", "8"},      {"V", "9"},       {"B", "11"},         {"Q", "12"},
            {"W", "13"},     {"E", "14"},      {"R", "15"},         {"Y", "16"},
            {"T", "17"},     {"1", "18"},      {"2", "19"},         {"3", "20"},
            {"4", "21"},     {"6", "22"},      {"5", "23"},         {"=", "24"},
            {"9", "25"},     {"7", "26"},      {"-", "27"},         {"8", "28"},
            {"0", "29"},     {"]", "30"},      {"O", "31"},         {"U", "32"},
            {"[", "33"},     {"I", "34"},      {"P", "35"},         {"L", "37"},
            {"J", "38"},     {"'", "39"},      {"K", "40"},         {";", "41"},
            {"\\", "42"},    {",", "43"},      {"/", "44"},         {"N", "45"},
            {"M", "46"},     {".", "47"},      {"`", "50"},         {"Return", "36"},
            {"Tab", "48"},   {"Space", "49"},  {"Backspace", "51"}, {"Esc", "53"},
            {"Num+.", "65"}, {"Num+*", "67"},  {"Num++", "69"},     {"Num+Clear", "71"},
            {"Num+/", "75"}, {"Enter", "76"},  {"Num+-", "78"},     {"Num+=", "81"},
            {"Num+0", "82"}, {"Num+1", "83"},  {"Num+2", "84"},     {"Num+3", "85"},
            {"Num+4", "86"}, {"Num+5", "87"},  {"Num+6", "88"},     {"Num+7", "89"},
            {"Num+8", "91"}, {"Num+9", "92"},  {"F1", "122"},       {"F2", "120"},
            {"F3", "99"},    {"F4", "118"},    {"F5", "96"},        {"F6", "97"},
            {"F7", "98"},    {"F8", "100"},    {"F9", "101"},       {"F10", "109"},
            {"F11", "103"},  {"F12", "111"},   {"F13", "105"},      {"F14", "107"},
            {"F15", "113"},  {"F16", "106"},   {"F17", "64"},       {"F18", "79"},
            {"F19", "80"},   {"F20", "90"},    {"Ins", "114"},      {"Home", "115"},
            {"PgUp", "116"}, {"Del", "117"},   {"End", "119"},      {"PgDown", "121"},
            {"Left", "123"}, {"Right", "124"}, {"Down", "125"},     {"Up", "126"},
        };
        // Inserting a code again replaces its name, so a code listed twice would keep only the
        // later entry.
        for (const auto &entry : letters)
            n.insert(QByteArray(entry[1]).toInt(), QString::fromUtf8(entry[0]));
        return n;
    }();
    const auto it = names.constFind(keyCode);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> shortcutDisplayText(const QVariantMap &shortcut)
{
    std::optional<QString> key;
    bool ok = false;
    // The flag matters because 0 is a real code: a dictionary without "keyCode" also converts to 0
    // and would otherwise show as "A".
    const int keyCode = shortcut.value(QStringLiteral("keyCode")).toInt(&ok);
    if (ok)
        key = macKeyCodeName(keyCode);
    // Reached when the code is missing or not in the table. The characters without modifiers come
    // first, since modifiers can change the typed character. Trimming makes a field of mere white
    // space count as empty.
    if (!key) {
        for (const char *field : {"charactersIgnoringModifiers", "characters"}) {
            const QString text = shortcut.value(QString::fromLatin1(field)).toString().trimmed();
            if (!text.isEmpty()) {
                key = text.toUpper();
                break;
            }
        }
    }
    if (!key)
        return std::nullopt;

    // Each modifier is one bit, so the sum can be tested bit by bit: 1179648 is 1048576 + 131072,
    // Command and Shift, and with key code 0 gives "Ctrl+Shift+A". A missing value reads as 0 and
    // adds no prefix; other bits are ignored.
    const qint64 flags = shortcut.value(QStringLiteral("modifierFlags")).toLongLong();
    QString text;
    if (flags & MacModifier::Command)
        text += QStringLiteral("Ctrl+");
    if (flags & MacModifier::Option)
        text += QStringLiteral("Alt+");
    if (flags & MacModifier::Shift)
        text += QStringLiteral("Shift+");
    if (flags & MacModifier::Control)
        text += QStringLiteral("Super+");
    return text + *key;
}

} // namespace qv

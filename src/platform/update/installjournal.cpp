/*
 * Ends an install that was interrupted in a program folder, either by finishing the switch to the
 * new files or by putting the old ones back. Recovery takes the folder lock, clears half-written
 * journals, parses the journal with a small JSON reader, and lets the recorded phase choose the
 * direction. Both directions look at which names exist on disk rather than at a progress record,
 * so a run cut short can be repeated from the start. The journal is removed last, after the folder
 * changes are synced, because its presence is what makes the next start recover.
 */
#include "platform/update/installjournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace qv::update {

namespace {

// A function-local static, so there is one hook for the whole process, built on first use.
std::function<void()> &journalStepHook()
{
    static std::function<void()> hook;
    return hook;
}

// Reads errno at the moment of the call, so call it right after the failing system call.
std::string errnoText()
{
    return std::strerror(errno);
}

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
bool nameExists(const std::string &path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// "lib/x" gives "lib", "/x" gives "/", and a bare "x" gives ".", so the result can always be
// opened as a folder.
std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// A rename or unlink is lasting only once the folder holding the name has been synced; syncing the
// file alone does not cover it.
bool syncFolderNamed(const std::string &folder, std::string *why)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    // Kept before close, which may overwrite errno.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        *why = "cannot sync the folder " + folder + ": " + std::strerror(saved);
    return ok;
}

// The journal is JSON as the install writes it; this reads the part of JSON it uses (objects,
// arrays, strings, true, false, null; a number is read past) and nothing else.
struct JsonValue
{
    // The type says which field below is filled. The others keep their defaults, so a string read
    // where a boolean was expected gives false, and a number has empty text.
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Returns nullptr for an absent key, and also for a value that is not an object, since its map
    // is empty. The pointer lives only as long as this value.
    const JsonValue *member(const std::string &key) const
    {
        const auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
};

// A recursive-descent reader with a single position, m_at, that only moves forward. A failed read
// leaves the position wherever it stopped, so a false from a nested read has to end the whole
// parse.
class JsonReader
{
public:
    explicit JsonReader(const std::string &text)
        : m_text(text)
    { }

    std::optional<JsonValue> document()
    {
        JsonValue value;
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        // Text after the first complete value makes the document invalid.
        if (m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion of readValue: the outermost value is depth 0, and a value at depth 17
    // is refused.
    static constexpr int kMaxDepth = 16;

    void skipSpace()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r'
                   || m_text[m_at] == '\t'))
            ++m_at;
    }

    // Skips white space first, so callers can ask for punctuation directly. When the character
    // differs it stays unread, which lets the caller try something else.
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Unlike take, this skips no white space; the second half of a surrogate pair must follow the
    // first directly.
    bool takeWord(const char *word)
    {
        const std::size_t length = std::strlen(word);
        if (m_text.compare(m_at, length, word) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Writes one code point as one to four bytes, six bits in each continuation byte. For example,
    // 0xE9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    static void appendUtf8(std::string &out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool readHex4(unsigned &code)
    {
        // Checked once for all four digits, so the loop can index without a test of its own.
        if (m_at + 4 > m_text.size())
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool readString(std::string &out)
    {
        if (!take('"'))
            return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would
            // otherwise be negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char escaped = m_text[m_at++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!readHex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (!takeWord("\\u") || !readHex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Picks the kind of value from its first character. Expects a freshly made value, because null
    // leaves the type at its default and false leaves the boolean at its own.
    bool readValue(JsonValue &value, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"') {
            value.type = JsonValue::Type::string;
            return readString(value.text);
        }
        if (c == '{') {
            ++m_at;
            value.type = JsonValue::Type::object;
            // The empty object is handled before the loop, which demands a member after each
            // comma; so "{}" is accepted and a trailing comma is not. Arrays work the same way.
            if (take('}'))
                return true;
            do {
                std::string key;
                JsonValue member;
                if (!readString(key) || !take(':') || !readValue(member, depth + 1))
                    return false;
                // A repeated key keeps its last value.
                value.members[key] = std::move(member);
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++m_at;
            value.type = JsonValue::Type::array;
            if (take(']'))
                return true;
            do {
                JsonValue item;
                if (!readValue(item, depth + 1))
                    return false;
                value.items.push_back(std::move(item));
            } while (take(','));
            return take(']');
        }
        if (takeWord("true")) {
            value.type = JsonValue::Type::boolean;
            value.boolean = true;
            return true;
        }
        if (takeWord("false")) {
            value.type = JsonValue::Type::boolean;
            return true;
        }
        if (takeWord("null"))
            return true;
        // Number characters are skipped without checking their order or keeping the digits. If
        // none is found, the text is no known value and the read fails.
        const std::size_t start = m_at;
        while (m_at < m_text.size() && std::strchr("+-.0123456789eE", m_text[m_at]))
            ++m_at;
        value.type = JsonValue::Type::number;
        return m_at > start;
    }

    // A reference, so the text must outlive the reader.
    const std::string &m_text;
    std::size_t m_at = 0;
};

// Appends to bytes, so the caller passes an empty string. After a read error bytes may hold part
// of the file, and only the result tells.
bool readWholeFile(const std::string &path, std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return ok;
}

// The names in the program's folder that a cut-short journal write leaves
// (".qvupdate-journal.XXXXXX").
std::vector<std::string> unfinishedJournalNames(const std::string &root)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(root.c_str());
    if (!dir)
        return names;
    std::string prefix(kInstallJournalName);
    // With the dot added, the finished journal's own name does not match.
    prefix.append(1, '.');
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

// readJournal compares the journal's "state" with these words, so changing one makes journals
// already on disk unreadable. Note that switching is written as "switch".
const char *installPhaseName(InstallPhase phase)
{
    switch (phase) {
    case InstallPhase::prepare:
        return "prepare";
    case InstallPhase::switching:
        return "switch";
    case InstallPhase::rollingBack:
        return "rollback";
    }
    return "";
}

// Checks each part between slashes: "lib/x.so" passes, while "../x", "a//b" and "a/" fail, the
// last two for an empty part. Names from the journal must pass before they are used for renaming
// and deleting.
bool isInsideInstallName(const std::string &relative)
{
    if (relative.empty() || relative.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

void setInstallStepHook(std::function<void()> hook)
{
    journalStepHook() = std::move(hook);
}

// Called after a change on disk has succeeded, so the hook sees the folder just as an interruption
// at that point would leave it.
void installStepDone()
{
    if (journalStepHook())
        journalStepHook()();
}

InstallFolder::InstallFolder(std::string root)
    : m_root(std::move(root))
{
    // "/opt/app//" becomes "/opt/app"; the root folder "/" keeps its one slash.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
}

InstallFolder::~InstallFolder()
{
    // Closing the descriptor also gives up the flock taken through it.
    if (m_lock >= 0)
        ::close(m_lock);
}

// Leftovers of a cut-short write count too, so that recovery runs and clears them.
bool InstallFolder::hasJournal() const
{
    return nameExists(journalPath()) || !unfinishedJournalNames(m_root).empty();
}

void InstallFolder::removeUnfinishedJournals() const
{
    for (const std::string &name : unfinishedJournalNames(m_root))
        ::unlink(path(name).c_str());
}

// Locks the folder itself, so no lock file is needed. The descriptor is kept even when the lock is
// not obtained, and a later call tries again with it.
bool InstallFolder::lock(bool wait)
{
    if (m_lock < 0)
        m_lock = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_lock < 0)
        return false;
    int result = 0;
    // Without wait, a lock held elsewhere fails at once; a call interrupted by a signal is
    // repeated.
    do
        result = ::flock(m_lock, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// An empty result has two meanings: with why untouched there is no journal, with why set there is
// one that cannot be used. recoverLocked relies on the difference.
std::optional<std::pair<InstallPhase, InstallPlan>>
InstallFolder::readJournal(std::string *why) const
{
    const std::string file = journalPath();
    if (!nameExists(file))
        return std::nullopt;
    std::string bytes;
    if (!readWholeFile(file, bytes)) {
        *why = "cannot read " + file;
        return std::nullopt;
    }
    const std::optional<JsonValue> journal = JsonReader(bytes).document();
    std::optional<InstallPhase> phase;
    InstallPlan plan;
    bool ok = journal && journal->type == JsonValue::Type::object;
    if (ok) {
        const JsonValue *state = journal->member("state");
        // A missing "state", or one that is not a string, matches no phase and makes the journal
        // unusable.
        for (const InstallPhase candidate :
             {InstallPhase::prepare, InstallPhase::switching, InstallPhase::rollingBack})
            if (state && state->text == installPhaseName(candidate))
                phase = candidate;
        ok = phase.has_value();
        if (const JsonValue *files = journal->member("files")) {
            for (const JsonValue &entry : files->items) {
                const JsonValue *name = entry.member("path");
                const JsonValue *existed = entry.member("existed");
                InstallPlan::File planned{name ? name->text : std::string(),
                                          existed && existed->boolean};
                // An entry without a path has an empty name and fails here. One bad name rejects
                // the whole journal, so a plan is never carried out in part.
                ok = ok && isInsideInstallName(planned.path);
                plan.files.push_back(std::move(planned));
            }
        }
        if (const JsonValue *folders = journal->member("folders")) {
            for (const JsonValue &folder : folders->items) {
                ok = ok && isInsideInstallName(folder.text);
                plan.folders.push_back(folder.text);
            }
        }
    }
    if (!ok) {
        *why = file + " cannot be understood";
        return std::nullopt;
    }
    return std::make_pair(*phase, std::move(plan));
}

// Syncs the root and the parent of every planned name, each folder once.
bool InstallFolder::syncFolders(const InstallPlan &plan, std::string *why) const
{
    std::vector<std::string> folders{m_root};
    std::vector<std::string> names = plan.folders;
    for (const InstallPlan::File &file : plan.files)
        names.push_back(file.path);
    for (const std::string &name : names) {
        const std::string folder = parentOf(path(name));
        bool listed = false;
        for (const std::string &known : folders)
            listed = listed || known == folder;
        if (!listed)
            folders.push_back(folder);
    }
    for (const std::string &folder : folders) {
        if (!nameExists(folder))
            continue; // a made folder, taken back
        if (!syncFolderNamed(folder, why))
            return false;
    }
    return true;
}

bool InstallFolder::rollForward(const InstallPlan &plan, std::string *why) const
{
    for (const InstallPlan::File &file : plan.files) {
        const std::string target = path(file.path);
        const std::string fresh = target + kInstallNewSuffix;
        // The new file is gone because an earlier run already renamed it into place.
        if (!nameExists(fresh))
            continue;
        if (::rename(fresh.c_str(), target.c_str()) != 0) {
            *why = "cannot replace " + target + ": " + errnoText();
            return false;
        }
        installStepDone();
    }
    // The renames must be lasting before the backups go; otherwise a power cut could lose both the
    // new file and the old one.
    if (!syncFolders(plan, why))
        return false;
    for (const InstallPlan::File &file : plan.files) {
        if (file.existed && ::unlink((path(file.path) + kInstallOldSuffix).c_str()) == 0)
            installStepDone();
    }
    return removeJournal(why);
}

// Undoes the plan in reverse order. A file that cannot be restored is noted and the rest are still
// tried.
bool InstallFolder::rollBack(const InstallPlan &plan, std::string *why) const
{
    std::vector<std::string> lost;
    for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
        const std::string target = path(it->path);
        const std::string backup = target + kInstallOldSuffix;
        if (::unlink((target + kInstallNewSuffix).c_str()) == 0)
            installStepDone();
        if (it->existed) {
            if (!nameExists(backup))
                continue; // never kept aside, or back already
            if (::rename(backup.c_str(), target.c_str()) != 0) {
                lost.push_back(target);
                continue;
            }
            // A link to the file the target still is: the rename left both names.
            if (nameExists(backup))
                ::unlink(backup.c_str());
            installStepDone();
        } else if (::unlink(target.c_str()) == 0) {
            // ENOENT, tested next, means the added file was never put in place or is already gone,
            // which is the wanted result.
            installStepDone();
        } else if (errno != ENOENT) {
            lost.push_back(target);
        }
    }
    // Backwards, so a folder listed after its parent is removed before it. rmdir refuses a folder
    // that still holds something, and that one is left standing.
    for (auto it = plan.folders.crbegin(); it != plan.folders.crend(); ++it)
        if (::rmdir(path(*it).c_str()) == 0)
            installStepDone();
    // Returning here keeps the journal, so a later recovery tries again.
    if (!lost.empty()) {
        std::string list;
        for (const std::string &name : lost)
            list += (list.empty() ? "" : ", ") + name;
        *why = "these files could not be restored: " + list;
        return false;
    }
    return syncFolders(plan, why) && removeJournal(why);
}

// The caller must hold the folder lock, since this deletes and renames what a running install
// would be using.
InstallRecovery InstallFolder::recoverLocked(std::string *why) const
{
    removeUnfinishedJournals();
    std::string unreadable;
    const auto journal = readJournal(&unreadable);
    if (!journal) {
        if (unreadable.empty())
            return InstallRecovery::none;
        *why = unreadable;
        return InstallRecovery::failed;
    }
    const auto &[phase, plan] = *journal;
    // Only the switch phase goes forward. rollForward takes a missing new file as already
    // switched, so it could not notice one that was never prepared; the other two phases therefore
    // go back.
    if (phase == InstallPhase::switching)
        return rollForward(plan, why) ? InstallRecovery::finished : InstallRecovery::failed;
    return rollBack(plan, why) ? InstallRecovery::rolledBack : InstallRecovery::failed;
}

bool InstallFolder::removeJournal(std::string *why) const
{
    // A journal that is already gone counts as removed, and the sync still follows.
    if (::unlink(journalPath().c_str()) != 0 && errno != ENOENT) {
        *why = "cannot remove " + journalPath() + ": " + errnoText();
        return false;
    }
    return syncFolderNamed(m_root, why);
}

// The journal is looked for before locking, so the usual start takes no lock. Should another
// process finish in between, recoverLocked finds no journal and also reports none.
InstallRecovery recoverInstallFolder(const std::string &folder, std::string *why)
{
    InstallFolder install(folder);
    if (!install.hasJournal())
        return InstallRecovery::none;
    // An install running now (the program quitting while this one starts) is its own to end.
    if (!install.lock(false))
        return InstallRecovery::none;
    return install.recoverLocked(why);
}

} // namespace qv::update

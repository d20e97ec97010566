#pragma once

// The journal an update install keeps in the program's folder, and the two ways to end an install
// it tells of: finish it or take it back. Plain C++ and POSIX only, no Qt: the command `quorvella`
// (the launcher, which links nothing else) runs the same recovery as the program, so a start
// through either name makes the folder whole before anything in it is used.
//
// The install keeps a journal while it runs: the files it puts in place (and whether each
// replaces one), the folders it makes, and how far it got. Until every new file is whole on disk
// beside its target ("prepare") a kill leaves the old program, which the next start restores;
// once they all are ("switch") the next start finishes the install. An install that fails by
// itself takes its steps back ("rollback") and says so in the journal first, so a kill during
// that is taken back too. Beside each target the install keeps the new file (".qvupdate-new") and,
// for a replaced file, a hard link to the old one (".qvupdate-old"): the target's own name always
// holds a whole program, the old one until a single rename puts the new one over it.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::update {

inline constexpr const char *kInstallJournalName = ".qvupdate-journal";
inline constexpr const char *kInstallNewSuffix = ".qvupdate-new";
inline constexpr const char *kInstallOldSuffix = ".qvupdate-old";

enum class InstallPhase { prepare, switching, rollingBack };

// The journal's word for a phase ("prepare", "switch", "rollback").
const char *installPhaseName(InstallPhase phase);

struct InstallPlan
{
    struct File
    {
        std::string path; // below the program's folder
        bool existed = false; // it replaces a file of the old program
    };
    std::vector<File> files;
    std::vector<std::string> folders; // made by the install, each after its parent
};

// Whether a name lies below the program's folder, as the journal may hold it (relative, no "."
// or ".." part, no empty part).
bool isInsideInstallName(const std::string &relative);

enum class InstallRecovery {
    none, // no install was interrupted (or one is running now)
    finished, // the new files were all written: they are in place now
    rolledBack, // the old program's files are back
    failed, // the folder could not be made whole (why says what is left)
};

// The program's folder and what an install does there, as the install and the recovery of an
// interrupted install see it.
class InstallFolder
{
public:
    explicit InstallFolder(std::string root);
    ~InstallFolder();
    InstallFolder(const InstallFolder &) = delete;
    InstallFolder &operator=(const InstallFolder &) = delete;

    std::string path(const std::string &relative) const { return m_root + '/' + relative; }
    std::string journalPath() const { return path(kInstallJournalName); }

    // Whether the folder holds a journal, or what a journal write that a kill cut short left.
    bool hasJournal() const;
    void removeUnfinishedJournals() const;

    // One install at a time in this folder (a starting program does not recover the folder of
    // one that is installing at its quit).
    bool lock(bool wait);

    // The journal an install left; none when there is none. A journal that cannot be read gives
    // a reason.
    std::optional<std::pair<InstallPhase, InstallPlan>> readJournal(std::string *why) const;

    // Makes every rename and removal of the install last: each folder that holds a file or a
    // made folder of the plan, and the program's folder (the journal).
    bool syncFolders(const InstallPlan &plan, std::string *why) const;

    // Puts every new file in its place (some may be there already) and removes the old
    // program's files that were kept aside, then the journal.
    bool rollForward(const InstallPlan &plan, std::string *why) const;

    // Restores every file of the old program, removes what the install added, then the journal.
    // Returns false, with the files it could not restore, when some stay as they are.
    bool rollBack(const InstallPlan &plan, std::string *why) const;

    // Finishes or takes back what the journal tells of (the folder locked).
    InstallRecovery recoverLocked(std::string *why) const;

private:
    bool removeJournal(std::string *why) const;

    std::string m_root;
    int m_lock = -1;
};

// Makes whole the program's folder that an interrupted install left, unless an install runs
// there now: finished when every new file had been written, else taken back.
InstallRecovery recoverInstallFolder(const std::string &folder, std::string *why);

// Runs after each change an install or a recovery makes on the disk (tests end the process there).
void setInstallStepHook(std::function<void()> hook);
void installStepDone();

} // namespace qv::update

#include "annotation/editor/undomanager.h"

namespace qv::editor {

UndoManager::UndoManager(QObject *parent)
    : QObject(parent)
{ }

void UndoManager::registerUndo(std::function<void()> inverse)
{
    if (!inverse)
        return;
    // While undoing, the inverse is the redo of what was undone; while redoing it is an undo.
    // run() has opened the group it lands in.
    if (m_state == State::undoing) {
        m_redo.back().push_back(std::move(inverse));
        return;
    }
    if (m_state == State::redoing) {
        m_undo.back().push_back(std::move(inverse));
        return;
    }
    if (m_level > 0) {
        m_open.push_back(std::move(inverse));
        return;
    }
    m_redo.clear();
    m_undo.push_back(Group{std::move(inverse)});
    Q_EMIT changed();
}

void UndoManager::beginUndoGrouping()
{
    ++m_level;
}

void UndoManager::endUndoGrouping()
{
    if (m_level == 0)
        return;
    if (--m_level == 0 && !m_open.empty()) {
        m_undo.push_back(std::move(m_open));
        m_open.clear();
        m_redo.clear();
        Q_EMIT changed();
    }
}

void UndoManager::run(std::vector<Group> &from, State state)
{
    // An open group is closed first: an undo always takes a whole step.
    while (m_level > 0)
        endUndoGrouping();
    if (from.empty())
        return;
    Group group = std::move(from.back());
    from.pop_back();
    std::vector<Group> &to = state == State::undoing ? m_redo : m_undo;
    to.emplace_back();
    m_state = state;
    // Entries run newest first; what they register lands in the one new group.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        (*it)();
    m_state = State::idle;
    if (to.back().empty())
        to.pop_back();
    Q_EMIT changed();
}

void UndoManager::undo()
{
    run(m_undo, State::undoing);
    Q_EMIT didUndo();
}

void UndoManager::redo()
{
    run(m_redo, State::redoing);
    Q_EMIT didRedo();
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    m_open.clear();
    m_level = 0;
    Q_EMIT changed();
}

} // namespace qv::editor

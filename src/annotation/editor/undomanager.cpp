#include "annotation/editor/undomanager.h"

#include <utility>

namespace qv::editor {

UndoManager::UndoManager(QObject *parent)
    : QObject(parent)
{ }

void UndoManager::registerUndo(std::function<void()> inverse)
{
    if (!inverse)
        return;
    // While undoing, the inverse is the redo of what was undone; while redoing it is an undo.
    if (m_state != State::idle) {
        m_registered.push_back(std::move(inverse));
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

UndoManager::Group UndoManager::run(const Group &group, State state)
{
    m_registered.clear();
    m_state = state;
    // Entries run newest first; what they register makes the one new step.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
        (*it)();
    m_state = State::idle;
    return std::exchange(m_registered, Group());
}

void UndoManager::undo()
{
    // An open group is closed first: an undo always takes a whole step.
    while (m_level > 0)
        endUndoGrouping();
    if (!m_undo.empty()) {
        Group undone = std::move(m_undo.back());
        m_undo.pop_back();
        Group redo = run(undone, State::undoing);
        if (!redo.empty())
            m_redo.push_back(RedoStep{std::move(redo), std::move(undone)});
        Q_EMIT changed();
    }
    Q_EMIT didUndo();
}

void UndoManager::redo()
{
    while (m_level > 0)
        endUndoGrouping();
    if (!m_redo.empty()) {
        RedoStep step = std::move(m_redo.back());
        m_redo.pop_back();
        Group undo = run(step.redo, State::redoing);
        m_undo.push_back(undo.empty() ? std::move(step.undone) : std::move(undo));
        Q_EMIT changed();
    }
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

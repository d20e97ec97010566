#pragma once

// The screenshot editor as the dispatcher sees it (its annotation port): one editor manager per
// editing run, made when the dispatcher first needs the editor.

#include "app/qvuimanager.h"

#include <memory>

class AnnotationManager;

namespace AnnotationWiring {

// A port over a new editor manager; its completion is installed at once.
std::shared_ptr<AnnotationPort> makeAnnotationPort();
// The manager behind a port made here (tests drive the editor through it); null for others.
std::shared_ptr<AnnotationManager> managerOf(const std::shared_ptr<AnnotationPort> &port);
// Puts the editor into the dispatcher's components.
void install(QVUIManager::Components &components);

} // namespace AnnotationWiring

#pragma once

// The program's own modules checked at start: each one whose file would be refused (missing,
// damaged, of another build) turns its feature off for the whole run, which the log says for each
// and one notice tells the user, naming what is off. The files are read on a worker and none is
// mapped: the idle program still loads no module's libraries.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ModuleCheck {

struct Module
{
    // What is off without it, in the notice's words ("scrolling screenshots").
    QString feature;
    // Why its file is refused; empty when it passes.
    std::function<QString()> problem;
};

// The imaging, multimedia and camera-effects modules.
std::vector<Module> programModules();

// Checks the modules on a worker; the features of those refused are told in one notice, once.
void checkAtStart(std::vector<Module> modules = programModules());

// The notice for these features (none: no notice).
QString noticeTitle();
QString noticeText(const QStringList &features);

} // namespace ModuleCheck

#pragma once
// The one box at start that tells what of the working folder's "sources.json" could not be used:
// every skipped row with its site and field, or the file as a whole. Nothing is shown when the
// file is absent or sound.
#include <QStringList>

class QMessageBox;
class QWidget;

namespace tomeloom {

// The box for these problems, open over `parent` without waiting for it; nothing when there are
// none. The box deletes itself when closed.
QMessageBox* showSourcesProblems(QWidget* parent, const QStringList& problems);

}  // namespace tomeloom

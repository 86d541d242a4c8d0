#pragma once
// Shows a folder in the desktop's file manager, without waiting for it.
#include <QString>

namespace tomeloom {

// Returns false when no file manager could be started for `folder`.
bool openFolder(const QString& folder);

}  // namespace tomeloom

#pragma once
// The window's images are compiled into this static library; a static library's resources are
// only registered when something calls for them, so the window process calls this before it
// builds any widget (the window's constructor calls it as well; repeated calls do nothing).

namespace tomeloom {

void initUiResources();

}  // namespace tomeloom

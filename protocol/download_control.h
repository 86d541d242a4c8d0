#pragma once
// A download reports how far it has come while chapters arrive, the window can ask a download to
// stop, and a download request may ask to carry on from the book store instead of starting over.
// Progress and cancel messages name the download as the window's row does: by its novel name and
// start time.
#include <QString>

#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kTypeDownloadProgress = "download_progress";
inline constexpr const char* kTypeDownloadCancel = "download_cancel";

// The optional member "mode" of a download request; absent for a plain download.
inline constexpr const char* kModeContinue = "continue";  // fetch only what the store lacks
inline constexpr const char* kModeFill = "fill";          // fetch again the chapters that failed
inline constexpr const char* kModeUpdate = "update";      // reread the index, fetch only new ones

// The member of a failed download's final record (and so of its history entry) that says why it
// failed, in the user's words; a cancelled download has none.
inline constexpr const char* kFailureReasonMember = "failure_reason";
// The optional member of a download request, and of its record from then on, that names the
// chapters it takes by their places in the index ("1-100,250-", see chapter_range.h); absent
// for the whole book. Continuing, filling and updating such a book keep it.
inline constexpr const char* kMemberChapterRange = "chapter_range";

// job -> result_quequ:
// {"type":"download_progress","novel_name":..,"startTime":..,"done":N,"total":M,"failed":K}
// and, while the site holds the download back, "throttled_seconds": how long yet.
JobMessage makeDownloadProgress(const JobMessage& record, int done, int total, int failed,
                                int throttledSeconds = 0);
// What a download held back by its site shows instead of its pace.
QString throttledText(int seconds);
// window -> download_quequ: {"type":"download_cancel","novel_name":..,"startTime":..}
JobMessage makeDownloadCancel(const JobMessage& record);

// What a record's state is called wherever it is shown ("下载中", "已完成", "下载失败", and
// "已取消" for a failed download the user stopped), so the window and `list` never disagree; "--"
// for a flag no record has.
QString downloadStateText(int flag, bool cancelled = false);

}  // namespace tomeloom

#pragma once
// Makes what was written to an open file reach the disk before the call returns.

namespace platform {

// `descriptor` is the C runtime's file descriptor of the file (QFile::handle()). False when the
// system reports that the data could not be written out.
bool syncFile(int descriptor);

}  // namespace platform

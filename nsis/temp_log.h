// The plug-in's words kept where a silent installer's user finds them:
// appended to vcheck.log in the user's temporary folder.
#ifndef VCHECK_NSIS_TEMP_LOG_H
#define VCHECK_NSIS_TEMP_LOG_H

namespace nsis_log {

// The log's name in the temporary folder.
constexpr wchar_t NAME[] = L"vcheck.log";

// Appends "vcheck: ", the UTF-8 line and CRLF in one write; a log that cannot
// be written, or anything but a regular file of one link there, is left alone.
void append(const char* line);

}  // namespace nsis_log

#endif

#include "temp_log.h"

#include <string.h>
#include <windows.h>

#include "replace_words.h"

namespace nsis_log {

namespace {

constexpr char LEAD[] = "vcheck: ";
// The line, its lead and its end, in one write.
constexpr size_t ENTRY_CAPACITY = sizeof LEAD + words::REPLACE_ANSWER_CAPACITY + 2;

// A log that a link or a second name would turn into another file is never written.
bool plain_file(HANDLE log) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(log, &info)) return false;
    const DWORD other = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                        FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & other) == 0 && info.nNumberOfLinks == 1;
}

}  // namespace

void append(const char* line) {
    wchar_t path[MAX_PATH + 1];
    const DWORD folder = GetTempPathW(MAX_PATH + 1, path);
    const size_t name = sizeof NAME / sizeof NAME[0];
    if (folder == 0 || folder + name > MAX_PATH + 1) return;
    memcpy(path + folder, NAME, sizeof NAME);
    // Opened as it stands, never through a link, whoever made the name.
    const HANDLE log = CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    if (plain_file(log)) {
        char entry[ENTRY_CAPACITY];
        size_t length = strlen(line);
        if (length > words::REPLACE_ANSWER_CAPACITY) length = words::REPLACE_ANSWER_CAPACITY;
        memcpy(entry, LEAD, sizeof LEAD - 1);
        memcpy(entry + sizeof LEAD - 1, line, length);
        length += sizeof LEAD - 1;
        entry[length++] = '\r';
        entry[length++] = '\n';
        DWORD written = 0;
        WriteFile(log, entry, static_cast<DWORD>(length), &written, nullptr);
    }
    CloseHandle(log);
}

}  // namespace nsis_log

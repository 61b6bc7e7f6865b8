/*
 * Runs a query with one string parameter, hands its first row to the caller, who must close it,
 * and copies strings out of such rows.
 */
#include "table_rows.h"

namespace rows {

void close_view(MSIHANDLE view) {
    if (view == 0) return;
    MsiViewClose(view);
    MsiCloseHandle(view);
}

MSIHANDLE first_row(MSIHANDLE database, const wchar_t* query, const wchar_t* value, UINT* error) {
    MSIHANDLE view = 0;
    MSIHANDLE row = 0;
    const MSIHANDLE given = MsiCreateRecord(1);
    MsiRecordSetStringW(given, 1, value);
    UINT r = MsiDatabaseOpenViewW(database, query, &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, given);
    if (r == ERROR_SUCCESS) r = MsiViewFetch(view, &row);
    MsiCloseHandle(given);
    // The fetched record outlives its view, so only row is left open.
    close_view(view);
    *error = r;
    return r == ERROR_SUCCESS ? row : 0;
}

bool string_field(MSIHANDLE row, UINT field, wchar_t* out, size_t capacity) {
    DWORD length = static_cast<DWORD>(capacity);
    // length goes in as room including the NUL and comes back as characters without it.
    const UINT r = MsiRecordGetStringW(row, field, out, &length);
    if (r != ERROR_SUCCESS) out[0] = 0;
    return r == ERROR_SUCCESS && length > 0;
}

}  // namespace rows

// Rows of the running package's tables, read through Windows Installer's
// views.
#ifndef VCHECK_MSI_TABLE_ROWS_H
#define VCHECK_MSI_TABLE_ROWS_H

#include <stddef.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

namespace rows {

// A view closed and let go, where one was opened.
void close_view(MSIHANDLE view);

// The first row of a query given one string; 0, with error, when there is none.
MSIHANDLE first_row(MSIHANDLE database, const wchar_t* query, const wchar_t* value, UINT* error);

// A string field, cut to fit; false when it is empty or does not fit.
bool string_field(MSIHANDLE row, UINT field, wchar_t* out, size_t capacity);

}  // namespace rows

#endif

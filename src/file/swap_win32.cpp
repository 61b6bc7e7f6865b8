// The swap on Windows: the copy renamed over its module by its own handle, permissions kept.
#include <windows.h>

#include "file_write.h"
#include "folder_names_win32.h"
#include "nt_names_win32.h"
#include "wait_policy.h"

namespace vcheck {

namespace {

// The attributes the new module takes from the old, and the others it keeps of its own.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD OWN_ATTRIBUTES = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool fail(system_error* error) {
    *error = GetLastError();
    return false;
}

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

// The file's own attributes kept and the kept ones set as given; times left as they are.
bool set_attributes(HANDLE file, DWORD attributes) {
    const DWORD now = attributes_of(file);
    return now != INVALID_FILE_ATTRIBUTES &&
           write_attributes(file, (now & OWN_ATTRIBUTES) | (attributes & KEPT_ATTRIBUTES));
}

// Through a handle on the module itself, so that a link's target keeps its own mark.
bool mark_module_read_only(const module_folder& folder, bool read_only) {
    const HANDLE module =
        open_module(folder, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL);
    if (module == INVALID_HANDLE_VALUE) return false;
    const DWORD now = attributes_of(module);
    bool marked = false;
    if (now != INVALID_FILE_ATTRIBUTES && !(now & NOT_A_FILE) &&
        !leads_elsewhere(folder, module, module_name(folder)))
        marked = set_attributes(
            module, read_only ? now | FILE_ATTRIBUTE_READONLY : now & ~FILE_ATTRIBUTE_READONLY);
    else
        SetLastError(ERROR_ACCESS_DENIED);
    CloseHandle(module);
    return marked;
}

// Through the copy's own handle, to the module's name in the folder held, not its path.
bool rename_by_handle(const module_folder& folder, HANDLE copy) {
    return rename_in_folder(copy, folder_handle(folder), module_name(folder));
}

// Why a rename over the module was refused with access denied.
enum class denial { kept_open, freed, not_a_file, no_right };

// A probe asking to delete and sharing nothing meets any handle open on the module.
denial why_denied(const module_folder& folder) {
    system_error looked = 0;
    const name_kind kind = look_at_module(folder, &looked);
    if (kind == name_kind::absent) return denial::freed;
    if (kind != name_kind::file) return denial::not_a_file;
    if (module_attributes(folder) & FILE_ATTRIBUTE_READONLY) return denial::no_right;
    const HANDLE probe = open_module(folder, DELETE, 0);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return denial::freed;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? denial::kept_open : denial::no_right;
}

// Waits only for a holder; one gone between the refusal and the probe earns a try at once.
bool rename_when_free(const module_folder& folder, HANDLE copy, swap_fault* fault,
                      system_error* error) {
    bool freed_once = false;
    for (int attempt = 0;; ++attempt) {
        if (rename_by_handle(folder, copy)) return true;
        *error = GetLastError();
        denial why = kept_open_by_another(*error) ? denial::kept_open : denial::no_right;
        if (*error == ERROR_ACCESS_DENIED) why = why_denied(folder);
        if (why == denial::freed && !freed_once) {
            freed_once = true;
            continue;
        }
        if (why != denial::kept_open) {
            *fault = why == denial::not_a_file ? swap_fault::not_a_file : swap_fault::other;
            return false;
        }
        if (attempt + 1 >= KEPT_OPEN_TRIES) {
            *fault = swap_fault::kept_open;
            return false;
        }
        pause_briefly();
    }
}

}  // namespace

bool swap_copy(const module_folder& folder, file_handle copy, const wchar_t*,
               const module_permissions& permissions, swap_fault* fault, system_error* error) {
    const name_kind kind = look_at_module(folder, error);
    if (kind != name_kind::absent && kind != name_kind::file) {
        *fault = swap_fault::not_a_file;
        return false;
    }
    // Windows will not rename over a read-only file, ReplaceIfExists or not.
    const bool read_only =
        kind == name_kind::file && (module_attributes(folder) & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !mark_module_read_only(folder, false)) {
        *fault = swap_fault::read_only;
        return fail(error);
    }
    if (rename_when_free(folder, handle_of(copy), fault, error)) {
        // The module is the copy now: what follows cannot undo the swap.
        if (permissions.taken) set_attributes(handle_of(copy), permissions.attributes);
        FlushFileBuffers(handle_of(copy));
        return true;
    }
    if (read_only) mark_module_read_only(folder, true);
    return false;
}

}  // namespace vcheck

#include "unopened_module.h"

#include "file/wait_policy.h"

namespace vcheck {

unopened wait_for_unopened(const module_folder& folder, system_error* error) {
    *error = 0;
    const name_kind kind = look_at_module(folder, error);
    if (kind == name_kind::absent) return unopened::absent;
    if (kind != name_kind::file) return unopened::not_a_file;
    for (int attempt = 0;; ++attempt) {
        *error = module_open_error(folder);
        if (*error == 0) return unopened::opens;
        if (!kept_open_by_another(*error)) return unopened::unreadable;
        if (attempt + 1 == KEPT_OPEN_TRIES) return unopened::kept_open;
        pause_briefly();
    }
}

}  // namespace vcheck

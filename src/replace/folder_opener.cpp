#include "folder_opener.h"

namespace vcheck {

namespace {

bool open_in_folder(void* context, const path_char* module_path, size_t name_at,
                    file_handle* out) {
    module_folder_opener* state = static_cast<module_folder_opener*>(context);
    if (!state->tried) {
        state->tried = true;
        state->folder.module_path = module_path;
        state->folder.name_at = name_at;
        if (!open_module_folder(module_path, &state->folder, &state->error))
            state->folder.value = -1;
    }
    state->why = open_failure{open_fault::refused, state->error};
    return state->folder.value != -1 && open_module_file(state->folder, out, &state->why);
}

}  // namespace

module_opener<path_char> folder_opener(module_folder_opener* state) {
    *state = module_folder_opener{{-1, nullptr, 0}, false, 0, {open_fault::refused, 0}};
    return module_opener<path_char>{open_in_folder, state};
}

bool folder_refused_as_link(const module_folder_opener& state) {
    return state.tried && state.folder.value == -1 && folder_is_link(state.error);
}

}  // namespace vcheck

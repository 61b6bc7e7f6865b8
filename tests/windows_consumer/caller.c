/* A caller of the release archive's DLLs: three checks below the current
 * folder, answered in the exit status as 9 * (install + 1) + 3 * (equal + 1)
 * + (keep + 1), which is 21 when each gets its answer; 99 when v_check and
 * v_check_w disagree. */
#include <vcheck.h>

static unsigned answers(void) {
    const int32_t install = v_check("older\\", "media\\");
    const int32_t equal = v_check("equal\\", "media\\");
    const int32_t keep = v_check("newer\\", "media\\");
    if (v_check_w(L"older\\", L"media\\") != install ||
        v_check_w(L"equal\\", L"media\\") != equal || v_check_w(L"newer\\", L"media\\") != keep)
        return 99;
    return (unsigned)(9 * (install + 1) + 3 * (equal + 1) + (keep + 1));
}

#ifdef _MSC_VER
/* No C runtime: an entry point of its own, and ExitProcess from kernel32. */
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void __stdcall start(void) {
    ExitProcess(answers());
}
#else
int main(void) {
    return (int)answers();
}
#endif
